/*
 * Turns the scene model's parsed spectra, rotations, small vectors and tables into the renderer's
 * own mostly single-precision types, and registers meshes under their names. A spectrum element
 * goes through parseSpectrum, which lets the scene model parse the XML and then hands the result
 * to convertSpectrum. Spectra and rotations arrive as base-class references, so their converters
 * find the concrete type by dynamic_cast. Refused input surfaces as SceneLoaderExcep; the
 * converters know nothing of XML, so parseSpectrum adds the element's place in the file to their
 * messages.
 */
#include "scene/SceneLoader.h"

#include "scene_model/TavrinSceneParseUtils.h"
#include "spectral/BlackBodySpectrum.h"
#include "spectral/PeakSpectrum.h"
#include "spectral/RGBSpectrum.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/Array2d.h"
#include "utils/StringUtils.h"

#include <cfloat>
#include <cmath>

namespace
{

// Raised where a model object is null or has a type that no branch handles. Being noreturn, it can
// stand as the last statement of a function that returns a value.
[[noreturn]] void internalError()
{
	throw SceneLoaderExcep("Internal Error.");
}

// A spectrum's values are rendered as floats: a value beyond the float range would become infinite.
float spectrumFloat(double v, const char* name)
{
	// The test is a negated <= so that NaN, for which the comparison is false, is refused along
	// with infinities and finite values such as 1e39.
	if(!(std::fabs(v) <= FLT_MAX))
		throw SceneLoaderExcep(std::string("Spectrum value '") + name + "' " + doubleToStringScientific(v, 5) +
		                       " does not fit a float (magnitude at most " + doubleToStringScientific(FLT_MAX, 5) +
		                       ").");
	return (float)v;
}

} // namespace

void SceneLoader::insertGeometry(const AlignedRef<Geometry, 16>& geometry)
{
	const std::string name = geometry->getName();
	// Meshes are looked up by name, so a second geometry under a name in use is refused and the
	// first one stays.
	if(load_context.meshes.isInserted(name))
		throw SceneLoaderExcep("Geometry with name '" + name + "' already inserted into scene.");
	load_context.meshes.insert(name, geometry);
}

Reference<Spectrum> SceneLoader::convertSpectrum(const Reference<Tavrin::TavrinSpectrum>& spectrum)
{
	const Tavrin::TavrinSpectrum* s = spectrum.getPointer();
	if(!s)
		internalError();
	if(const auto* b = dynamic_cast<const Tavrin::TavrinBlackBodySpectrum*>(s))
	{
		// Both inputs are range-checked before the curve is built, then the curve is turned into a
		// graph over 400 to 700.
		const BlackBodySpectrum bb(spectrumFloat(b->temperature, "temperature"), spectrumFloat(b->gain, "gain"));
		Reference<SpectrumGraph> graph(new SpectrumGraph(bb, 400.0f, 700.0f, 32));
		// Temperature and gain can each fit a float while the values computed from them do not, so
		// the results are checked too.
		for(float v : graph->getValueVector())
			if(!std::isfinite(v))
				throw SceneLoaderExcep("The blackbody spectrum of temperature " +
				                       doubleToStringScientific(b->temperature, 5) + " and gain " +
				                       doubleToStringScientific(b->gain, 5) + " has values that do not fit a float.");
		return Reference<Spectrum>(graph.getPointer());
	}
	// The model holds a lower edge and a width, but PeakSpectrum takes two edges: peak_min 500 and
	// peak_width 50 give 500 and 550. The sum is formed in double and checked itself, since two
	// values in range can add up to one that is not.
	if(const auto* p = dynamic_cast<const Tavrin::TavrinPeakSpectrum*>(s))
		return Reference<Spectrum>(new PeakSpectrum(
		    spectrumFloat(p->peak_min, "peak_min"), spectrumFloat(p->peak_min + p->peak_width, "peak_min + peak_width"),
		    spectrumFloat(p->peak_value, "peak_value"), spectrumFloat(p->base_value, "base_value")));
	if(const auto* r = dynamic_cast<const Tavrin::TavrinRGBSpectrum*>(s))
	{
		if(r->rgb.isNull())
			internalError();
		const float g = spectrumFloat(r->gamma, "gamma");
		const double rgb[3] = {r->rgb->x, r->rgb->y, r->rgb->z};
		float c[3];
		for(int i = 0; i < 3; ++i)
		{
			// Each component is raised to gamma, so 0.5 with gamma 2 becomes 0.25. Valid inputs
			// can still give NaN (a negative component with a fractional gamma) or infinity (zero
			// with a negative gamma), hence the check on the result.
			c[i] = std::pow(spectrumFloat(rgb[i], "rgb"), g);
			if(!std::isfinite(c[i]))
				throw SceneLoaderExcep("The rgb spectrum " + doubleToStringScientific(rgb[i], 5) +
				                       " to the power gamma " + doubleToStringScientific(r->gamma, 5) +
				                       " does not fit a float.");
		}
		return Reference<Spectrum>(new RGBSpectrum(Colour3<float>(c[0], c[1], c[2])));
	}
	// The count is compared with 2 before it is cast to size_t, so a negative num_values never
	// turns into a huge unsigned one.
	if(const auto* t = dynamic_cast<const Tavrin::TavrinRegularSpectrum*>(s))
	{
		// A table needs two values to have a step, and exactly as many values as it says.
		if(t->num_values < 2 || (size_t)t->num_values != t->values.size())
			throw SceneLoaderExcep("A regular_tabulated spectrum needs num_values >= 2 values and exactly num_values "
			                       "values (num_values " +
			                       std::to_string(t->num_values) + ", " + std::to_string(t->values.size()) +
			                       " values).");
		// Called only for the exception it may throw; the graph below is given the original list,
		// not the converted floats.
		for(double v : t->values)
			spectrumFloat(v, "values");
		return Reference<Spectrum>(new SpectrumGraph(spectrumFloat(t->start_wavelength, "start_wavelength"),
		                                             spectrumFloat(t->end_wavelength, "end_wavelength"), t->num_values,
		                                             t->values.data(), 1.0));
	}
	if(const auto* u = dynamic_cast<const Tavrin::TavrinUniformSpectrum*>(s))
		return Reference<Spectrum>(new UniformSpectrum(spectrumFloat(u->value, "value")));
	internalError();
}

// A null rotation fails both casts and ends in internalError, just like an unknown type.
Matrix3<float> SceneLoader::convertRotation(const Reference<Tavrin::TavrinRotation>& rotation)
{
	const Tavrin::TavrinRotation* r = rotation.getPointer();
	if(const auto* m = dynamic_cast<const Tavrin::TavrinMatrixRotation*>(r))
	{
		float e[9];
		for(int i = 0; i < 9; ++i)
			e[i] = (float)m->matrix[i];
		return Matrix3<float>(e);
	}
	if(const auto* a = dynamic_cast<const Tavrin::TavrinAxisRotation*>(r))
	{
		if(a->axis.isNull())
			internalError();
		// The axis is passed on without being normalised and the angle without a change of unit.
		return Matrix3<float>::rotationMatrix(Vec3<float>((float)a->axis->x, (float)a->axis->y, (float)a->axis->z),
		                                      (float)a->angle);
	}
	internalError();
}

Matrix2<float> SceneLoader::convertMatrix2(const Reference<Tavrin::Matrix2>& m)
{
	if(m.isNull())
		internalError();
	return Matrix2<float>((float)m->e[0], (float)m->e[1], (float)m->e[2], (float)m->e[3]);
}

Vec2<float> SceneLoader::convertVec2(const Reference<Tavrin::Vec2>& v)
{
	if(v.isNull())
		internalError();
	return Vec2<float>((float)v->x, (float)v->y);
}

// Works in two stages with separate handlers: a parse error keeps the scene model's own message,
// while a conversion error gets the element's context appended. The element must not be null.
Reference<Spectrum> SceneLoader::parseSpectrum(const TiXmlElement* spectrum)
{
	Reference<Tavrin::TavrinSpectrum> s;
	try
	{
		s = Tavrin::TavrinSceneParseUtils::parseSpectrum(*spectrum);
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
	try
	{
		return convertSpectrum(s);
	}
	catch(const SceneLoaderExcep& e)
	{
		throw SceneLoaderExcep(e.what() + "  " + elemContextInFile(*spectrum));
	}
}

// Null data means that there is no table and gives a null result, unlike the converters above,
// which treat null as an error.
std::unique_ptr<InterpolatedTable> convertInterpolatedTable(const Reference<Tavrin::TavrinTabulatedSpectralData>& data)
{
	if(data.isNull())
		return nullptr;
	const Tavrin::TavrinTabulatedSpectralData& d = *data;
	// Widened so that the product is formed in 64 bits: 50000 rows by 50000 columns is 2500000000,
	// beyond a 32-bit int.
	const long long rows = d.num_rows, cols = d.num_columns;
	// Read as rows x columns values: any other count would read past the list.
	if(rows < 1 || cols < 1 || (long long)d.values.size() != rows * cols)
		throw SceneLoaderExcep("Tabulated data of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
		                       " columns needs " + std::to_string(rows * cols) + " values, but holds " +
		                       std::to_string(d.values.size()) + ".");
	Array2d<float> values((size_t)rows, (size_t)cols);
	// The list is stored row by row: with 3 columns, row 1 column 2 is read from index 1 * 3 + 2 =
	// 5.
	for(long long i = 0; i < rows; ++i)
		for(long long j = 0; j < cols; ++j)
			values.elem((size_t)i, (size_t)j) = (float)d.values[(size_t)(i * cols + j)];
	return std::make_unique<InterpolatedTable>(values, (float)d.start_wavelength, (float)d.end_wavelength, 0.0f,
	                                           1.5707964f);
}
