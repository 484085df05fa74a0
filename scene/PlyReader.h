#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reader of PLY files (ascii, binary_little_endian and binary_big_endian 1.0): the header with its elements,
// scalar and list properties (char, uchar, short, ushort, int, uint, float, double and the aliases int8 ...
// float64; comment and obj_info lines skipped), then the body, delivering the values of the properties that were
// given a callback number and reading past every other value. Reads from an open file it does not own, through
// its own buffer; all state is per object.
class PlyReader final
{
public:
	enum class Type : uint8_t
	{
		Int8,
		UInt8,
		Int16,
		UInt16,
		Int32,
		UInt32,
		Float32,
		Float64
	};

	struct Property
	{
		std::string name;
		bool is_list = false;
		Type count_type = Type::UInt8; // lists only
		Type value_type = Type::Float32;
		int callback = -1; // -1: read and ignored
	};

	struct Element
	{
		std::string name;
		uint64_t count = 0;
		std::vector<Property> properties;
	};

	explicit PlyReader(FILE* file);

	// False on any header error; the reader is then unusable.
	bool readHeader();
	const std::vector<Element>& getElements() const { return elements; }

	// Delivers the values of that property with the callback number; false when the file has no such property.
	bool setCallback(const std::string& element, const std::string& property, int callback);

	// Reads the whole body. For every value of a property with a callback: on_value(callback, value_index, value),
	// value_index -1 for a list's length and 0, 1, ... for its entries (0 for a scalar). on_value returns false to
	// stop. False when the body ends early or holds a malformed number.
	template <class OnValue>
	bool readBody(OnValue&& on_value);

private:
	enum class Format
	{
		Ascii,
		BinaryLittleEndian,
		BinaryBigEndian
	};

	bool fill();
	bool readByte(char& c);
	bool readLine(std::string& line);
	bool readBytes(unsigned char* dst, size_t n);
	bool readAsciiToken();
	bool readValue(Type type, double& out);

	FILE* file;
	std::vector<char> buffer;
	size_t buffer_pos = 0;
	size_t buffer_end = 0;
	char token[64];
	Format format = Format::Ascii;
	std::vector<Element> elements;
};

template <class OnValue>
bool PlyReader::readBody(OnValue&& on_value)
{
	for(const Element& e : elements)
	{
		if(e.properties.empty())
			continue; // instances without properties occupy no bytes
		for(uint64_t i = 0; i < e.count; ++i)
			for(const Property& prop : e.properties)
			{
				if(!prop.is_list)
				{
					double v;
					if(!readValue(prop.value_type, v))
						return false;
					if(prop.callback >= 0 && !on_value(prop.callback, 0, v))
						return false;
					continue;
				}
				double len;
				if(!readValue(prop.count_type, len) || !(len >= 0.0))
					return false;
				if(prop.callback >= 0 && !on_value(prop.callback, -1, len))
					return false;
				const uint64_t n = (uint64_t)len;
				for(uint64_t j = 0; j < n; ++j)
				{
					double v;
					if(!readValue(prop.value_type, v))
						return false;
					if(prop.callback >= 0 && !on_value(prop.callback, (int64_t)j, v))
						return false;
				}
			}
	}
	return true;
}
