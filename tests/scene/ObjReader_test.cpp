#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/FormatDecoderObj.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "tests/SharedData.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/StopQuery.h"

#include <filesystem>

using scene_test::RecordingHandler;
using scene_test::TempDir;

namespace
{

struct ObjRun
{
	explicit ObjRun(const std::string& text, float scale = 1.0f,
	                size_t block_size = FormatDecoderObj::DEFAULT_BLOCK_SIZE,
	                size_t max_line_length = FormatDecoderObj::DEFAULT_MAX_LINE_LENGTH)
	    : path(dir.file("m.obj", text))
	{
		testing::internal::CaptureStdout();
		error = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { FormatDecoderObj(block_size, max_line_length).streamModel(path, h, scale); });
		printed = testing::internal::GetCapturedStdout();
	}
	TempDir dir;
	std::string path;
	RecordingHandler h;
	std::string error;
	std::string printed;
};

std::string repeat(const std::string& s, int n)
{
	std::string r;
	for(int i = 0; i < n; ++i)
		r += s;
	return r;
}

} // namespace

TEST(ObjReader, QuadFanWithoutUsemtl)
{
	ObjRun r("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 2.0f);
	ASSERT_EQ(r.error, "<no error>");
	EXPECT_EQ(r.h.log, (std::vector<std::string>{"v 0 0 0", "v 2 0 0", "v 2 2 0", "v 0 2 0", "mat default",
	                                             "tri 0 1 2 / 0 0 0 / 0", "tri 0 2 3 / 0 0 0 / 0", "end"}));
	EXPECT_NE(r.printed.find("WARNING: found faces without a 'usemtl' line first.  Using material 'default'"),
	          std::string::npos);
	EXPECT_NE(r.printed.find("\tOBJ parse took "), std::string::npos);
}

// The text is read a block of whole lines at a time: wherever the blocks end (inside a CR LF pair, after a
// lone CR, inside a line longer than a block, before a last line without a line end), the calls, the line
// numbers of errors and the errors are those of reading the text at once.
TEST(ObjReader, BlockEndsChangeNothing)
{
	const std::string long_line = "# " + std::string(40, 'x') + "\n";
	const std::vector<std::string> texts = {
	    "v 0 0 0\r\nv 1 0 0\rv 1 1 0\nvn 0 0 1\r\nvt 0.5 0.25\rvt 1 1\n" + long_line +
	        "usemtl a\r\nf 1/1/1 2/2/1 3/1/1\r\nusemtl b\rf 3 2 1\nf 1//1 2//1 3//1",
	    "v 0 0 0\r\nv 1 0 0\r\n" + long_line + "v 1 1 0\r\nf 1 2 3\r\nf 1 2 9\r\n",
	    "v 0 0 0\rv 1 0 0\r\rv 1 1 0\rf 1 2 3 # comment\r",
	};
	for(const std::string& text : texts)
	{
		const ObjRun whole(text);
		ASSERT_FALSE(whole.h.log.empty());
		for(size_t block = 1; block <= 48; ++block)
		{
			const ObjRun blocks(text, 1.0f, block);
			ASSERT_EQ(blocks.error, whole.error) << "block size " << block << "\n" << text;
			ASSERT_EQ(blocks.h.log, whole.h.log) << "block size " << block << "\n" << text;
		}
	}
	EXPECT_EQ(ObjRun(texts[1]).error, "Position index invalid. (index '8' out of bounds, on line 6)");
	EXPECT_EQ(ObjRun(texts[2]).error, "syntax error: no integer following 'f' (line 5)");
}

TEST(ObjReader, CornersAreNotShared)
{
	ObjRun r("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl a\nf 1 2 3\nf 1 3 4\n");
	ASSERT_EQ(r.error, "<no error>");
	EXPECT_EQ(r.h.num_vertices, 6u);
	EXPECT_EQ(r.h.linesWith("tri"), (std::vector<std::string>{"tri 0 1 2 / 0 0 0 / 0", "tri 3 4 5 / 0 0 0 / 0"}));
}

TEST(ObjReader, TexCoordsNormalsAndMaterials)
{
	ObjRun r("# a comment\nvt 0.5 0.25 7\nvt 1 1\nvt 0 1\nvn 0 0 2\nv 0 0 0 # trailing comment\nv 1 0 0\nv 0 1 0\n"
	         "o object\ng group\ns 1\nmtllib x.mtl\nusemtl red\nf 1/1/1 2/2/1 3/3/1\nusemtl blue\nf 1//1 2//1 3//1\n"
	         "usemtl red\nf 1 2/2 3\n");
	ASSERT_EQ(r.error, "<no error>");
	EXPECT_EQ(r.h.log[0], "sets 1");
	EXPECT_EQ(r.h.log[1], "expose default 0");
	EXPECT_EQ(r.h.log[2], "uvs 0.5,0.25");
	EXPECT_EQ(r.h.linesWith("mat"), (std::vector<std::string>{"mat red", "mat blue"}));
	EXPECT_EQ(r.h.linesWith("tri"), (std::vector<std::string>{"tri 0 1 2 / 0 1 2 / 0", "tri 3 4 5 / 0 0 0 / 1",
	                                                          // a corner without a vt index uses tuple 0,
	                                                          // not what an earlier face left behind
	                                                          "tri 6 7 8 / 0 1 0 / 0"}));
	EXPECT_EQ(r.h.linesWith("v 0 0 0"), (std::vector<std::string>{"v 0 0 0 n 0 0 2", "v 0 0 0 n 0 0 2", "v 0 0 0"}));
	EXPECT_NE(r.printed.find("\tFound reference to material 'red'."), std::string::npos);
	EXPECT_EQ(r.printed.find("WARNING"), std::string::npos);
}

// A negative index counts back from the last element of its kind read so far (-1 is the last): a file of relative
// indices reads exactly as the same file written with absolute ones.
TEST(ObjReader, RelativeIndicesCountBackFromTheLastElementRead)
{
	const std::string head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\nvn 0 1 0\nusemtl m\n";
	const ObjRun relative(head + "f -3/-2/-1 -2/-1/-2 -1/-2/-1\nv 1 1 0\nvt 1 1\nf -4/-1 -1/-3 -2/-2\n");
	const ObjRun absolute(head + "f 1/1/2 2/2/1 3/1/2\nv 1 1 0\nvt 1 1\nf 1/3 4/1 3/2\n");
	ASSERT_EQ(absolute.error, "<no error>");
	EXPECT_EQ(relative.error, "<no error>");
	EXPECT_EQ(relative.h.log, absolute.h.log);
}

TEST(ObjReader, LineEndsReadAlike)
{
	const std::string lf = "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nvt 0 0\nf 1 2 3\nf 1 2 3 bad\n";
	std::string crlf, cr;
	for(char c : lf)
	{
		crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
		cr += c == '\n' ? '\r' : c;
	}
	ObjRun a(lf), b(crlf), c(cr);
	EXPECT_EQ(a.error, "syntax error: no integer following 'f' (line 7)");
	EXPECT_EQ(b.error, a.error);
	EXPECT_EQ(c.error, a.error);
	EXPECT_EQ(b.h.log, a.h.log);
	EXPECT_EQ(c.h.log, a.h.log);
	ObjRun d("v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 3"); // mixed, no final line end
	EXPECT_EQ(d.error, "<no error>");
	EXPECT_EQ(d.h.num_triangles, 1u);
}

TEST(ObjReader, LongFacesAreCutAt256Corners)
{
	std::string text = repeat("v 0 0 0\n", 300) + "usemtl m\nf";
	for(int i = 1; i <= 300; ++i)
		text += " " + std::to_string(i);
	text += "\nf 1 2 3\n";
	ObjRun r(text);
	ASSERT_EQ(r.error, "<no error>");
	EXPECT_NE(r.printed.find("Warning, maximum number of verts per face reached or exceeded."), std::string::npos);
	EXPECT_EQ(r.h.num_vertices, 256u + 3u);
	EXPECT_EQ(r.h.num_triangles, 254u + 1u);
	EXPECT_EQ(r.h.linesWith("tri").back(), "tri 256 257 258 / 0 0 0 / 0");
}

TEST(ObjReader, MalformedFilesFailWithLineNumbers)
{
	const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
	struct Case
	{
		std::string text;
		std::string expected;
	};
	const Case cases[] = {
	    {tri + "f -5 -2 -1\n", "Position index invalid. (index '-5' out of bounds, on line 5)"},
	    {tri + "f -0 -2 -1\n", "Position index invalid. (index '-0' out of bounds, on line 5)"},
	    {tri + "f - -2 -1\n", "syntax error: no integer following 'f' (line 5)"},
	    {tri + "f 1/-1 2 3\n", "Invalid tex coord index. (index '-1' out of bounds, on line 5)"},
	    {tri + "f 1//-1 2 3\n", "Invalid normal index. (index '-1' out of bounds, on line 5)"},
	    {tri + "f 0 1 2\n", "Position index invalid. (index '0' out of bounds, on line 5)"},
	    {tri + "f 5 6 7\n", "Position index invalid. (index '4' out of bounds, on line 5)"},
	    {tri + "f 1 2 3 # quad\n", "syntax error: no integer following 'f' (line 5)"},
	    {tri + "f 1 2\n", "Invalid number of vertices in face: 2 (line 5)"},
	    {tri + "f 1/0 2 3\n", "Invalid tex coord index. (index '0' out of bounds, on line 5)"},
	    {tri + "f 1/1/ 2 3\n", "syntax error: no integer following '/' (line 5)"},
	    {tri + "f 1//0 2 3\n", "Invalid normal index. (index '0' out of bounds, on line 5)"},
	    {tri + "f 1//1 2 3\n", "Normal index invalid. (index '0' out of bounds, on line 5)"},
	    {tri + "f 4294967297 2 3\n", "Position index invalid. (index '4294967297' out of bounds, on line 5)"},
	    {tri + "vt 0 0\nf 1/99999999999 2 3\n",
	     "Invalid tex coord index. (index '99999999999' out of bounds, on line 6)"},
	    {"v 1 2\n", "Parse error while reading position on line 1"},
	    {"\n\nv 1 2 1e999\n", "Parse error while reading position on line 3"},
	    {"vt 1\n", "Parse error while reading tex coord on line 1"},
	    {"vn 1 x 2\n", "Parse error while reading normal on line 1"},
	    {tri + "vt 0 0\nf 1/1 2/2 3/3\n", "Triangle uv index is out of bounds.  (uv index=1)"},
	};
	for(const Case& c : cases)
	{
		ObjRun r(c.text);
		if(c.expected.rfind("Triangle", 0) == 0)
		{
			// The handler checks UV indices: only a real mesh refuses this one.
			TempDir dir;
			const std::string path = dir.file("m.obj", c.text);
			RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
			testing::internal::CaptureStdout();
			const std::string e = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
			    [&] { FormatDecoderObj().streamModel(path, mesh, 1.0f); });
			testing::internal::GetCapturedStdout();
			EXPECT_EQ(e, c.expected);
			continue;
		}
		EXPECT_EQ(r.error, c.expected) << c.text;
		EXPECT_TRUE(r.h.linesWith("end").empty()) << c.text;
	}
}

// A line longer than the limit is refused, naming the file and the line, also where the file has no line end
// at all; lines up to the limit are read.
TEST(ObjReader, OverlongLinesAreRefused)
{
	const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
	for(const size_t block : {1, 7, 99, 100, 101, 102, 4096})
	{
		SCOPED_TRACE(block);
		const ObjRun endless(std::string(10000, 'x'), 1.0f, block, 100);
		EXPECT_EQ(endless.error, "OBJ file '" + endless.path + "': line 1 is longer than 100 bytes.");
		const ObjRun long_comment(tri + "# " + std::string(200, 'c') + "\nf 1 2 3\n", 1.0f, block, 100);
		EXPECT_EQ(long_comment.error, "OBJ file '" + long_comment.path + "': line 4 is longer than 100 bytes.");
		for(const char* end : {"\n", "\r", "\r\n"})
		{
			const ObjRun at_limit(tri + "# " + std::string(98, 'c') + end + "f 1 2 3", 1.0f, block, 100);
			EXPECT_EQ(at_limit.error, "<no error>");
			EXPECT_EQ(at_limit.h.linesWith("tri").size(), 1u);
		}
		const ObjRun last_line(tri + "f 1 2 3" + std::string(94, ' '), 1.0f, block, 100);
		EXPECT_EQ(last_line.error, "OBJ file '" + last_line.path + "': line 4 is longer than 100 bytes.");
	}
}

// The stop query is asked at every block: a stop ends the reading before the rest of the file.
TEST(ObjReader, StopEndsTheReading)
{
	class StopOnceStreaming : public StopQuery
	{
	public:
		bool stopRequested() const override { return handler && !handler->log.empty(); }
		const RecordingHandler* handler = nullptr;
	};
	StopOnceStreaming stop;
	TempDir dir;
	const std::string path = dir.file("m.obj", repeat("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1000));
	RecordingHandler h;
	stop.handler = &h;
	testing::internal::CaptureStdout();
	EXPECT_THROW(FormatDecoderObj(64, FormatDecoderObj::DEFAULT_MAX_LINE_LENGTH, &stop).streamModel(path, h, 1.0f),
	             StopRequested);
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(h.log.empty());
	EXPECT_LT(h.linesWith("tri").size(), 10u);
	EXPECT_TRUE(h.linesWith("end").empty());
}

TEST(ObjReader, SharedCorpusFilesReadOrFailCleanly)
{
	const std::filesystem::path root = std::filesystem::path(TAVRIN_SHARED_DIR) / "corpus/models";
	if(!std::filesystem::exists(root))
		TAVRIN_SKIP_WITHOUT_SHARED(root.string());
	int read = 0;
	for(const auto& entry : std::filesystem::recursive_directory_iterator(root))
	{
		if(entry.path().extension() != ".obj")
			continue;
		RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
		testing::internal::CaptureStdout();
		const std::string e = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { FormatDecoderObj().streamModel(entry.path().string(), mesh, 1.0f); });
		testing::internal::GetCapturedStdout();
		if(e == "<no error>")
			++read;
		EXPECT_FALSE(e.empty()) << entry.path();
	}
	EXPECT_GT(read, 20);
}
