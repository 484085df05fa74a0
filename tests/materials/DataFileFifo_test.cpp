// Data files named as FIFOs: opening one for reading waited for a writer for ever. Each reader runs in a
// child that is killed if it does not end by itself.
#include "materials/ComplexIORDataSet.h"
#include "materials/ComplexIORDataSetExcep.h"
#include "materials/MatusikMeasuredBRDF.h"
#include "materials/MeasuredBRDF.h"
#include "materials/VolumeDataSet.h"
#include "tests/utils/BoundedChild.h"
#include "tests/utils/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// The message of the exception of type E that read throws, or "read" when it throws none.
template <class E>
std::function<std::string()> messageOf(const std::function<void()>& read)
{
	return [read]() -> std::string
	{
		try
		{
			read();
		}
		catch(const E& e)
		{
			return e.what();
		}
		return "read";
	};
}

} // namespace

TEST(DataFileFifo, ReadersRefuseAFifoNamingIt)
{
	TempDir dir;
	const std::string fifo = dir.path + "/fifo.dat";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const struct
	{
		const char* reader;
		std::function<std::string()> read;
	} cases[] = {
	    {"measured BRDF", messageOf<MeasuredBRDFExcep>([&] { MeasuredBRDF m(fifo); })},
	    {"Matusik BRDF", messageOf<MatusikMeasuredBRDFExcep>([&] { MatusikMeasuredBRDF m(fifo); })},
	    {"volume data", messageOf<VolumeDataSetExcep>([&] { VolumeDataSet v(fifo, 1, 1, 1); })},
	    {"n-k data", messageOf<ComplexIORDataSetExcep>([&] { ComplexIORDataSet().loadFromNKData(fifo); })},
	};
	for(const auto& c : cases)
		EXPECT_EQ(runInBoundedChild(c.read, 60),
		          "Failed to open file '" + fifo + "' for reading: it is not a regular file.")
		    << c.reader;
}
