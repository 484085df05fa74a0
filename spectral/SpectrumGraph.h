#pragma once

#include "spectral/Spectrum.h"

#include <istream>
#include <ostream>
#include <vector>

// count values at regularly spaced wavelengths from start to end, read by linear interpolation.
// Below start the first two values extrapolate linearly; from end on the last value holds.
class SpectrumGraph final : public Spectrum
{
public:
	SpectrumGraph();
	// count zero values.
	SpectrumGraph(float start, float end, int count);
	SpectrumGraph(float start, float end, int count, const double* values, double scale);
	SpectrumGraph(float start, float end, int count, const float* values, double scale);
	// Tabulates source at count wavelengths from start to end.
	SpectrumGraph(const Spectrum& source, float start, float end, int count);

	float getValueForWavelen(float wavelength) const override;
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override;
	bool isZero() const override { return false; }
	void scale(float factor) override;

	// No range check: 0 <= index < count.
	void setValue(int index, float value) { values[index] = value; }
	// Recomputes step and its reciprocal from start, end and count.
	void init();

	// Binary form: magic, version, start, end, count, count values, end sentinel. Reading checks
	// each field and throws Tavrin::Exception with "Bad magic number.", "Bad version.",
	// "Bad num values." (count outside 2..999999) or "Bad end sentinal value."; on failure this
	// object is left unchanged. Writing throws Tavrin::Exception when the stream fails.
	void writeToStream(std::ostream& stream) const;
	void readFromStream(std::istream& stream);

	float getStart() const { return start; }
	float getEnd() const { return end; }
	float getStep() const { return step; }
	int getCount() const { return count; }
	const std::vector<float>& getValueVector() const { return values; }

	static constexpr uint32_t MAGIC = 9389596;
	static constexpr uint32_t VERSION = 1;
	static constexpr uint32_t END_SENTINEL = 0x13A33ABA;
	static constexpr uint32_t MAX_NUM_VALUES = 999999;

private:
	float start;
	float end;
	float step;
	float recip_step;
	int count;
	std::vector<float> values;
};
