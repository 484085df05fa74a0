/*
 * Moves values between C++ types and the text of child elements. Reads go from findChild through
 * readCombinedChildText to a string, which the numeric overloads hand to parseWhole. Writes turn
 * the value into a string and append an element with one text node. A numeric output is assigned
 * after the whole text has parsed, so a failed read leaves it unchanged.
 */
#include "utils/TinyXmlWrapper.h"

#include "utils/Parser.h"
#include "utils/StringUtils.h"

namespace TinyXmlWrapper
{

namespace
{

const TiXmlElement& findChild(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement* child = node.FirstChildElement(name);
	if(!child)
		throw TinyXMLWrapperExcep("could not find element '" + name + "' in element '" + node.ValueStr() +
		                          "' (around line " + intToString(node.Row()) + ")");
	return *child;
}

// Parses the whole of text as one number with parse, allowing white space around it.
template <class T, class ParseFunc>
T parseWhole(const std::string& text, const char* type_word, ParseFunc parse)
{
	// The parser works on the buffer of text, which must therefore outlive it.
	Parser parser(text.c_str(), (unsigned int)text.size());
	parser.parseWhiteSpace();
	T value;
	if(!parse(parser, value))
		throw TinyXMLWrapperExcep(std::string("Failed to parse ") + type_word + " from '" + text + "'");
	parser.parseWhiteSpace();
	// Rejects trailing characters: if parse takes the 12 of "12 x", the position after the blank
	// is 3 of 4, so this throws.
	if(parser.getCurrentPos() != parser.getTextSize())
		throw TinyXMLWrapperExcep(std::string("Parse error while parsing ") + type_word + " from '" + text + "'");
	return value;
}

} // namespace

void readTextChild(const TiXmlNode& node, const std::string& name, std::string& out)
{
	out = readCombinedChildText(findChild(node, name));
}

std::string textChild(const TiXmlNode& node, const std::string& name)
{
	std::string s;
	readTextChild(node, name, s);
	return s;
}

void readTextChild(const TiXmlNode& node, const std::string& name, float& out)
{
	out = parseWhole<float>(textChild(node, name), "float", [](Parser& p, float& v) { return p.parseFloat(v); });
}

void readTextChild(const TiXmlNode& node, const std::string& name, double& out)
{
	out = parseWhole<double>(textChild(node, name), "double", [](Parser& p, double& v) { return p.parseDouble(v); });
}

void readTextChild(const TiXmlNode& node, const std::string& name, int& out)
{
	out = parseWhole<int>(textChild(node, name), "integer", [](Parser& p, int& v) { return p.parseInt(v); });
}

std::string readCombinedChildText(const TiXmlNode& node)
{
	std::string s;
	// Visits direct children only and skips comments and elements: a<b>x</b>c gives "ac". A node
	// without text gives an empty string.
	for(const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling())
		if(child->ToText())
			s += child->ValueStr();
	return s;
}

std::string readAttr(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement* elem = node.ToElement();
	if(!elem)
		throw TinyXMLWrapperExcep("Node was not an element.");
	// A null pointer means the attribute is absent; one that is present but empty returns an empty
	// string.
	const std::string* value = elem->Attribute(name);
	if(!value)
		throw TinyXMLWrapperExcep("Attribute '" + name + "' not found.");
	return *value;
}

void storeTextChild(TiXmlNode& node, const std::string& name, const std::string& value)
{
	// InsertEndChild stores a copy and returns it, so the text must be added to the returned node,
	// not to the temporary.
	TiXmlNode* elem = node.InsertEndChild(TiXmlElement(name));
	if(!elem)
		throw TinyXMLWrapperExcep("could not create element '" + name + "'.");
	if(!elem->InsertEndChild(TiXmlText(value)))
		throw TinyXMLWrapperExcep("could not create text element '" + value + "'.");
}

void storeTextChild(TiXmlNode& node, const std::string& name, unsigned int value)
{
	storeTextChild(node, name, toString(value));
}

void storeTextChild(TiXmlNode& node, const std::string& name, int value)
{
	storeTextChild(node, name, intToString(value));
}

void setChild(TiXmlNode& node, const std::string& name, const std::string& value)
{
	// RemoveChild deletes the old node, so pointers to it become invalid. Later children of the
	// same name stay, and the new element goes last, not into the old place.
	if(TiXmlNode* old = node.FirstChild(name))
		node.RemoveChild(old);
	storeTextChild(node, name, value);
}

} // namespace TinyXmlWrapper
