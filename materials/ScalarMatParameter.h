#pragma once

#include "utils/RefCounted.h"

class ThreadContext;
class FullHitInfo;
class Material;
class MaterialBinding;
class TexCoordEvaluator;

// A scalar a material reads at a surface hit (exponent, blend factor...). Immutable, shared through
// Reference, evaluated concurrently by all render threads. A parameter that reads textures reaches them
// through the material it is given, which must be the material it was built for.
class ScalarMatParameter : public RefCounted
{
public:
	~ScalarMatParameter() override {}

	virtual float eval(ThreadContext& context, const FullHitInfo& hit, const Material& material,
	                   const MaterialBinding& binding, const TexCoordEvaluator& tex_coords) const = 0;
	virtual bool isZero() const = 0;
	// The value does not depend on the hit; then constantEval gives it.
	virtual bool isConstant() const = 0;
	virtual float constantEval() const = 0;
	// The parameter itself samples the material's texture unit texture_index.
	virtual bool isTextureUsedDirectly(unsigned int texture_index) const = 0;
};
