// The picture path of one pump tick: copy out of the interface, fill the RGB32 picture through
// scan lines, histogram, pixmap. Also prints the peak resident memory after an 8192 x 8192 tick.
#include "graphics/Bitmap.h"
#include "qt/HistogramWidget.h"
#include "qt/interface/TavrinInterfaceImpl.h"
#include "qt/renderer/MainWindow.h"
#include "utils/Lock.h"

#include <QApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace
{
// Widgets and pixmaps need a QApplication, so each benchmark calls this first. The static is built
// once and shared. Its argc and argv are static too, because QApplication keeps referring to them
// for its whole life.
QApplication& app()
{
	static int argc = 1;
	static char name[] = "bench_qt";
	static char* argv[] = {name, nullptr};
	// Has to run before the application is constructed; a platform already chosen in the
	// environment is kept.
	if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	static QApplication a(argc, argv);
	return a;
}

void fill(TavrinInterfaceImpl& i, unsigned w, unsigned h)
{
	// Held until the function returns, covering both the resize and the writes.
	Lock lock(i.getImageMutex());
	i.getImageBuffer().resize(w, h, 3);
	// Fetched after the resize, which may move the storage.
	unsigned char* d = i.getImageBuffer().getData();
	for(size_t k = 0; k < (size_t)w * h * 3; ++k)
		d[k] = (unsigned char)(k * 7);
}

// Allocates its byte buffer and picture anew on each call, so the allocations count towards the
// measured time.
void tick(TavrinInterfaceImpl& i, HistogramWidget& histogram, QPixmap& pixmap)
{
	const uint32_t w = i.getBufferWidth(), h = i.getBufferHeight();
	std::vector<unsigned char> bytes((size_t)w * h * 3);
	i.copyBuffer(bytes.data(), bytes.size());
	const QImage image = MainWindow::imageFromRGB(bytes.data(), w, h);
	histogram.update(bytes.data(), (unsigned int)bytes.size());
	pixmap = QPixmap::fromImage(image);
}

void BM_PicturePathTick(benchmark::State& state)
{
	app();
	TavrinInterfaceImpl i;
	fill(i, (unsigned)state.range(0), (unsigned)state.range(1));
	HistogramWidget histogram;
	QPixmap pixmap;
	for(auto _ : state)
	{
		tick(i, histogram, pixmap);
		benchmark::DoNotOptimize(pixmap);
	}
}
BENCHMARK(BM_PicturePathTick)->Args({1920, 1200})->Args({4096, 4096})->Unit(benchmark::kMillisecond);

void BM_PeakMemory8192(benchmark::State& state)
{
	app();
	for(auto _ : state)
	{
		TavrinInterfaceImpl i;
		// At this size each RGB copy takes 8192 x 8192 x 3 bytes = 192 MiB, and the 32-bit picture
		// takes 256 MiB.
		fill(i, 8192, 8192);
		HistogramWidget histogram;
		QPixmap pixmap;
		tick(i, histogram, pixmap);
		benchmark::DoNotOptimize(pixmap);
	}
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	// Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process, so
	// benchmarks run earlier count too.
	state.counters["peak_rss_MB"] = (double)usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_PeakMemory8192)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
