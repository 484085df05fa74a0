#pragma once

#include "utils/RefCounted.h"

class ThreadContext;
class HitInfo;
class Material;
class MaterialBinding;
class TexCoordEvaluator;

// A height at a surface point, for displacement and bump mapping. The derivatives are taken along the
// surface's two parameter directions (those of the evaluator's UV partial derivatives). Immutable, shared
// through Reference, evaluated concurrently.
class DisplaceMatParameter : public RefCounted
{
public:
	~DisplaceMatParameter() override {}

	virtual float eval(ThreadContext& context, const HitInfo& hit, const Material& material,
	                   const MaterialBinding& binding, const TexCoordEvaluator& tex_coords) const = 0;
	virtual void getPartialDerivs(ThreadContext& context, const HitInfo& hit, const Material& material,
	                              const MaterialBinding& binding, const TexCoordEvaluator& tex_coords, float& value_out,
	                              float& d1_out, float& d2_out) const = 0;
	virtual bool isZero() const = 0;
	virtual bool isConstant() const = 0;
	virtual float constantEval() const = 0;
	virtual bool isTextureUsedDirectly(unsigned int texture_index) const = 0;
};
