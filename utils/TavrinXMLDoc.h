#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <tinyxml.h>

class StopQuery;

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
// the path, and the line and column of a syntax error). The text is checked whole before it is parsed: a
// document whose elements nest more than 1000 levels deep (the parser recurses per level) or an element with
// more than 32 attributes (the parser compares each attribute with all before it) is refused, as the parser
// itself reads the text (XmlTextScan; in text read as UTF-8, a byte starting a sequence that its continuation bytes
// do not complete is read as '?', since the parser would step over what follows it). Line ends in the
// text of a "shader" element (the innermost element holding the text) are kept, where the parser makes every
// other run of white space one blank: a shading-language comment ends at its line end. With a stop query, a
// stop asked for while the file is checked or parsed throws StopRequested within a fraction of a second; a
// parse under way then finishes on its own thread and is discarded. saveDoc replaces a file in one step, so
// that a failed save leaves the previous file as it was.
class TavrinXMLDoc
{
public:
	explicit TavrinXMLDoc(const std::string& path, const StopQuery* stop = nullptr);
	~TavrinXMLDoc();

	TavrinXMLDoc(const TavrinXMLDoc&) = delete;
	TavrinXMLDoc& operator=(const TavrinXMLDoc&) = delete;

	// Writes the document to a temporary file beside path, then moves it over path.
	void saveDoc(const std::string& path);

	// The first top-level element with this name.
	TiXmlElement* getRootElement(const std::string& name);

private:
	FILE* file;
	// The document's storage, which a parse abandoned on a stop keeps until it ends.
	std::shared_ptr<TiXmlDocument> storage;

public:
	TiXmlDocument& doc;

private:
	std::string path;
};
