#pragma once

#include <cstdio>
#include <string>
#include <tinyxml.h>

// The exception of TavrinXMLDoc: one message string.
class TavrinXMLDocExcep
{
public:
	explicit TavrinXMLDocExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// A TinyXML document loaded from a file path. The constructor loads the file (throwing TavrinXMLDocExcep with
// the path, and the line and column of a syntax error; a document whose elements nest more than 1000 levels
// deep is refused before it is parsed, since the parser recurses per level); saveDoc replaces a file in one step, so
// that a failed save leaves the previous file as it was.
class TavrinXMLDoc
{
public:
	explicit TavrinXMLDoc(const std::string& path);
	~TavrinXMLDoc();

	TavrinXMLDoc(const TavrinXMLDoc&) = delete;
	TavrinXMLDoc& operator=(const TavrinXMLDoc&) = delete;

	// Writes the document to a temporary file beside path, then moves it over path.
	void saveDoc(const std::string& path);

	// The first top-level element with this name.
	TiXmlElement* getRootElement(const std::string& name);

private:
	FILE* file;

public:
	TiXmlDocument doc;

private:
	std::string path;
};
