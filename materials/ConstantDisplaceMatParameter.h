/*
 * Supplies one fixed height wherever a displacement or bump parameter is expected, answering
 * without reading the hit, the binding or the texture coordinates.
 */
#pragma once

#include "materials/DisplaceMatParameter.h"

// A height that is the same everywhere: no bump (derivatives 0).
class ConstantDisplaceMatParameter final : public DisplaceMatParameter
{
public:
	explicit ConstantDisplaceMatParameter(double value_)
	    : value(value_)
	{
	}

	float eval(ThreadContext&, const HitInfo&, const Material&, const MaterialBinding&,
	           const TexCoordEvaluator&) const override
	{
		// The same narrowing as in constantEval, so both give the same number.
		return (float)value;
	}
	// Writes 0 to all three outputs.
	void getPartialDerivs(ThreadContext&, const HitInfo&, const Material&, const MaterialBinding&,
	                      const TexCoordEvaluator&, float& value_out, float& d1_out, float& d2_out) const override
	{
		value_out = 0;
		d1_out = 0;
		d2_out = 0;
	}
	// Tests the stored double before narrowing: -0 counts as zero, NaN does not, and neither does
	// 1e-50, which eval returns as 0.
	bool isZero() const override { return value == 0.0; }
	bool isConstant() const override { return true; }
	float constantEval() const override { return (float)value; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	double value;
};
