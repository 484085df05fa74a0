#pragma once

#include "scene/SceneLoaderExcep.h"

// A shading-language program of a material parameter failed to build (its message gives the stage and the
// place inside the program text). The material reader that called the conversion adds the material's name,
// file and element before passing it on as a plain SceneLoaderExcep.
class ShaderBuildExcep : public SceneLoaderExcep
{
public:
	explicit ShaderBuildExcep(const std::string& s_)
	    : SceneLoaderExcep(s_)
	{
	}
};
