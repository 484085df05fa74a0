/*
 * Runs the console program as a child process, once per command line, and checks its exit status,
 * its two output streams and the files it leaves. Inputs such as tagged PNGs, render images and
 * zip archives are made in a scratch folder by the test itself, except for the example scene taken
 * from the source tree. Successful runs are checked by reading the results back, failing ones by
 * status 1 and the wording of the error. Where a test makes several runs, later ones may build on
 * files left by earlier ones, so their order matters.
 */
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "render/TavrinVersion.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <vector>

namespace
{

// The one-shot tools that the render driver's initialisation runs, through the program itself.
class ConsoleTools : public ::testing::Test
{
protected:
	// Each call truncates the same two stream files in the scratch folder, but the result holds
	// their text as strings, so earlier results stay valid after a further run.
	ProgramResult run(const std::vector<std::string>& args)
	{
		return runProgram(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", scratch.path + "/data"}}, scratch.path);
	}
	TempDir scratch;
	// Expected outputs start with this text because the program prints its version line first.
	const std::string version = tavrinVersionDescription();
};

TEST_F(ConsoleTools, DumpMetadataPrintsTheTextChunksInKeyOrder)
{
	const std::string png = scratch.path + "/tagged.png";
	// The pairs are listed against key order, so the expected text below cannot come from simply
	// keeping the order given here.
	PNGDecoder::write(Bitmap(2, 2, 3, nullptr), {{"samples_per_pixel", "16"}, {"a key", "a value"}}, png);
	const ProgramResult r = run({"--dumpmetadata", png});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, version + "\n------------ Metadata --------------\na key: a value\nsamples_per_pixel: 16\n");
	EXPECT_EQ(r.err, "");

	const std::string plain = scratch.path + "/plain.png";
	// With no text chunks the heading is still printed, followed by nothing.
	PNGDecoder::write(Bitmap(1, 1, 3, nullptr), {}, plain);
	const ProgramResult r2 = run({"--dumpmetadata", plain});
	EXPECT_EQ(r2.status, 0);
	EXPECT_EQ(r2.out, version + "\n------------ Metadata --------------\n");
}

TEST_F(ConsoleTools, DumpMetadataOfAMissingFileFails)
{
	const ProgramResult r = run({"--dumpmetadata", scratch.path + "/missing.png"});
	EXPECT_EQ(r.status, 1);
	// rfind with position 0 can match only at the very start, so this is a "begins with" test.
	EXPECT_EQ(r.err.rfind("ImFormatExcep: ", 0), 0u) << r.err;
}

TEST_F(ConsoleTools, DiffOfAnImageWithItselfIsUniformGrey)
{
	Image layer(3, 2);
	// Red grows by 0.5 per pixel, from 0 to 2.5 over the six, so comparing a pixel with the wrong
	// neighbour would give a nonzero difference.
	for(size_t i = 0; i < layer.numPixels(); ++i)
		layer.getPixel(i) = Image::ColourType(0.5f * (float)i, 1.0f, 2.0f);
	const std::string tvi = scratch.path + "/a.tvi";
	TavrinImage::write({layer, layer}, {"one", "two"}, 8.0, 1, tvi, 3.0, 1);

	const std::string out = scratch.path + "/diff.png";
	const ProgramResult r = run({"--diff", tvi, tvi, out, "4"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("a_inimage.header.num_samples: 8.00000\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(tvi + " average luminance: "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("difference average luminance: 0.0000000E+00\n"), std::string::npos) << r.out;

	Bitmap picture;
	PNGDecoder::decode(out, picture);
	// The size must be fatal when wrong, since the loops below index the picture as 3 x 2.
	ASSERT_EQ(picture.getWidth(), 3u);
	ASSERT_EQ(picture.getHeight(), 2u);
	// A difference of zero is drawn as 127, the middle of the 0 to 255 range, in all three
	// channels.
	for(unsigned int y = 0; y < 2; ++y)
		for(unsigned int x = 0; x < 3; ++x)
			for(unsigned int c = 0; c < 3; ++c)
				EXPECT_EQ(picture.getPixel(x, y)[c], 127);
}

TEST_F(ConsoleTools, DiffFailuresAreDriverErrors)
{
	const std::string missing = scratch.path + "/missing.tvi";
	const ProgramResult r = run({"--diff", missing, missing, scratch.path + "/d.png", "1"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.rfind("TavrinImageExcep: ", 0), 0u) << r.err;

	// The input files are missing here too, yet the whole of standard error is the conversion
	// message: the number is parsed before the images are read.
	const ProgramResult bad_scale = run({"--diff", missing, missing, scratch.path + "/d.png", "big"});
	EXPECT_EQ(bad_scale.status, 1);
	EXPECT_EQ(bad_scale.err, "Failed to convert 'big' to a double.\n");
}

TEST_F(ConsoleTools, SpeedTestsEndWithZero)
{
	const ProgramResult r = run({"--speedtest"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, version + "\n");
	const ProgramResult b = run({"--buildspeedtest", "--speedtest"});
	EXPECT_EQ(b.status, 0);
	EXPECT_EQ(b.out, version + "\nTavrin has to be compile with BUILD_TESTS to run this test.\n");
}

TEST_F(ConsoleTools, PackAndUnpackRoundTripAScene)
{
	const std::string packed = scratch.path + "/minimal.ptvs";
	const ProgramResult p = run({"--pack", std::string(TAVRIN_SOURCE_DIR) + "/examples/minimal/minimal.tvs", packed});
	EXPECT_EQ(p.status, 0) << p.out << p.err;
	// readWholeFile gives an empty string for a file that cannot be opened as well as for an empty
	// one, so this catches both before unpacking is tried.
	ASSERT_FALSE(readWholeFile(packed).empty());

	const std::string folder = scratch.path + "/unpacked";
	const ProgramResult u = run({"--unpack", packed, folder});
	EXPECT_EQ(u.status, 0) << u.out << u.err;
	EXPECT_NE(readWholeFile(folder + "/minimal.tvs").find("<scene>"), std::string::npos);
}

// An archive of a few hundred KB that unpacks to over 256 MiB: the slave's bound applies, so it is refused
// before anything is written; "--unpack_limit" raises the bound.
TEST_F(ConsoleTools, UnpackIsBoundedLikeTheSlaveUnlessTheLimitIsRaised)
{
	const std::string bomb = scratch.path + "/bomb.ptvs";
	{
		zipFile z = zipOpen(bomb.c_str(), APPEND_STATUS_CREATE);
		ASSERT_NE(z, nullptr);
		ASSERT_EQ(zipOpenNewFileInZip(z, "first.txt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9), ZIP_OK);
		// These 5 bytes carry the total over the bound: 256 x 1048576 + 5 = 268435461, against a
		// limit of 268435456. Being first in the archive, this small entry would be on disk
		// already if the sizes were only checked while extracting.
		ASSERT_EQ(zipWriteInFileInZip(z, "first", 5), ZIP_OK);
		ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
		const std::vector<char> zeros(1 << 20, 0);
		ASSERT_EQ(zipOpenNewFileInZip(z, "zeros.bin", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9), ZIP_OK);
		// Written in 256 chunks of 1 MiB, so the test never holds the full unpacked size in
		// memory.
		for(int mib = 0; mib < 256; ++mib)
			ASSERT_EQ(zipWriteInFileInZip(z, zeros.data(), (unsigned int)zeros.size()), ZIP_OK);
		ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
		ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
	}
	// Confirms the premise: less than 1 MiB on disk for more than 256 MiB of content.
	ASSERT_LT(std::filesystem::file_size(bomb), 1u << 20);
	const std::string folder = scratch.path + "/unpacked";
	const ProgramResult refused = run({"--unpack", bomb, folder});
	EXPECT_EQ(refused.status, 1);
	// Both streams are joined because the test does not fix which one carries the message.
	EXPECT_NE((refused.out + refused.err).find("The files in '" + bomb + "' exceed the limit of 268435456 B unpacked."),
	          std::string::npos)
	    << refused.out << refused.err;
	EXPECT_FALSE(std::filesystem::exists(folder));

	// The option counts in MiB: 257 leaves room for the 256 MiB of zeros and the 5 extra bytes.
	const ProgramResult raised = run({"--unpack", bomb, folder, "--unpack_limit", "257"});
	EXPECT_EQ(raised.status, 0) << raised.out << raised.err;
	EXPECT_EQ(std::filesystem::file_size(folder + "/zeros.bin"), 256u << 20);

	// Zero is rejected as a value, not taken to mean "no limit".
	const ProgramResult bad = run({"--unpack", bomb, folder, "--unpack_limit", "0"});
	EXPECT_EQ(bad.status, 1);
	EXPECT_NE((bad.out + bad.err).find("--unpack_limit must be at least 1 (MiB), got 0."), std::string::npos)
	    << bad.out << bad.err;
}

TEST_F(ConsoleTools, PackAndUnpackFailuresNameThePacker)
{
	// Packing and unpacking are each given an input that does not exist, and both must report it
	// under the same exception name.
	const ProgramResult p = run({"--pack", scratch.path + "/missing.tvs", scratch.path + "/out.ptvs"});
	EXPECT_EQ(p.status, 1);
	EXPECT_NE((p.out + p.err).find("TavrinScenePackerExcep: "), std::string::npos) << p.out << p.err;
	const ProgramResult u = run({"--unpack", scratch.path + "/missing.ptvs", scratch.path + "/out"});
	EXPECT_EQ(u.status, 1);
	EXPECT_NE((u.out + u.err).find("TavrinScenePackerExcep: "), std::string::npos) << u.out << u.err;
}

} // namespace
