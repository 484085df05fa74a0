#pragma once

#include <string>
#include <tinyxml.h>

// The exception of TinyXmlWrapper: one message string.
class TinyXMLWrapperExcep
{
public:
	explicit TinyXMLWrapperExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// Readers and writers of the text children of TinyXML elements.
// Readers take the first child element with the given name; the typed readers accept a number surrounded by
// white space and nothing else. Every failure throws TinyXMLWrapperExcep naming the element and its line.
namespace TinyXmlWrapper
{

// out = the joined direct text children of the first child element of node named name.
void readTextChild(const TiXmlNode& node, const std::string& name, std::string& out);
std::string textChild(const TiXmlNode& node, const std::string& name);

void readTextChild(const TiXmlNode& node, const std::string& name, float& out);
void readTextChild(const TiXmlNode& node, const std::string& name, double& out);
void readTextChild(const TiXmlNode& node, const std::string& name, int& out);

// The values of node's direct text children joined in document order.
std::string readCombinedChildText(const TiXmlNode& node);

// The value of the attribute name of the element node.
std::string readAttr(const TiXmlNode& node, const std::string& name);

// Appends a new last child element name holding one text node with value.
void storeTextChild(TiXmlNode& node, const std::string& name, const std::string& value);
void storeTextChild(TiXmlNode& node, const std::string& name, unsigned int value);
void storeTextChild(TiXmlNode& node, const std::string& name, int value);

// Removes the first child node named name (when there is one), then appends a new one holding value.
void setChild(TiXmlNode& node, const std::string& name, const std::string& value);

} // namespace TinyXmlWrapper
