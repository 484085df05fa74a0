#include "utils/URL.h"

#include <gtest/gtest.h>

TEST(Url, ParsesHostAndFile)
{
	struct Case
	{
		const char* text;
		const char* host;
		const char* file;
	};
	// With only one slash, "http:/x" has no protocol prefix to drop, so "http:" is taken as the
	// host.
	const Case cases[] = {
	    {"http://www.example.com/a/b/c.png", "www.example.com", "/a/b/c.png"},
	    {"host:8080\\dir\\f.txt", "host:8080", "\\dir\\f.txt"},
	    {"justahost", "justahost", "/"},
	    {"", "", "/"},
	    {"http://", "", "/"},
	    {"http:/x", "http:", "/x"},
	    {"/rooted", "", "/rooted"},
	};
	for(const Case& c : cases)
	{
		const URL u(c.text);
		EXPECT_EQ(c.host, u.getHost()) << c.text;
		EXPECT_EQ(c.file, u.getFile()) << c.text;
	}
}

TEST(Url, PathOperations)
{
	const URL u("http://www.example.com/a/b/c.png");
	EXPECT_EQ("c.png", u.getNoDirFilename());
	EXPECT_EQ("/a/b/", u.getDir().getFile());
	EXPECT_EQ("www.example.com", u.getDir().getHost());
	EXPECT_EQ("/a/", u.getOneDirUp().getFile());
	// Going up from "/a/b/c.png" gives "/a/", then "/"; the next line shows that the root is not
	// left.
	EXPECT_EQ("/", u.getOneDirUp().getOneDirUp().getFile());
	EXPECT_EQ("/", URL("h/x.png").getOneDirUp().getFile());
	EXPECT_EQ("", URL("h/a/").getNoDirFilename());
	EXPECT_EQ("www.example.com/a/b/c.png", u.getURL());
	EXPECT_TRUE(u.hasAnyFileTypeExtension());
	// A dot in a folder name is enough, while one in the host does not count.
	EXPECT_TRUE(URL("h/a.d/f").hasAnyFileTypeExtension());
	EXPECT_FALSE(URL("h.com/a/f").hasAnyFileTypeExtension());
}

TEST(Url, HostAndFileConstructor)
{
	// A slash is put in front only if the file does not begin with one of either kind.
	EXPECT_EQ("/f.txt", URL("h", "f.txt").getFile());
	EXPECT_EQ("\\f.txt", URL("h", "\\f.txt").getFile());
	EXPECT_EQ("/", URL("h", "").getFile());
	EXPECT_EQ("h", URL("h", "").getHost());
}

TEST(Url, ComparisonAndStatics)
{
	EXPECT_TRUE(URL("a/b") == URL("a", "/b"));
	EXPECT_FALSE(URL("a/b") == URL("a/c"));
	EXPECT_TRUE(URL("a/b") < URL("a/c"));
	// With equal hosts the file decides the order.
	EXPECT_TRUE(URL("ab", "/") < URL("ab", "/c"));
	EXPECT_FALSE(URL("b/") < URL("a/"));

	EXPECT_EQ(-1, URL::getFirstSlashPos(""));
	EXPECT_EQ(-1, URL::getFirstSlashPos("abc"));
	// The backslash at index 2 comes before the slash at index 4.
	EXPECT_EQ(2, URL::getFirstSlashPos("ab\\c/"));
	EXPECT_TRUE(URL::beginsWithSlash("\\x"));
	EXPECT_FALSE(URL::beginsWithSlash(""));
	EXPECT_FALSE(URL::beginsWithSlash("x/"));
}
