#pragma once

#include <string>

// The version number: three decimal numbers separated by points.
extern const std::string tavrin_version;

// The one-line version text, without end of line.
std::string tavrinVersionDescription();
