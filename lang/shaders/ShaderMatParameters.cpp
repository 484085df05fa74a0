/*
 * Lets scene shaders supply scalar, spectral, displacement and volume values. Each constructor
 * compiles its shader text into a ShaderProgram and turns compiler errors into the exception type
 * of its kind of parameter. An eval call then points the thread's VMState at the scene objects of
 * this evaluation, runs the entry through the native pointer or the bytecode machine, and returns
 * a number or converts a colour to a spectrum. The context must be set before the run, since
 * successive evaluations on one thread share that state.
 */
#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "geometry/ThreadContext.h"
#include "lang/VMExcep.h"
#include "lang/shaders/ShaderDisplaceMatParameter.h"
#include "lang/shaders/ShaderScalarMatParameter.h"
#include "lang/shaders/ShaderSpectrumMatParameter.h"
#include "lang/shaders/ShaderVolumeParameter.h"
#include "materials/DisplaceMatParameterExcep.h"
#include "materials/MaterialsHostContextAccess.h"
#include "materials/ScalarMatParameterExcep.h"
#include "materials/SpectrumMatParameterExcep.h"
#include "spectral/Spectral.h"
#include "utils/Exception.h"

using Lang::FunctionSignature;

namespace
{
// These signatures select the overload to build. A native entry is later cast to the matching C++
// function type, so changing a signature means changing that cast and the bytecode argument layout
// with it.
const FunctionSignature EVAL_POS("eval", {Lang::TYPE_VEC3});
const FunctionSignature EVAL_WL_POS("eval", {Lang::TYPE_REAL, Lang::TYPE_VEC3});
const FunctionSignature EVAL_NONE("eval", {});

// Arguments and results of native entries live in 16-byte aligned storage of the full vector size.
struct alignas(16) Vec4Storage
{
	float v[4];
};

// Overwrites each host pointer, so nothing from the thread's previous evaluation shows through;
// absent data is passed as null. The state keeps bare addresses, so the objects must outlive the
// run.
void setHostContext(Lang::VMState& s, const Material* material, const HitInfo* hit_info,
                    const TexCoordEvaluator* tex_coords, const FullHitInfo* full_hit, const Vec4f* dir_a,
                    const Vec4f* dir_b)
{
	s.material = material;
	s.hit_info = hit_info;
	s.tex_coord_evaluator = tex_coords;
	s.full_hit_info = full_hit;
	s.direction_a = dir_a;
	s.direction_b = dir_b;
}

// The two lists run in parallel: types[i] is the return type of candidates[i], and an earlier
// candidate wins over a later one. Excep must be constructible from the message text.
template <class Excep>
std::unique_ptr<ShaderProgram> build(const std::string& shader, const std::string& library_dir,
                                     const std::vector<FunctionSignature>& candidates,
                                     const std::vector<Lang::Type>& types, const std::string& done_text)
{
	MaterialsHostContextAccess::install();
	try
	{
		return std::make_unique<ShaderProgram>(shader, library_dir, candidates, types, done_text);
	}
	catch(Lang::VMExcep& e)
	{
		throw Excep(e.what());
	}
}

// Runs eval(vec3) real on either back end.
float runRealOfVec3(const ShaderProgram& p, Lang::VMState& state, const Vec4f& pos)
{
	float result = 0;
	if(p.nativeEntry())
	{
		// The native entry takes the vec3 by address and returns the real by value; the fourth
		// lane is padding.
		Vec4Storage arg = {{pos.x, pos.y, pos.z, 0}};
		result = reinterpret_cast<float (*)(Lang::VMState*, const float*)>(p.nativeEntry())(&state, arg.v);
		ShaderProgram::checkHostError(state);
	}
	else
	{
		// The bytecode machine takes packed arguments instead: three floats, 12 bytes, without the
		// padding lane.
		const float args[3] = {pos.x, pos.y, pos.z};
		p.runBytecode(state, args, sizeof(args), &result);
	}
	return result;
}

// Runs eval(vec3) vec3 on either back end.
Colour3<float> runVec3OfVec3(const ShaderProgram& p, Lang::VMState& state, const Vec4f& pos)
{
	float c[3] = {0, 0, 0};
	if(p.nativeEntry())
	{
		// A vec3 result comes back through a trailing pointer, so out has the full vector size
		// although three lanes are read.
		Vec4Storage arg = {{pos.x, pos.y, pos.z, 0}}, out = {{0, 0, 0, 0}};
		reinterpret_cast<void (*)(Lang::VMState*, const float*, float*)>(p.nativeEntry())(&state, arg.v, out.v);
		ShaderProgram::checkHostError(state);
		c[0] = out.v[0];
		c[1] = out.v[1];
		c[2] = out.v[2];
	}
	else
	{
		const float args[3] = {pos.x, pos.y, pos.z};
		p.runBytecode(state, args, sizeof(args), c);
	}
	return Colour3<float>(c[0], c[1], c[2]);
}

// The evaluator a displacement run reads: every set's coordinates moved by eps along one parameter direction.
class ShiftedTexCoords final : public TexCoordEvaluator
{
public:
	ShiftedTexCoords(const TexCoordEvaluator& base_, bool along_beta_, float eps_)
	    : base(base_)
	    , along_beta(along_beta_)
	    , eps(eps_)
	{
	}
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int set) const override
	{
		float du_da, du_db, dv_da, dv_db;
		base.getUVPartialDerivs(hit, set, du_da, du_db, dv_da, dv_db);
		const Vec2<float> uv = base.getTexCoords(hit, set);
		// eps is a step in the surface parameter, and the derivatives scale it to a texture step.
		// With eps 0.001, uv.x 0.2 and du_da 3, the u along alpha becomes 0.2 + 0.001 * 3 = 0.203.
		return along_beta ? Vec2<float>(uv.x + eps * du_db, uv.y + eps * dv_db)
		                  : Vec2<float>(uv.x + eps * du_da, uv.y + eps * dv_da);
	}
	unsigned int getNumTexCoordSets() const override { return base.getNumTexCoordSets(); }
	void getUVPartialDerivs(const HitInfo& hit, unsigned int set, float& a, float& b, float& c, float& d) const override
	{
		base.getUVPartialDerivs(hit, set, a, b, c, d);
	}

private:
	// Held by reference, so the base must outlive this object; getPartialDerivs meets this by
	// wrapping its own argument in locals.
	const TexCoordEvaluator& base;
	bool along_beta;
	float eps;
};
} // namespace

ShaderScalarMatParameter::ShaderScalarMatParameter(const std::string& shader, const std::string& library_dir)
    : program(build<ScalarMatParameterExcep>(shader, library_dir, {EVAL_POS}, {Lang::TYPE_REAL}, "Done."))
{
}

float ShaderScalarMatParameter::eval(ThreadContext& context, const FullHitInfo& hit, const Material& material,
                                     const MaterialBinding&, const TexCoordEvaluator& tex_coords) const
{
	Lang::VMState& state = context.vm_state;
	setHostContext(state, &material, &hit.hit_info, &tex_coords, &hit, nullptr, nullptr);
	return runRealOfVec3(*program, state, hit.hitpos);
}

// The wavelength form is listed first, so a shader with both overloads uses it and entry index 0
// identifies it. per_wavelength is initialised from program, so program must stay declared before
// it in the class.
ShaderSpectrumMatParameter::ShaderSpectrumMatParameter(const std::string& shader, const std::string& library_dir)
    : program(build<SpectrumMatParameterExcep>(shader, library_dir, {EVAL_WL_POS, EVAL_POS},
                                               {Lang::TYPE_REAL, Lang::TYPE_VEC3}, "\tDone."))
    , per_wavelength(program->entryIndex() == 0)
{
}

void ShaderSpectrumMatParameter::eval(ThreadContext& context, const FullHitInfo& hit, const Material& material,
                                      const MaterialBinding&, const Vec4f& dir_a, const Vec4f& dir_b,
                                      const SpectralVector& wavelengths, SpectralVector& out) const
{
	Lang::VMState& state = context.vm_state;
	setHostContext(state, &material, &hit.hit_info, hit.tex_coords, &hit, &dir_a, &dir_b);
	if(!per_wavelength)
	{
		// The colour form needs one shader run for the whole hit; the conversion then fills the
		// values for the given wavelengths.
		Spectral::spectralReflectance(runVec3OfVec3(*program, state, hit.hitpos), wavelengths, out);
		return;
	}
	// One shader run per wavelength. The host context set above serves all eight, because just the
	// wavelength argument changes between them.
	for(int i = 0; i < 8; ++i)
	{
		float result = 0;
		if(program->nativeEntry())
		{
			Vec4Storage arg = {{hit.hitpos.x, hit.hitpos.y, hit.hitpos.z, 0}};
			result = reinterpret_cast<float (*)(Lang::VMState*, float, const float*)>(program->nativeEntry())(
			    &state, wavelengths[i], arg.v);
			ShaderProgram::checkHostError(state);
		}
		else
		{
			// Packed in the entry's declaration order, wavelength first and then the position: 16
			// bytes.
			const float args[4] = {wavelengths[i], hit.hitpos.x, hit.hitpos.y, hit.hitpos.z};
			program->runBytecode(state, args, sizeof(args), &result);
		}
		out[i] = result;
	}
}

ShaderDisplaceMatParameter::ShaderDisplaceMatParameter(const std::string& shader, const std::string& library_dir)
    : program(build<DisplaceMatParameterExcep>(shader, library_dir, {EVAL_NONE}, {Lang::TYPE_REAL}, "Done."))
{
}

float ShaderDisplaceMatParameter::eval(ThreadContext& context, const HitInfo& hit, const Material& material,
                                       const MaterialBinding&, const TexCoordEvaluator& tex_coords) const
{
	Lang::VMState& state = context.vm_state;
	// The caller has a HitInfo but no FullHitInfo or directions, so those stay null. The entry
	// takes no arguments, which leaves the host context as its source of data about the hit.
	setHostContext(state, &material, &hit, &tex_coords, nullptr, nullptr, nullptr);
	float result = 0;
	if(program->nativeEntry())
	{
		result = reinterpret_cast<float (*)(Lang::VMState*)>(program->nativeEntry())(&state);
		ShaderProgram::checkHostError(state);
	}
	else
		program->runBytecode(state, nullptr, 0, &result);
	return result;
}

// Forward differences from three shader runs. Only the texture coordinate evaluator differs
// between them, so the derivatives capture just the dependence through texture coordinates. A
// value of 0.5 that becomes 0.502 after the shift gives 0.002 / 0.001 = 2.
void ShaderDisplaceMatParameter::getPartialDerivs(ThreadContext& context, const HitInfo& hit, const Material& material,
                                                  const MaterialBinding& binding, const TexCoordEvaluator& tex_coords,
                                                  float& value_out, float& d1_out, float& d2_out) const
{
	const float eps = 1e-3f;
	// Must come first, as both differences below subtract this unshifted value.
	value_out = eval(context, hit, material, binding, tex_coords);
	const ShiftedTexCoords along_alpha(tex_coords, false, eps), along_beta(tex_coords, true, eps);
	d1_out = (eval(context, hit, material, binding, along_alpha) - value_out) / eps;
	d2_out = (eval(context, hit, material, binding, along_beta) - value_out) / eps;
}

// The wavelength flag affects only isNearlyUniform; eval does not consult it and runs the colour
// entry either way.
ShaderVolumeParameter::ShaderVolumeParameter(const std::string& shader, const std::string& library_dir,
                                             bool wavelength_dependent_)
    : wavelength_dependent(wavelength_dependent_)
{
	MaterialsHostContextAccess::install();
	try
	{
		program = std::make_unique<ShaderProgram>(shader, library_dir, std::vector<FunctionSignature>{EVAL_POS},
		                                          std::vector<Lang::Type>{Lang::TYPE_VEC3}, "Done.");
	}
	catch(Lang::VMExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
}

void ShaderVolumeParameter::eval(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                                 SpectralVector& out) const
{
	Lang::VMState& state = context.vm_state;
	// A point in a medium has no surface hit. Passing nulls also drops the pointers that a surface
	// evaluation on this thread left behind.
	setHostContext(state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	Spectral::spectralReflectance(runVec3OfVec3(*program, state, pos), wavelengths, out);
}
