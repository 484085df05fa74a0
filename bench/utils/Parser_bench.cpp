/*
 * Measures how fast Parser reads doubles and ints from about 10 MB of text prepared before the
 * timed loop. Each iteration starts a new Parser on the same text and alternates a number with the
 * white space behind it until a parse fails, which ends the pass.
 */
#include "utils/Parser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace
{

// About 10 MB of blank-separated numbers in the forms a scene file holds: "-1.234567e-3 ", "42.5 ", "7 ".
const std::string& numberText()
{
	// Built on the first call and kept, so repeated runs of the benchmark function reuse the same
	// text.
	static const std::string text = []
	{
		std::mt19937 rng(1);
		std::uniform_real_distribution<double> mant(-10.0, 10.0);
		std::uniform_int_distribution<int> expo(-9, 9);
		std::string s;
		s.reserve(10u << 20);
		char buf[64];
		for(unsigned int i = 0; s.size() < (10u << 20); ++i)
		{
			int n;
			// Of every four numbers two have an exponent, one has three decimals and one is an
			// integer. The longest form, such as "-10.000000e-9 ", is 14 characters and fits buf
			// easily.
			switch(i % 4)
			{
			case 0:
			case 1:
				n = std::snprintf(buf, sizeof(buf), "%.6fe%d ", mant(rng), expo(rng));
				break;
			case 2:
				n = std::snprintf(buf, sizeof(buf), "%.3f ", mant(rng) * 100.0);
				break;
			default:
				n = std::snprintf(buf, sizeof(buf), "%d ", (int)(mant(rng) * 1000.0));
				break;
			}
			s.append(buf, (size_t)n);
		}
		return s;
	}();
	return text;
}

void BM_ParserParseDouble(benchmark::State& state)
{
	const std::string& text = numberText();
	int64_t numbers = 0;
	for(auto _ : state)
	{
		Parser p(text.data(), (unsigned int)text.size());
		double sum = 0.0;
		double x;
		while(p.parseDouble(x))
		{
			sum += x;
			++numbers;
			p.parseWhiteSpace();
		}
		benchmark::DoNotOptimize(sum);
	}
	// numbers already adds up over all iterations, so unlike the byte count it is not multiplied
	// by them.
	state.SetItemsProcessed(numbers);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ParserParseDouble)->Unit(benchmark::kMillisecond);

void BM_ParserParseInt(benchmark::State& state)
{
	std::string text;
	for(int i = 0; text.size() < (10u << 20); ++i)
		text += std::to_string(i * 7919 % 1000003 - 500000) + " ";
	int64_t numbers = 0;
	for(auto _ : state)
	{
		Parser p(text.data(), (unsigned int)text.size());
		long long sum = 0;
		int x;
		while(p.parseInt(x))
		{
			sum += x;
			++numbers;
			p.parseWhiteSpace();
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(numbers);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ParserParseInt)->Unit(benchmark::kMillisecond);

} // namespace
