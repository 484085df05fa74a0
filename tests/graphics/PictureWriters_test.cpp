// The picture, EXR and render-image writers: a write the system refuses says why, keeps the previous file and
// leaves no temporary file.
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/ImageExcep.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "tests/utils/BoundedChild.h"

#include "GraphicsTestUtils.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace graphics_test;

namespace
{

// The message of the writer's exception in a child whose files may not grow past 4 kB.
std::string failureUnderAFileSizeLimit(const std::function<void()>& write)
{
	return runInBoundedChild(
	    [&]() -> std::string
	    {
		    signal(SIGXFSZ, SIG_IGN);
		    rlimit lim{4096, 4096};
		    setrlimit(RLIMIT_FSIZE, &lim);
		    try
		    {
			    write();
		    }
		    catch(const ImFormatExcep& e)
		    {
			    return e.what();
		    }
		    catch(const ImageExcep& e)
		    {
			    return e.what();
		    }
		    catch(const TavrinImageExcep& e)
		    {
			    return e.what();
		    }
		    return "no error";
	    },
	    120);
}

} // namespace

TEST(PictureWriters, AWriteTheSystemRefusesSaysWhyAndKeepsThePreviousFile)
{
	ScratchDir dir;
	// 128 x 128 pixels of noise: no writer gets them into 4 kB.
	std::vector<unsigned char> noise(128 * 128 * 3);
	unsigned int x = 12345;
	for(unsigned char& b : noise)
		b = (unsigned char)((x = x * 1103515245u + 12345u) >> 24);
	const Bitmap bitmap(128, 128, 3, noise.data());
	Image image(128, 128);
	for(size_t i = 0; i < image.numPixels(); ++i)
		image.getPixel(i) = Image::ColourType(noise[3 * i] / 7.0f, noise[3 * i + 1] / 3.0f, noise[3 * i + 2] / 5.0f);

	const struct
	{
		const char* name;
		std::function<void(const std::string&)> write;
		const char* message_start;
	} writers[] = {
	    {"a.png", [&](const std::string& p) { PNGDecoder::write(bitmap, {}, p); }, "Error writing PNG file '"},
	    {"a.exr", [&](const std::string& p) { image.saveTo32BitExr(p); }, "Error writing EXR file: "},
	    {"a.tvi", [&](const std::string& p) { TavrinImage::write({image}, {""}, 1, 1, p, 1, 1); }, "Write to '"},
	};
	for(const auto& w : writers)
	{
		SCOPED_TRACE(w.name);
		const std::string path = dir.path(w.name);
		writeBytes(path, {'o', 'l', 'd'});
		const std::string message = failureUnderAFileSizeLimit([&] { w.write(path); });
		EXPECT_EQ(message.rfind(w.message_start, 0), 0u) << message;
		EXPECT_NE(message.find("File too large"), std::string::npos) << message;
		EXPECT_EQ(readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
		EXPECT_FALSE(std::filesystem::exists(path + "_temp"));
		// Without the limit the same write replaces the file.
		w.write(path);
		EXPECT_GT(std::filesystem::file_size(path), 4096u);
	}
}
