// libFuzzer target for unpacking packed scenes (not part of the g++ build). Each input is written as an archive
// in a temporary folder and unpacked into a target folder beside it; afterwards nothing may exist outside the
// target, nothing there may be a link or a leftover temporary file, and the target is removed again.
// Build, seed and run with clang from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -DTIXML_USE_STL
//     tests/scene/TavrinScenePacker_fuzz.cpp scene/TavrinScenePacker.cpp
//     utils/{ConPrint,FileUtils,GUIBridge,Mutex,OutputCheck,Parser,StringUtils,TavrinXMLDoc,TempFileWrite}.cpp
//     utils/{TinyXmlWrapper,XmlTextScan}.cpp
//     -ltinyxml -lminizip -lz -o unpack_fuzz
//   mkdir -p /tmp/unpack_corpus && python3 -c 'import zipfile as z
//   seeds = [(["scene.tvs"], 8), (["a/b.png", "a/", "c.txt"], 0), (["PACKED_0_x.obj", "e"], 8),
//            (["sub\\deep\\f"], 0), (["d/e/f/g", "h"], 8)]
//   for i, (names, method) in enumerate(seeds):
//     with z.ZipFile("/tmp/unpack_corpus/s%d.zip" % i, "w", method) as f:
//       for j, n in enumerate(names):
//         f.writestr(n, b"" if n.endswith("/") else b"<scene>%d</scene>\n" % j * (j + 1))'
//   ./unpack_fuzz -max_total_time=300 -rss_limit_mb=512 -jobs=1 /tmp/unpack_corpus
#include "scene/TavrinScenePacker.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

fs::path base;

[[noreturn]] void fail(const std::string& what)
{
	std::fprintf(stderr, "unpack fuzz: %s\n", what.c_str());
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	char pattern[] = "/tmp/tavrin_unpack_fuzz_XXXXXX";
	if(!mkdtemp(pattern))
		fail("no temporary folder");
	base = pattern;
	std::atexit([]() { fs::remove_all(base); });
	// The unpacker's progress lines would drown the fuzzer's own output (on stderr).
	if(!std::freopen("/dev/null", "w", stdout))
		fail("no /dev/null");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const fs::path archive = base / "in.ptvs";
	const fs::path target = base / "t";
	{
		std::ofstream out(archive, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
		if(!out)
			fail("could not write the archive");
	}
	try
	{
		TavrinScenePacker::unpack(archive.string(), target.string());
	}
	catch(const TavrinScenePackerExcep&)
	{
	}

	for(const fs::directory_entry& e : fs::directory_iterator(base))
		if(e.path() != archive && e.path() != target)
			fail("created outside the target: " + e.path().string());
	if(fs::exists(fs::symlink_status(target)))
	{
		if(!fs::is_directory(fs::symlink_status(target)))
			fail("the target is not a folder");
		for(const fs::directory_entry& e : fs::recursive_directory_iterator(target))
		{
			const fs::file_status st = fs::symlink_status(e.path());
			if(!fs::is_regular_file(st) && !fs::is_directory(st))
				fail("not a plain file or folder: " + e.path().string());
			if(e.path().filename().string().find(".unpack_") != std::string::npos)
				fail("temporary file left: " + e.path().string());
		}
	}
	fs::remove_all(target);
	return 0;
}
