#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

// Binary stream helpers: values are written as their raw bytes in the machine's order
// (little-endian on the target), with no padding. Writers test the stream with
// checkWrite; readers check nothing, callers validate what they read.
namespace StreamUtils
{

class StreamUtilsExcep
{
public:
	explicit StreamUtilsExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// Throws StreamUtilsExcep "Write to stream failed." when the stream's bad flag is set.
void checkWrite(const std::ostream& stream);

template <class T>
inline void writeBasic(std::ostream& stream, const T& x)
{
	static_assert(std::is_trivially_copyable_v<T>, "raw write of a non-trivial type");
	stream.write(reinterpret_cast<const char*>(&x), sizeof(T));
}

template <class T>
inline void readBasic(std::istream& stream, T& x)
{
	static_assert(std::is_trivially_copyable_v<T>, "raw read of a non-trivial type");
	stream.read(reinterpret_cast<char*>(&x), sizeof(T));
}

// num elements of a trivially copyable T, back to back.
template <class T>
inline void writeArray(std::ostream& stream, const T* data, size_t num)
{
	static_assert(std::is_trivially_copyable_v<T>, "raw write of a non-trivial type");
	if(num > 0)
		stream.write(reinterpret_cast<const char*>(data), (std::streamsize)(num * sizeof(T)));
}

template <class T>
inline void readArray(std::istream& stream, T* data, size_t num)
{
	static_assert(std::is_trivially_copyable_v<T>, "raw read of a non-trivial type");
	if(num > 0)
		stream.read(reinterpret_cast<char*>(data), (std::streamsize)(num * sizeof(T)));
}

} // namespace StreamUtils
