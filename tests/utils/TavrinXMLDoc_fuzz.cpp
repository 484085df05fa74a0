// libFuzzer target for loading XML documents (not part of the g++ build): the check of the text before TinyXML
// (nesting, attributes per element, the line ends of shader text) and the parse behind it. A document either
// fails with TavrinXMLDocExcep or loads within the bounds the check promises: no element deeper than 1000 levels
// or of more than 32 attributes. Build and run with clang from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -DTIXML_USE_STL
//     tests/utils/TavrinXMLDoc_fuzz.cpp utils/{TavrinXMLDoc,XmlTextScan,FileUtils,StringUtils}.cpp -ltinyxml
//     -o xml_fuzz
//   mkdir -p /tmp/xml_corpus && ./xml_fuzz -max_total_time=120 -rss_limit_mb=1024 -max_len=65536
//     /tmp/xml_corpus tests/utils/fuzz_seeds/xml
#include "tests/FuzzInputFile.h"
#include "utils/TavrinXMLDoc.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Whether node and everything below it keep the check's bounds, node at the given depth.
bool withinBounds(const TiXmlNode& node, int depth)
{
	if(const TiXmlElement* e = node.ToElement())
	{
		if(depth > 1000)
			return false;
		int attributes = 0;
		for(const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
			++attributes;
		if(attributes > 32)
			return false;
	}
	for(const TiXmlNode* c = node.FirstChild(); c; c = c->NextSibling())
		if(!withinBounds(*c, node.ToElement() ? depth + 1 : depth))
			return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const FuzzInputFile file("xml");
	if(!file.write(data, size))
		return 0;
	try
	{
		TavrinXMLDoc doc(file.path);
		if(!withinBounds(doc.doc, 1))
			__builtin_trap();
	}
	catch(const TavrinXMLDocExcep&)
	{
	}
	return 0;
}
