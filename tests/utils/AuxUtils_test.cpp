/*
 * These tests pin down the small helpers in utils/: bit storage, strings, averaging, random unit
 * vectors, logging, identifier renaming and word encryption. The tests share no objects, so they
 * can run in any order. Inside a test the order often matters, because the same bit array, packed
 * buffer or renamer is carried from one check to the next. The log tests write into a
 * ScratchFolder and read the file back only after the Logfile has gone out of scope.
 */
#include "tests/utils/ScratchFolder.h"
#include "utils/BitArray.h"
#include "utils/Exception.h"
#include "utils/Logfile.h"
#include "utils/Obfuscator.h"
#include "utils/QZString.h"
#include "utils/RunningAverage.h"
#include "utils/SphereUnitVecPool.h"
#include "utils/Transmungify.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace
{

std::string bits(const BitArray& a)
{
	std::string s;
	a.printBits(s);
	return s;
}

} // namespace

// The first bit pushed lands in the lowest bit of byte 0, so 1,0,1 packs to 1 + 4 = 0x05.
TEST(AuxUtils, BitArrayPushAndCompare)
{
	BitArray a;
	a.pushBack(true);
	a.pushBack(false);
	a.pushBack(true);
	EXPECT_EQ(3, a.size());
	EXPECT_EQ("101", bits(a));

	// Storage always (n >> 3) + 1 bytes.
	unsigned char buf[8] = {};
	EXPECT_EQ(1, a.writeToBuffer(buf));
	EXPECT_EQ(0x05, buf[0]);
	for(int i = 3; i < 8; ++i)
		a.pushBack(true);
	// Five more ones fill bits 3 to 7: 0xF8 | 0x05 = 0xFD. With 8 bits the formula gives (8 >> 3)
	// + 1 = 2, so a buffer needs one spare byte whenever the count is a multiple of 8.
	EXPECT_EQ(2, a.writeToBuffer(buf));
	EXPECT_EQ(0xFD, buf[0]);
	EXPECT_EQ(0x00, buf[1]);

	BitArray b(3);
	b.pushBack(false);
	EXPECT_NE(BitArray(3), b); // same bits, different counts
	EXPECT_EQ(BitArray(4), b);
	BitArray copy = a;
	EXPECT_EQ(a, copy);
	copy.setBit(0, false);
	EXPECT_NE(a, copy);
}

TEST(AuxUtils, BitArrayFromBuffer)
{
	BitArray a;
	a.pushBack(true);
	a.pushBack(true);
	a.pushBack(false);
	const unsigned char src[2] = {0xA5, 0x3C}; // 10100101 00111100, least significant first
	// The array already holds three bits, so the source bytes are appended across byte boundaries.
	// The 19 bits then take (19 >> 3) + 1 = 3 bytes.
	EXPECT_EQ(3, a.pushBackFromBuffer(src, 16));
	EXPECT_EQ(19, a.size());
	EXPECT_EQ("110"
	          "10100101"
	          "00111100",
	          bits(a));
	unsigned char out[4] = {};
	EXPECT_EQ(3, a.writeToBuffer(out));

	BitArray b;
	EXPECT_EQ(1, b.pushBackFromBuffer(src, 3)); // only 3 bits of the first byte
	EXPECT_EQ("101", bits(b));
	b.resize(40);
	EXPECT_EQ(3, b.size());
	EXPECT_EQ(1, b.writeToBuffer(out)); // the count, not the storage, decides
}

TEST(AuxUtils, BitArrayDoesContain)
{
	BitArray a;
	for(char c : std::string("0110100"))
		a.pushBack(c == '1');
	BitArray pattern;
	for(char c : std::string("101"))
		pattern.pushBack(c == '1');

	// Bits 2, 3 and 4 of 0110100 are 1,0,1.
	EXPECT_TRUE(a.doesContain(BitArrayConstIterator(&a, 2), pattern));
	EXPECT_FALSE(a.doesContain(BitArrayConstIterator(&a, 1), pattern)); // a match at that position only
	EXPECT_FALSE(a.doesContain(BitArrayConstIterator(&a, 5), pattern)); // runs past the end
	EXPECT_FALSE(a.doesContain(BitArrayConstIterator(&a, 7), pattern));
	// An empty pattern matches anywhere, even from position 9 of a 7-bit array.
	EXPECT_TRUE(a.doesContain(BitArrayConstIterator(&a, 9), BitArray()));
}

TEST(AuxUtils, QZString)
{
	QZString a("abc");
	QZString b = a;
	QZString c;
	EXPECT_EQ(3u, a.size());
	EXPECT_EQ(0u, c.size());
	EXPECT_TRUE(a == "abc");
	EXPECT_TRUE(a != "abd");
	EXPECT_TRUE(a == b);
	c = a;
	// Self-assignment must keep the text; an assignment that released its own buffer before
	// copying would lose it.
	c = c;
	EXPECT_TRUE(c == "abc");
	EXPECT_TRUE(QZString("ab") != a);
}

TEST(AuxUtils, RunningAverage)
{
	RunningAverage r(3);
	EXPECT_EQ(0.0, r.getAv());
	r.addValue(1);
	// The sum is divided by the number of values seen so far, not by the window size, which would
	// give 1/3 here.
	EXPECT_EQ(1.0, r.getAv());
	for(double v : {2.0, 3.0, 4.0})
		r.addValue(v);
	// The window of three has dropped the 1, leaving (2 + 3 + 4) / 3 = 3.
	EXPECT_EQ(3.0, r.getAv());
	RunningAverage one(1);
	one.addValue(5);
	one.addValue(7);
	EXPECT_EQ(7.0, one.getAv());
}

TEST(AuxUtils, SphereUnitVecPool)
{
	SphereUnitVecPool pool(64);
	double sum[3] = {0, 0, 0};
	// 1000 draws far exceed the pool size of 64, so this also covers what getVec does once 64
	// vectors have been taken.
	for(int i = 0; i < 1000; ++i)
	{
		const Vec3<float> v = pool.getVec();
		EXPECT_NEAR(1.0f, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-5f);
	}
	// Fresh vectors are spread over the sphere: the mean is near the centre.
	for(int i = 0; i < 20000; ++i)
	{
		const Vec3<float> v = pool.randomVec();
		sum[0] += v.x;
		sum[1] += v.y;
		sum[2] += v.z;
	}
	// One coordinate of a uniform unit vector has variance 1/3, so the mean of 20000 has a
	// standard deviation of about 0.004. The bound of 0.03 is some seven times that.
	for(double s : sum)
		EXPECT_LT(std::fabs(s / 20000.0), 0.03);

	// The generator is drand48's: from the seed 0x1234ABCD330E the first output is the top 32 bits of the next X.
	SphereUnitVecPool empty(0);
	// The product overflows 64 bits, but unsigned wrap-around keeps the low 48 bits exact, and the
	// mask selects just those.
	const unsigned long long x = (0x5DEECE66Dull * 0x1234ABCD330Eull + 0xB) & 0xFFFFFFFFFFFFull;
	EXPECT_EQ((float)(uint32_t)(x >> 16) * 0x1p-32f, empty.randomUnit());
}

TEST(AuxUtils, LogfileWritesAndCuts)
{
	ScratchFolder dir;
	const std::string path = dir.file("log.txt");
	{
		Logfile log(path);
		log.write("%d-%s|", 42, "x");
		// The std::string overload writes its text as it stands, so %d is not treated as a format.
		log.write(std::string("plain %d|"));
		log.write("%s", std::string(2000, 'a').c_str());
		log.flushWrites();
	}
	// One formatted write keeps at most 1023 characters, so the 2000 letters are cut.
	EXPECT_EQ("42-x|plain %d|" + std::string(1023, 'a'), ScratchFolder::read(path));

	Logfile nowhere(dir.file("no/such/dir/log.txt"));
	nowhere.write("lost %d", 1); // no crash
	nowhere.flushWrites();
}

TEST(AuxUtils, LogfileFromTwoThreads)
{
	ScratchFolder dir;
	const std::string path = dir.file("log.txt");
	{
		Logfile log(path);
		auto writer = [&log](char c)
		{
			for(int i = 0; i < 200; ++i)
				log.write("%s\n", std::string(50, c).c_str());
		};
		std::thread a(writer, 'a'), b(writer, 'b');
		a.join();
		b.join();
	}
	std::istringstream lines(ScratchFolder::read(path));
	std::string line;
	int n = 0;
	while(std::getline(lines, line))
	{
		// A line with mixed letters or another length would mean that two writes had interleaved.
		EXPECT_TRUE(line == std::string(50, 'a') || line == std::string(50, 'b')) << line;
		++n;
	}
	EXPECT_EQ(400, n);
}

TEST(AuxUtils, ObfuscatorRenamesIdentifiers)
{
	Obfuscator counted(false, false, true, false);
	// Names are numbered by first appearance, and the mapping lives on in the object: a is 0, b is
	// 1, and the later mapToken call finds b again.
	EXPECT_EQ("token_0 = token_1 + token_0;", counted.obfuscate("a = b + a;"));
	EXPECT_EQ("token_1", counted.mapToken("b"));

	// Known words such as float4 and sqrt, the member after a dot, and number literals with suffix
	// or exponent keep their spelling.
	Obfuscator o(false, false, true, false);
	EXPECT_EQ("float4 token_0 = sqrt(token_1.x) * 1.5f + 12 - -0.25e3;",
	          o.obfuscate("float4 value = sqrt(v.x) * 1.5f + 12 - -0.25e3;"));

	Obfuscator off(false, false, false, false);
	EXPECT_EQ("a = b;", off.obfuscate("a = b;"));
}

TEST(AuxUtils, ObfuscatorCommentsWhitespaceStringsAndLines)
{
	const std::string src = "int a; // note\n  /* block */\t\"s t r\"\n#define X 1\r\nb";
	Obfuscator keep(false, false, true, false);
	EXPECT_EQ("int token_0; // note\n  /* block */\t\"s t r\"\n#define X 1\r\ntoken_1", keep.obfuscate(src));
	Obfuscator strip(true, true, true, false);
	// Each run of whitespace shrinks to one space and comments vanish, so the three runs around
	// the two comments leave three spaces. The directive must still start its own line, hence the
	// inserted line break, and its text is copied unchanged.
	EXPECT_EQ("int token_0;   \"s t r\" \r\n#define X 1\r\ntoken_1", strip.obfuscate(src));
	Obfuscator o(false, false, true, false);
	EXPECT_EQ("token_0\r\n#x\n", o.obfuscate("a#x\n"));
	// Strings and comments that are never closed are copied through to the end of the input.
	EXPECT_EQ("\"open", o.obfuscate("\"open"));
	EXPECT_EQ("/* open", o.obfuscate("/* open"));
	// An e with no digits after it is not an exponent, so the number ends at the dot. The new name
	// is token_1 because this object has already given token_0 to a.
	EXPECT_EQ("1.token_1", o.obfuscate("1.e"));
	EXPECT_EQ("2.5e-3f+1.", o.obfuscate("2.5e-3f+1."));
}

TEST(AuxUtils, ObfuscatorRandomNames)
{
	Obfuscator o(false, false, true, true);
	std::set<std::string> names;
	for(int i = 0; i < 50; ++i)
	{
		const std::string n = o.mapToken("id" + std::to_string(i));
		EXPECT_EQ(10u, n.size());
		// Ten characters drawn from two symbols give 2^10 = 1024 possible names, the limit tested
		// below.
		EXPECT_EQ(std::string::npos, n.find_first_not_of("1l"));
		names.insert(n);
	}
	EXPECT_EQ(50u, names.size());
	EXPECT_EQ(o.mapToken("id3"), o.mapToken("id3"));
	EXPECT_EQ("while", o.mapToken("while"));

	// Once all 1024 names are handed out, a new identifier fails instead of searching for ever.
	for(int i = 50; i < 1024; ++i)
		o.mapToken("id" + std::to_string(i));
	EXPECT_THROW(o.mapToken("one_more"), Tavrin::Exception);
	EXPECT_EQ(10u, o.mapToken("id1000").size());
}

TEST(AuxUtils, ObfuscatorRefusesUnknownCharacters)
{
	Obfuscator o(false, false, true, false);
	struct Case
	{
		std::string src;
		std::string message;
	};
	// The message quotes at most ten characters from the offending one on. The last case needs
	// explicit lengths, because a plain literal would end at the zero byte.
	const Case cases[] = {
	    {"a = @b;", "Unhandled character at start of '@b;'"},
	    {"x $ 0123456789abc", "Unhandled character at start of '$ 01234567'"},
	    {std::string("a\0b", 3), std::string("Unhandled character at start of '\0b'", 36)},
	};
	for(const Case& c : cases)
	{
		try
		{
			o.obfuscate(c.src);
			ADD_FAILURE() << c.src;
		}
		catch(Tavrin::Exception& e)
		{
			EXPECT_EQ(c.message, e.what());
		}
	}
}

TEST(AuxUtils, TransmungifyRoundTrip)
{
	for(const std::string text : {"", "a", "ab", "abc", "abcd", "abcde", "The quick brown fox.", "\xff\x80 bytes"})
	{
		std::vector<unsigned int> words;
		Transmungify::encrypt(text, words);
		// Four bytes go into a word, rounded up: 5 characters need (5 + 3) / 4 = 2 words.
		EXPECT_EQ((text.size() + 3) / 4, words.size());
		// The old content shows that decrypt replaces its output and does not append to it.
		std::string back = "junk";
		Transmungify::decrypt(words, back, (int)text.size());
		EXPECT_EQ(text, back);
		// Short texts are left out; the empty one yields no words, so there would be no four bytes
		// to look at.
		if(text.size() >= 4)
		{
			EXPECT_EQ(std::string::npos, std::string((const char*)words.data(), 4).find(text.substr(0, 4)));
		}
	}
	std::vector<unsigned int> words;
	Transmungify::encrypt("abcdef", words);
	std::string cut;
	Transmungify::decrypt(words.data(), cut, 3);
	EXPECT_EQ("abc", cut);
	Transmungify::decrypt(words, cut, 1000); // longer than the words: only what they hold
	// Six characters occupy two words, and the two spare bytes repeat the start of the text. A
	// caller must therefore pass the real length to get the text back.
	EXPECT_EQ("abcdefab", cut);
}
