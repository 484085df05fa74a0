/*
 * Draws numbers from one static state array, which is refilled in whole blocks of 624 words. mti
 * is the next word to hand out; 624 means the block is used up and 625 that no seed was set. The
 * other draws are built on genrand_int32, so each advances the same sequence.
 */
#include "utils/Twister.h"

#include "utils/MTwister.h"

uint64_t Twister::mt[624];
int Twister::mti = 625;

void Twister::init_genrand(unsigned long seed)
{
	MTwister::seedState(mt, seed);
	mti = 624;
}

void Twister::init_by_array(const unsigned long* key, int length)
{
	const int n = 624;
	init_genrand(19650218ul);
	int i = 1;
	int j = 0;
	// Runs for the longer of state and key, so every key word is mixed in.
	for(int k = n > length ? n : length; k > 0; --k)
	{
		mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + (key[j] & 0xffffffffu) + uint64_t(j)) &
		        0xffffffffu;
		++i;
		++j;
		if(i >= n)
		{
			// Copies the last word to the front so that mt[i - 1] is right when i restarts at 1.
			mt[0] = mt[n - 1];
			i = 1;
		}
		if(j >= length)
			j = 0;
	}
	for(int k = n - 1; k > 0; --k)
	{
		mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - uint64_t(i)) & 0xffffffffu;
		++i;
		if(i >= n)
		{
			mt[0] = mt[n - 1];
			i = 1;
		}
	}
	mt[0] = 0x80000000u;
}

uint64_t Twister::genrand_int32()
{
	if(mti >= 624)
	{
		if(mti == 625)
			init_genrand(5489ul);
		MTwister::regenerateState(mt);
		mti = 0;
	}
	return MTwister::temper(mt[mti++]);
}

long Twister::genrand_int31()
{
	return long(genrand_int32() >> 1);
}

double Twister::genrand_real1()
{
	return double(genrand_int32()) * (1.0 / 4294967295.0);
}

double Twister::genrand_real2()
{
	return double(genrand_int32()) * (1.0 / 4294967296.0);
}

double Twister::genrand_real3()
{
	// The added half keeps a draw of 0 above 0 and the largest draw below 1.
	return (double(genrand_int32()) + 0.5) * (1.0 / 4294967296.0);
}

double Twister::genrand_res53()
{
	const uint64_t a = genrand_int32() >> 5;
	const uint64_t b = genrand_int32() >> 6;
	return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

float Twister::genrand_unitfloat()
{
	return static_cast<float>(genrand_int32()) * 0x1p-32f;
}
