#pragma once

#include "materials/ScalarMatParameter.h"

// A scalar that is the same at every hit.
class ConstantScalarMatParameter final : public ScalarMatParameter
{
public:
	explicit ConstantScalarMatParameter(float value_)
	    : value(value_)
	{
	}

	float eval(ThreadContext&, const FullHitInfo&, const Material&, const MaterialBinding&,
	           const TexCoordEvaluator&) const override
	{
		return value;
	}
	// True for 0 and -0, false for NaN.
	bool isZero() const override { return value == 0.0f; }
	bool isConstant() const override { return true; }
	float constantEval() const override { return value; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	float value;
};
