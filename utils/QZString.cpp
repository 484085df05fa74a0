/*
 * Every constructor and the assignment take their characters through copyOf, so each object owns a
 * separate array and str is not null.
 */
#include "utils/QZString.h"

#include <cstring>

namespace
{

char* copyOf(const char* s)
{
	const size_t n = std::strlen(s);
	char* c = new char[n + 1];
	// The extra byte carries the terminating zero along.
	std::memcpy(c, s, n + 1);
	return c;
}

} // namespace

QZString::QZString()
    : str(copyOf(""))
{
}

QZString::QZString(const char* s)
    : str(copyOf(s))
{
}

QZString::QZString(const QZString& other)
    : str(copyOf(other.str))
{
}

QZString::~QZString()
{
	delete[] str;
}

QZString& QZString::operator=(const QZString& other)
{
	if(this != &other)
	{
		// Copying before the delete keeps the old text intact if new throws.
		char* c = copyOf(other.str);
		delete[] str;
		str = c;
	}
	return *this;
}

size_t QZString::size() const
{
	return std::strlen(str);
}

bool QZString::operator==(const char* s) const
{
	return std::strcmp(str, s) == 0;
}

bool QZString::operator==(const QZString& other) const
{
	const size_t n = size();
	return n == other.size() && std::memcmp(str, other.str, n) == 0;
}
