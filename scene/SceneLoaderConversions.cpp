#include "scene/SceneLoader.h"

#include "scene_model/TavrinSceneParseUtils.h"
#include "spectral/BlackBodySpectrum.h"
#include "spectral/PeakSpectrum.h"
#include "spectral/RGBSpectrum.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/Array2d.h"

#include <cmath>

namespace
{

[[noreturn]] void internalError()
{
	throw SceneLoaderExcep("Internal Error.");
}

} // namespace

void SceneLoader::insertGeometry(const AlignedRef<Geometry, 16>& geometry)
{
	const std::string name = geometry->getName();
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
		const BlackBodySpectrum bb((float)b->temperature, (float)b->gain);
		return Reference<Spectrum>(new SpectrumGraph(bb, 400.0f, 700.0f, 32));
	}
	if(const auto* p = dynamic_cast<const Tavrin::TavrinPeakSpectrum*>(s))
		return Reference<Spectrum>(new PeakSpectrum((float)p->peak_min, (float)(p->peak_min + p->peak_width),
		                                            (float)p->peak_value, (float)p->base_value));
	if(const auto* r = dynamic_cast<const Tavrin::TavrinRGBSpectrum*>(s))
	{
		if(r->rgb.isNull())
			internalError();
		const float g = (float)r->gamma;
		return Reference<Spectrum>(new RGBSpectrum(Colour3<float>(
		    std::pow((float)r->rgb->x, g), std::pow((float)r->rgb->y, g), std::pow((float)r->rgb->z, g))));
	}
	if(const auto* t = dynamic_cast<const Tavrin::TavrinRegularSpectrum*>(s))
	{
		// A table needs two values to have a step, and exactly as many values as it says.
		if(t->num_values < 2 || (size_t)t->num_values != t->values.size())
			throw SceneLoaderExcep("A regular_tabulated spectrum needs num_values >= 2 values and exactly num_values "
			                       "values (num_values " +
			                       std::to_string(t->num_values) + ", " + std::to_string(t->values.size()) +
			                       " values).");
		return Reference<Spectrum>(new SpectrumGraph((float)t->start_wavelength, (float)t->end_wavelength,
		                                             t->num_values, t->values.data(), 1.0));
	}
	if(const auto* u = dynamic_cast<const Tavrin::TavrinUniformSpectrum*>(s))
		return Reference<Spectrum>(new UniformSpectrum((float)u->value));
	internalError();
}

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
		throw SceneLoaderExcep(e.what() + "  " + elemContext(*spectrum));
	}
}

std::unique_ptr<InterpolatedTable> convertInterpolatedTable(const Reference<Tavrin::TavrinTabulatedSpectralData>& data)
{
	if(data.isNull())
		return nullptr;
	const Tavrin::TavrinTabulatedSpectralData& d = *data;
	const long long rows = d.num_rows, cols = d.num_columns;
	// Read as rows x columns values: any other count would read past the list.
	if(rows < 1 || cols < 1 || (long long)d.values.size() != rows * cols)
		throw SceneLoaderExcep("Tabulated data of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
		                       " columns needs " + std::to_string(rows * cols) + " values, but holds " +
		                       std::to_string(d.values.size()) + ".");
	Array2d<float> values((size_t)rows, (size_t)cols);
	for(long long i = 0; i < rows; ++i)
		for(long long j = 0; j < cols; ++j)
			values.elem((size_t)i, (size_t)j) = (float)d.values[(size_t)(i * cols + j)];
	return std::make_unique<InterpolatedTable>(values, (float)d.start_wavelength, (float)d.end_wavelength, 0.0f,
	                                           1.5707964f);
}
