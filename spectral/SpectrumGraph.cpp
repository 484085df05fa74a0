/*
 * Stores a spectrum as an evenly spaced table, looks values up by linear interpolation and saves
 * or loads the table as raw bytes. The constructors delegate to the one that sizes the table and
 * calls init, then fill in values. Lookups depend on step and recip_step, which init derives from
 * start, end and count, so any change to those three must be followed by init, as readFromStream
 * does.
 */
#include "spectral/SpectrumGraph.h"

#include "utils/Exception.h"

#include <cstdint>

SpectrumGraph::SpectrumGraph()
    : SpectrumGraph(0.f, 0.f, 0)
{
}

// A count of zero or less gives an empty table, and the constructors that delegate here then read
// nothing from their source.
SpectrumGraph::SpectrumGraph(float start_, float end_, int count_)
    : start(start_)
    , end(end_)
    , count(count_)
    , values(count_ > 0 ? count_ : 0, 0.f)
{
	init();
}

SpectrumGraph::SpectrumGraph(float start_, float end_, int count_, const double* values_, double scale_)
    : SpectrumGraph(start_, end_, count_)
{
	// The product is formed in double and narrowed once; the float overload narrows the scale
	// first, so equal data can round differently.
	for(size_t k = 0; k < values.size(); ++k)
		values[k] = static_cast<float>(scale_ * values_[k]);
}

SpectrumGraph::SpectrumGraph(float start_, float end_, int count_, const float* values_, double scale_)
    : SpectrumGraph(start_, end_, count_)
{
	const float s = static_cast<float>(scale_);
	for(size_t k = 0; k < values.size(); ++k)
		values[k] = s * values_[k];
}

SpectrumGraph::SpectrumGraph(const Spectrum& source, float start_, float end_, int count_)
    : SpectrumGraph(start_, end_, count_)
{
	for(size_t k = 0; k < values.size(); ++k)
	{
		// The last k gives exactly 1, so the final sample falls on end: 5 samples over 400 to 700
		// lie at 400, 475, 550, 625 and 700. A single sample is taken at start.
		const double frac = count > 1 ? (double)k / (double)(count - 1) : 0.0;
		values[k] = source.getValueForWavelen(static_cast<float>(start + frac * (end - start)));
	}
}

void SpectrumGraph::init()
{
	// With fewer than two values this is no usable step; the count checks in getValueForWavelen
	// then return the single value, or 0 for an empty table.
	step = static_cast<float>((double)(end - start) / (double)(count - 1));
	recip_step = 1.0f / step;
}

float SpectrumGraph::getValueForWavelen(float w) const
{
	// Position in steps from start. With start 400, step 100 and w = 550, f is 1.5, so i = 1, t =
	// 0.5 and the result is the mean of values 1 and 2.
	const float f = (w - start) * recip_step;
	int i = 0;
	if(f > 0.f)
	{
		// Tested before the cast, so a large or infinite f is never converted to int.
		if(f >= static_cast<float>(count - 1))
			return count > 0 ? values[count - 1] : 0.f;
		i = static_cast<int>(f);
	}
	if(i + 1 >= count) // fewer than 2 values
		return count > 0 ? values[count - 1] : 0.f;
	// Below start i stays 0 and t is negative: half a step below gives 1.5 * values[0] - 0.5 *
	// values[1], which may be negative.
	const float t = (w - (static_cast<float>(i) * step + start)) * recip_step;
	return (1 - t) * values[i] + t * values[i + 1];
}

void SpectrumGraph::getValues(const SpectralVector& wavelengths, SpectralVector& out) const
{
	for(int i = 0; i < 8; ++i)
		out[i] = getValueForWavelen(wavelengths[i]);
}

void SpectrumGraph::scale(float factor)
{
	for(float& v : values)
		v *= factor;
}

namespace
{
// Writes the bytes as they lie in memory, so the format follows the machine's byte order.
template <class T>
void writeRaw(std::ostream& stream, const T& v)
{
	stream.write(reinterpret_cast<const char*>(&v), sizeof(T));
}

// Leaves v unchanged when the stream cannot supply it, so the field's check fails.
template <class T>
void readRaw(std::istream& stream, T& v)
{
	T tmp;
	if(stream.read(reinterpret_cast<char*>(&tmp), sizeof(T)))
		v = tmp;
}
} // namespace

void SpectrumGraph::writeToStream(std::ostream& stream) const
{
	writeRaw(stream, MAGIC);
	writeRaw(stream, VERSION);
	writeRaw(stream, start);
	writeRaw(stream, end);
	writeRaw(stream, static_cast<int32_t>(count));
	if(!values.empty())
		stream.write(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
	writeRaw(stream, END_SENTINEL);
	// One check at the end is enough, because a failed stream stays failed through the later
	// writes.
	if(!stream)
		throw Tavrin::Exception("Failed to write spectrum to stream.");
}

void SpectrumGraph::readFromStream(std::istream& stream)
{
	uint32_t magic = 0;
	readRaw(stream, magic);
	if(magic != MAGIC)
		throw Tavrin::Exception("Bad magic number.");

	uint32_t version = 0;
	readRaw(stream, version);
	if(version != VERSION)
		throw Tavrin::Exception("Bad version.");

	float new_start = 0, new_end = 0;
	uint32_t new_count = 0;
	readRaw(stream, new_start);
	readRaw(stream, new_end);
	readRaw(stream, new_count);
	// A table needs two values to have a step; negative counts are huge as unsigned.
	if(new_count < 2 || new_count > MAX_NUM_VALUES)
		throw Tavrin::Exception("Bad num values.");

	// The count check above caps this allocation at just under 4 MB.
	std::vector<float> new_values(new_count, 0.f);
	stream.read(reinterpret_cast<char*>(new_values.data()), new_values.size() * sizeof(float));

	// Also catches a table cut short: the failed read above makes this one fail too, and the 0
	// left here does not match.
	uint32_t sentinel = 0;
	readRaw(stream, sentinel);
	if(sentinel != END_SENTINEL)
		throw Tavrin::Exception("Bad end sentinal value.");

	// Members change only after every check has passed. init comes last because it reads the new
	// start, end and count.
	start = new_start;
	end = new_end;
	count = static_cast<int>(new_count);
	values.swap(new_values);
	init();
}
