/*
 * Gives a heap character array value semantics: copies are deep and comparison is by content.
 */
#pragma once

#include <cstddef>

// A minimal owned, NUL-terminated C string.
class QZString
{
public:
	QZString();
	QZString(const char* s);
	QZString(const QZString& other);
	~QZString();

	QZString& operator=(const QZString& other);

	size_t size() const;
	// The pointer is valid until this string is assigned to or destroyed.
	const char* c_str() const { return str; }

	bool operator==(const char* s) const;
	bool operator!=(const char* s) const { return !(*this == s); }
	bool operator==(const QZString& other) const;
	bool operator!=(const QZString& other) const { return !(*this == other); }

private:
	char* str;
};
