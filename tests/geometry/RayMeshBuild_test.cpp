// RayMesh::build with the tree cache: save after a build, load on the next build, rebuild and rewrite a
// damaged file, report an unwritable folder.
#include "GeometryTestUtils.h"

#include "geometry/GeometryExcep.h"
#include "geometry/KDTree.h"
#include "geometry/RendererSettings.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace geomtest;
namespace fs = std::filesystem;

namespace
{

// Runs mesh builds against a tree cache in a temporary folder and judges them by the lines they
// print and the files they leave on disk. SetUp makes the cache folder before each test. The
// loading and damage tests then build a second mesh from the same arguments, so that it looks for
// the file the first one saved. The size limit for caching shows between 999 and 1000 as
// makeSoup's first argument.
class RayMeshBuild : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// An empty path would make base relative to the working directory. A fatal failure here
		// keeps the test body from running.
		ASSERT_FALSE(scratch.path.empty());
		fs::create_directories(base / "cache" / "tree_cache");
	}

	std::vector<fs::path> cacheFiles() const
	{
		std::vector<fs::path> files;
		for(const auto& e : fs::directory_iterator(base / "cache" / "tree_cache"))
			files.push_back(e.path());
		return files;
	}

	static bool printed(const RecordingPrintOutput& out, const std::string& prefix)
	{
		// compare stops at the end of the line, so a line shorter than the prefix does not match.
		return std::any_of(out.lines.begin(), out.lines.end(),
		                   [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
	}

	TempDir scratch;
	// Initialised from scratch, so it must stay declared after it: members are initialised in
	// declaration order.
	const fs::path base{scratch.path};
	RendererSettings settings;
};

} // namespace

TEST_F(RayMeshBuild, SavesThenLoadsTheCachedTree)
{
	RecordingPrintOutput first;
	auto mesh = makeSoup(1000, 4);
	mesh->build(base.string(), settings, first, true);
	ASSERT_EQ(cacheFiles().size(), 1u);
	const fs::path file = cacheFiles()[0];
	EXPECT_EQ(file.filename().string(), std::to_string(static_cast<qz::KDTree*>(mesh->tree)->checksum()) + ".tre");
	EXPECT_TRUE(printed(first, "\tCouldn't find matching cached tree file, rebuilding tree..."));
	EXPECT_TRUE(printed(first, "\tSaving tree to '" + file.string() + "'..."));

	RecordingPrintOutput second;
	auto again = makeSoup(1000, 4);
	again->build(base.string(), settings, second, true);
	EXPECT_TRUE(printed(second, "\tLoading kd-tree from cache..."));
	EXPECT_FALSE(printed(second, "\tBuilding kd-tree..."));
	EXPECT_EQ(static_cast<qz::KDTree*>(again->tree)->leafgeom.size(),
	          static_cast<qz::KDTree*>(mesh->tree)->leafgeom.size());

	// A second build of a built mesh does nothing; an empty mesh is refused.
	again->build(base.string(), settings, second, true);
	auto empty = makeEmptyMesh();
	EXPECT_THROW(empty->build(base.string(), settings, second, false), GeometryExcep);
}

TEST_F(RayMeshBuild, SmallMeshesAreNotCached)
{
	RecordingPrintOutput out;
	auto mesh = makeSoup(999, 4);
	mesh->build(base.string(), settings, out, false);
	EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(RayMeshBuild, DamagedCacheFileIsReportedRebuiltAndRewritten)
{
	RecordingPrintOutput out;
	auto mesh = makeSoup(1200, 6);
	mesh->build(base.string(), settings, out, false);
	const fs::path file = cacheFiles().at(0);
	const auto good_size = fs::file_size(file);
	// Cutting 3 bytes off keeps the file name, and so the lookup, intact while the contents are no
	// longer complete.
	fs::resize_file(file, good_size - 3);

	RecordingPrintOutput again_out;
	auto again = makeSoup(1200, 6);
	again->build(base.string(), settings, again_out, false);
	EXPECT_TRUE(printed(again_out, "\tError while loading cached tree: "));
	EXPECT_EQ(fs::file_size(file), good_size);
	EXPECT_EQ(cacheFiles().size(), 1u); // no temporary left behind
}

TEST_F(RayMeshBuild, UnwritableCacheFolderIsReported)
{
	// The parent folder goes too, so the cache file cannot be opened for writing. The build must
	// still leave a tree and must not recreate the folder.
	fs::remove_all(base / "cache");
	RecordingPrintOutput out;
	auto mesh = makeSoup(1000, 4);
	mesh->build(base.string(), settings, out, false);
	EXPECT_TRUE(printed(out, "\tFailed to open file '"));
	ASSERT_NE(mesh->tree, nullptr);
	EXPECT_FALSE(fs::exists(base / "cache"));
}
