/*
 * Feeds small XML fragments and hand-built parse objects to the loader's conversion functions and
 * compares the spectra, matrices and tables that come back with known numbers. Failing input goes
 * through err, which turns the thrown exception into its text, so wording, spacing and reported
 * position are all held fixed. The last test works on a SceneLoader object instead and follows one
 * mesh into the mesh map of its load context.
 */
#include "geometry/RayMesh.h"
#include "scene/SceneLoader.h"
#include "spectral/PeakSpectrum.h"
#include "spectral/RGBSpectrum.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "tests/scene/SceneTestUtils.h"

#include <cmath>
#include <new>

using scene_test::Doc;
typedef SceneLoader SL;

namespace
{

std::string err(const std::function<void()>& f)
{
	return scene_test::errorOf<SceneLoaderExcep>(f);
}

} // namespace

TEST(LoadContext, SpectraConvert)
{
	Doc peak("<s><peak><peak_min>500</peak_min><peak_width>20</peak_width><peak_value>3</peak_value>"
	         "<base_value>0.5</base_value></peak></s>");
	Reference<Spectrum> p = SL::parseSpectrum(&peak.root());
	// The peak covers 500 to 520 with both ends included; at 521 the base value takes over.
	EXPECT_EQ(p->getValueForWavelen(500.0f), 3.0f);
	EXPECT_EQ(p->getValueForWavelen(520.0f), 3.0f);
	EXPECT_EQ(p->getValueForWavelen(521.0f), 0.5f);

	Doc rgb("<s><rgb><rgb>0.5 0.5 0.5</rgb><gamma>2.2</gamma></rgb></s>");
	Reference<Spectrum> r = SL::parseSpectrum(&rgb.root());
	const RGBSpectrum* rs = dynamic_cast<const RGBSpectrum*>(r.getPointer());
	ASSERT_TRUE(rs);
	// Gamma is applied on load: 0.5 to the power 2.2 is about 0.2176.
	EXPECT_NEAR(rs->getColour().r, 0.2176, 1e-4);
	EXPECT_NEAR(rs->getColour().b, 0.2176, 1e-4);

	Doc bb("<s><blackbody><temperature>5000</temperature><gain>1</gain></blackbody></s>");
	Reference<Spectrum> b = SL::parseSpectrum(&bb.root());
	const SpectrumGraph* g = dynamic_cast<const SpectrumGraph*>(b.getPointer());
	ASSERT_TRUE(g);
	EXPECT_EQ(g->getCount(), 32);
	EXPECT_EQ(g->getStart(), 400.0f);
	EXPECT_EQ(g->getEnd(), 700.0f);

	Doc reg("<s><regular_tabulated><start_wavelength>400</start_wavelength><end_wavelength>700</end_wavelength>"
	        "<num_values>4</num_values><values>1 2 3 4</values></regular_tabulated></s>");
	Reference<Spectrum> t = SL::parseSpectrum(&reg.root());
	// Four values over 400 to 700 lie 100 apart, so 500 falls on the second value, 2.
	EXPECT_NEAR(t->getValueForWavelen(500.0f), 2.0f, 1e-5);

	Doc uni("<s><uniform><value>0.7</value></uniform></s>");
	EXPECT_NEAR(SL::parseSpectrum(&uni.root())->getValueForWavelen(450.0f), 0.7f, 1e-7);

	Doc one("<s><regular_tabulated><start_wavelength>400</start_wavelength><end_wavelength>700</end_wavelength>"
	        "<num_values>1</num_values><values>1</values></regular_tabulated></s>");
	// A single value leaves no interval to spread over the range, hence the minimum of two.
	EXPECT_EQ(
	    err([&] { SL::parseSpectrum(&one.root()); }),
	    "A regular_tabulated spectrum needs num_values >= 2 values and exactly num_values values (num_values 1, 1 "
	    "values).  (In element 's', around line 1, column 1)");
	Doc bad("<s><uniform/></s>");
	// The position is that of the inner element: the three characters of the opening s tag put
	// uniform at column 4.
	EXPECT_EQ(err([&] { SL::parseSpectrum(&bad.root()); }),
	          "could not find element 'value'.  (In element 'uniform', around line 1, column 4)");
	EXPECT_EQ(err([] { SL::convertSpectrum(Reference<Tavrin::TavrinSpectrum>()); }), "Internal Error.");
}

TEST(LoadContext, RotationsAndSmallValues)
{
	Reference<Tavrin::TavrinAxisRotation> a(new Tavrin::TavrinAxisRotation());
	a->axis = Reference<Tavrin::Vec3>(new Tavrin::Vec3(0, 0, 2));
	a->angle = 1.0;
	const Matrix3<float> m = SL::convertRotation(a);
	// The axis is used as written: a non-unit axis gives a matrix that is not a pure rotation.
	const Matrix3<float> expected = Matrix3<float>::rotationMatrix(Vec3<float>(0, 0, 2), 1.0f);
	for(int i = 0; i < 9; ++i)
		EXPECT_EQ(m.e[i], expected.e[i]);
	// A unit z axis would leave this last diagonal element at exactly 1, so the inequality shows
	// that the length 2 was not normalised away.
	EXPECT_NE(m.e[8], 1.0f);

	Reference<Tavrin::TavrinMatrixRotation> mr(new Tavrin::TavrinMatrixRotation());
	mr->matrix[1] = 0.5;
	// Elements keep their index through the conversion, here and in the 2x2 case below, where the
	// third number lands in e[2].
	EXPECT_EQ(SL::convertRotation(mr).e[1], 0.5f);
	EXPECT_EQ(err([] { SL::convertRotation(Reference<Tavrin::TavrinRotation>()); }), "Internal Error.");
	EXPECT_EQ(SL::convertMatrix2(Reference<Tavrin::Matrix2>(new Tavrin::Matrix2(1, 2, 3, 4))).e[2], 3.0f);
	EXPECT_EQ(SL::convertVec2(Reference<Tavrin::Vec2>(new Tavrin::Vec2(5, 6))).y, 6.0f);
}

TEST(LoadContext, TabulatedTables)
{
	Reference<Tavrin::TavrinTabulatedSpectralData> d(new Tavrin::TavrinTabulatedSpectralData());
	d->start_wavelength = 400e-9;
	d->end_wavelength = 700e-9;
	d->num_rows = 3;
	d->num_columns = 2;
	d->values = {1, 2, 3, 4, 5, 6};
	std::unique_ptr<InterpolatedTable> t = convertInterpolatedTable(d);
	ASSERT_TRUE(t);
	EXPECT_EQ(t->getWidth(), 3u);
	EXPECT_EQ(t->getHeight(), 2u);
	// Rows become the x axis and values are stored row by row: cell (x, y) is values[x * 2 + y],
	// so (1, 0) is values[2] = 3 and (2, 1) is values[5] = 6.
	EXPECT_EQ(t->getCell(1, 0), 3.0f); // row 1, column 0
	EXPECT_EQ(t->getCell(2, 1), 6.0f);
	EXPECT_FLOAT_EQ(t->getEndY(), 1.5707964f);

	// Absent data is no error: it gives an empty pointer, which lets a table be optional.
	EXPECT_FALSE(convertInterpolatedTable(Reference<Tavrin::TavrinTabulatedSpectralData>()));
	d->values.pop_back(); // fewer values than rows x columns would be read past the end
	EXPECT_EQ(err([&] { convertInterpolatedTable(d); }),
	          "Tabulated data of 3 rows and 2 columns needs 6 values, but holds 5.");
}

TEST(LoadContext, InsertGeometryRefusesADuplicateName)
{
	SceneLoader loader("base", "cache");
	// The mesh is built in 16-byte aligned storage to match the AlignedRef<Geometry, 16> that
	// holds it.
	void* mem = SSE::alignedMalloc(sizeof(RayMesh), 16);
	AlignedRef<Geometry, 16> mesh(new(mem) RayMesh("box", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0));
	loader.insertGeometry(mesh);
	EXPECT_TRUE(loader.getLoadContext().meshes.isInserted("box"));
	EXPECT_EQ(err([&] { loader.insertGeometry(mesh); }), "Geometry with name 'box' already inserted into scene.");
	// The refused insert leaves the first entry in place and adds none.
	EXPECT_EQ(loader.getLoadContext().meshes.size(), 1u);
	EXPECT_FALSE(loader.getLoadContext().tonemapping_seen);
}
