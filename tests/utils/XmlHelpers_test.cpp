#include "tests/utils/BoundedChild.h"
#include "tests/utils/ScratchFolder.h"
#include "utils/StopQuery.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/TinyXmlWrapper.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace
{

// Parses text into doc and returns its root element.
TiXmlElement& parseRoot(TiXmlDocument& doc, const std::string& text)
{
	doc.Parse(text.c_str());
	EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
	return *doc.RootElement();
}

template <class T>
std::string readError(const std::string& xml)
{
	TiXmlDocument doc;
	T value;
	try
	{
		TinyXmlWrapper::readTextChild(parseRoot(doc, xml), "v", value);
	}
	catch(TinyXMLWrapperExcep& e)
	{
		return e.what();
	}
	return "no error";
}

} // namespace

// Each test gets its own folder.
class XmlHelpers : public ::testing::Test
{
protected:
	ScratchFolder dir;
	std::string path = dir.file("scene.xml");
};

TEST_F(XmlHelpers, TypedReadersAcceptANumberInWhiteSpace)
{
	TiXmlDocument doc;
	TiXmlElement& root = parseRoot(doc, "<r><i>\n 800\n</i><f> 1.5 </f><d>2.5e-1</d><n>-7</n></r>");
	int i = 0;
	float f = 0;
	double d = 0;
	TinyXmlWrapper::readTextChild(root, "i", i);
	TinyXmlWrapper::readTextChild(root, "f", f);
	TinyXmlWrapper::readTextChild(root, "d", d);
	EXPECT_EQ(800, i);
	EXPECT_EQ(1.5f, f);
	EXPECT_EQ(0.25, d);
	TinyXmlWrapper::readTextChild(root, "n", i);
	EXPECT_EQ(-7, i);
}

TEST_F(XmlHelpers, TypedReaderErrorsQuoteTheText)
{
	EXPECT_EQ("Parse error while parsing integer from '800px'", readError<int>("<r><v>800px</v></r>"));
	EXPECT_EQ("Failed to parse integer from ''", readError<int>("<r><v></v></r>"));
	EXPECT_EQ("Failed to parse float from 'abc'", readError<float>("<r><v>abc</v></r>"));
	EXPECT_EQ("Parse error while parsing float from '1.5 2'", readError<float>("<r><v>1.5 2</v></r>"));
	EXPECT_EQ("Failed to parse double from 'x'", readError<double>("<r><v>x</v></r>"));
	EXPECT_EQ("Parse error while parsing double from '1e3q'", readError<double>("<r><v>1e3q</v></r>"));
}

TEST_F(XmlHelpers, TextChildJoinsTextAroundMarkup)
{
	TiXmlDocument doc;
	TiXmlElement& root = parseRoot(doc, "<r><s>ab<!-- c -->cd<b>xx</b>ef</s><e/></r>");
	EXPECT_EQ("abcdef", TinyXmlWrapper::textChild(root, "s"));
	EXPECT_EQ("", TinyXmlWrapper::textChild(root, "e"));
	TiXmlDocument doc2;
	EXPECT_EQ("ab", TinyXmlWrapper::readCombinedChildText(parseRoot(doc2, "<r>a<x>q</x>b</r>")));
}

TEST_F(XmlHelpers, MissingChildNamesElementAndLine)
{
	std::string xml = "<scene>";
	for(int i = 0; i < 10; ++i)
		xml += "\n";
	xml += "\n<camera>\n<width>800</width>\n</camera></scene>";
	TiXmlDocument doc;
	TiXmlElement* camera = parseRoot(doc, xml).FirstChildElement("camera");
	ASSERT_TRUE(camera);
	ASSERT_EQ(12, camera->Row());
	int h = 0;
	try
	{
		TinyXmlWrapper::readTextChild(*camera, "height", h);
		FAIL();
	}
	catch(TinyXMLWrapperExcep& e)
	{
		EXPECT_EQ("could not find element 'height' in element 'camera' (around line 12)", e.what());
	}
}

TEST_F(XmlHelpers, ReadAttr)
{
	TiXmlDocument doc;
	TiXmlElement& root = parseRoot(doc, "<r a=\"1\">t</r>");
	EXPECT_EQ("1", TinyXmlWrapper::readAttr(root, "a"));
	try
	{
		TinyXmlWrapper::readAttr(root, "b");
		FAIL();
	}
	catch(TinyXMLWrapperExcep& e)
	{
		EXPECT_EQ("Attribute 'b' not found.", e.what());
	}
	try
	{
		TinyXmlWrapper::readAttr(*root.FirstChild(), "a");
		FAIL();
	}
	catch(TinyXMLWrapperExcep& e)
	{
		EXPECT_EQ("Node was not an element.", e.what());
	}
}

TEST_F(XmlHelpers, StoreAndSetChild)
{
	TiXmlDocument doc;
	TiXmlElement& root = parseRoot(doc, "<r><x>1</x><y>2</y><x>3</x></r>");
	TinyXmlWrapper::setChild(root, "x", "new");
	TinyXmlWrapper::storeTextChild(root, "u", 4000000000u);
	TinyXmlWrapper::storeTextChild(root, "i", -5);

	TiXmlPrinter printer;
	printer.SetStreamPrinting();
	root.Accept(&printer);
	EXPECT_EQ("<r><y>2</y><x>3</x><x>new</x><u>4000000000</u><i>-5</i></r>", printer.Str());
}

TEST_F(XmlHelpers, LoadsAndFindsTheRoot)
{
	ScratchFolder::write(path, "<?xml version=\"1.0\"?>\n<scene><inner/></scene>\n");
	TavrinXMLDoc doc(path);
	EXPECT_EQ(std::string("scene"), doc.getRootElement("scene")->Value());
	try
	{
		doc.getRootElement("inner");
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("Could not find root 'inner' element in file '" + path + "'.", e.what());
	}
}

TEST_F(XmlHelpers, LoadErrorsNamePathLineAndColumn)
{
	try
	{
		TavrinXMLDoc doc(dir.file("missing.xml"));
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("Failed to open file '" + dir.file("missing.xml") + "'.", e.what());
	}
	try
	{
		TavrinXMLDoc doc(dir.path); // a folder opens with fopen but is no document
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("Failed to open file '" + dir.path + "'.", e.what());
	}

	ScratchFolder::write(path, "<scene>\n  <a>\n    <b/>\n</scene>\n");
	try
	{
		TavrinXMLDoc doc(path);
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("failed to load XML doc from path '" + path + "': Error reading end tag.  (Line 4, column 1.)",
		          e.what());
	}
}

// A file is read whole only after its start looks like XML and its size is within the limit.
TEST_F(XmlHelpers, FilesThatAreNoXmlOrTooLargeAreRefusedBeforeBeingRead)
{
	const auto error = [](const std::string& p) -> std::string
	{
		try
		{
			TavrinXMLDoc doc(p);
		}
		catch(TavrinXMLDocExcep& e)
		{
			return e.what();
		}
		return "";
	};
	ScratchFolder::write(path, "\xEF\xBB\xBF \r\n\t<scene/>");
	EXPECT_EQ(error(path), "");
	ScratchFolder::write(path, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
	EXPECT_EQ(error(path),
	          "failed to load XML doc from path '" + path + "': it is not an XML file (it does not begin with '<').");
	ScratchFolder::write(path, "<scene>");
	std::filesystem::resize_file(path, (256u << 20) + 1);
	EXPECT_EQ(error(path), "failed to load XML doc from path '" + path +
	                           "': the file is larger than the limit of 256 MiB (268435457 bytes).");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

// A document whose tree does not fit in memory: the failure names the file instead of escaping as an
// allocation failure. In a child whose address space may grow by 256 MB (not under AddressSanitizer, which
// reserves a large range).
TEST_F(XmlHelpers, OutOfMemoryWhileLoadingNamesTheFile)
{
	if(under_asan)
		GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
	std::string text = "<scene>";
	for(int i = 0; i < 8000000; ++i)
		text += "<a/>";
	ScratchFolder::write(path, text + "</scene>");
	text.clear();
	text.shrink_to_fit();
	const std::string result = runInBoundedChild(
	    [&]() -> std::string
	    {
		    limitAddressSpaceGrowth((rlim_t)256 << 20);
		    try
		    {
			    TavrinXMLDoc doc(path);
		    }
		    catch(const TavrinXMLDocExcep& e)
		    {
			    return e.what();
		    }
		    catch(const std::bad_alloc&)
		    {
			    return "std::bad_alloc";
		    }
		    return "loaded";
	    },
	    300);
	EXPECT_EQ(result, "failed to load XML doc from path '" + path + "': out of memory reading the file.");
}

// Elements nested depth levels deep, <scene> and the innermost empty <e/> included, with markup that must
// not count: comments, CDATA, a processing instruction and attributes holding '<' and '/>'.
std::string nestedDocument(int depth)
{
	std::string s = "<?xml version=\"1.0\"?>\n<!-- <a><a> -->\n<scene>";
	for(int i = 2; i < depth; ++i)
		s += "<a k=\"<b/>\" q='>'><e/><![CDATA[<c><c>]]><?pi <d> ?>\n";
	for(int i = 2; i < depth; ++i)
		s += "</a>";
	return s + "</scene>\n";
}

TEST_F(XmlHelpers, ExcessiveNestingIsRefusedBeforeParsing)
{
	ScratchFolder::write(path, nestedDocument(1000));
	EXPECT_NO_THROW(TavrinXMLDoc doc(path));

	// Refused where the element that goes too deep opens: the <e/> after the start tag on line 1001.
	ScratchFolder::write(path, nestedDocument(1001));
	try
	{
		TavrinXMLDoc doc(path);
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("failed to load XML doc from path '" + path +
		              "': elements are nested more than 1000 levels deep.  (Line 1001, column 19.)",
		          e.what());
	}
}

// TinyXML compares each attribute with all the element's earlier ones: 140,000 attributes parsed for minutes.
// An element may hold 32; the 33rd is refused before parsing, at the element's start. '=' in a value, or in a
// comment or in text, is no attribute.
TEST_F(XmlHelpers, ElementsOfManyAttributesAreRefusedBeforeParsing)
{
	const auto element = [](int attributes)
	{
		std::string e = "<v";
		for(int i = 0; i < attributes; ++i)
			e += " a" + std::to_string(i) + "=\"x=y\"";
		return e + "/>";
	};
	ScratchFolder::write(path, "<scene><!-- a=b c=d -->\n  " + element(32) + "<t>a=b</t></scene>");
	EXPECT_NO_THROW(TavrinXMLDoc doc(path));
	ScratchFolder::write(path, "<scene>\n  " + element(33) + "</scene>");
	try
	{
		TavrinXMLDoc doc(path);
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("failed to load XML doc from path '" + path +
		              "': an element has more than 32 attributes.  (Line 2, column 3.)",
		          e.what());
	}
}

// The parser makes each run of white space in text one blank, which ended a shading-language comment only at the
// end of the program. Line ends in the text of a "shader" element stay; every other text reads as before, and
// elements keep their lines.
TEST_F(XmlHelpers, ShaderTextKeepsItsLineEnds)
{
	ScratchFolder::write(path, "<scene>\r\n"
	                           "  <shader>a # c\n"
	                           "b</shader>\n"
	                           "  <name>\n   x \n y\n  </name>\n"
	                           "  <shader><shader>p\n\tq</shader><flag>\ntrue\n</flag></shader>\n"
	                           "  <shader><![CDATA[r\ns]]></shader>\n"
	                           "  <after/>\n"
	                           "</scene>\n");
	TavrinXMLDoc doc(path);
	const TiXmlElement& root = *doc.getRootElement("scene");
	const TiXmlElement* shader = root.FirstChildElement("shader");
	ASSERT_TRUE(shader);
	EXPECT_EQ("a # c\n b", TinyXmlWrapper::readCombinedChildText(*shader));
	EXPECT_EQ("x y", TinyXmlWrapper::textChild(root, "name"));
	const TiXmlElement* outer = shader->NextSiblingElement("shader");
	ASSERT_TRUE(outer);
	EXPECT_EQ("p\n q", TinyXmlWrapper::textChild(*outer, "shader"));
	EXPECT_EQ("true", TinyXmlWrapper::textChild(*outer, "flag"));
	const TiXmlElement* cdata = outer->NextSiblingElement("shader");
	ASSERT_TRUE(cdata);
	EXPECT_EQ("r\ns", TinyXmlWrapper::readCombinedChildText(*cdata));
	EXPECT_EQ(14, root.FirstChildElement("after")->Row());

	// A syntax error after a program of several lines is reported on its own line.
	ScratchFolder::write(path, "<scene>\n<shader>a\nb\nc</shader>\n<x></y>\n</scene>\n");
	try
	{
		TavrinXMLDoc bad(path);
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("failed to load XML doc from path '" + path + "': Error reading end tag.  (Line 5, column 4.)",
		          e.what());
	}
}

namespace
{

// Says stop from its (after + 1)th question on.
class StopAfter final : public StopQuery
{
public:
	explicit StopAfter(int after_)
	    : after(after_)
	{
	}
	bool stopRequested() const override { return ++asked > after; }

private:
	int after;
	mutable int asked = 0;
};

} // namespace

// A stop ends the load while the text is checked, and while it is parsed: a parse of tens of megabytes takes
// TinyXML seconds, and the document below would fail at its end if the parse finished.
TEST_F(XmlHelpers, StopEndsTheLoadWhileTheDocumentIsCheckedOrParsedOnItsThread)
{
	std::string text = "<scene>";
	const std::string element = "<a>" + std::string(1000, 'x') + "</a>\n";
	while(text.size() < ((size_t)48 << 20))
		text += element;
	ScratchFolder::write(path, text + "<unclosed>");
	// The check of the text asks once a mebibyte: stopped there, and stopped by the parse's first question after.
	for(const int after : {0, 48 + 2})
	{
		const StopAfter stop(after);
		EXPECT_THROW(TavrinXMLDoc doc(path, &stop), StopRequested) << after;
	}
	// Without a stop the document loads, or fails, as it stands.
	const StopAfter never(1 << 30);
	EXPECT_THROW(TavrinXMLDoc doc(path, &never), TavrinXMLDocExcep);
}

// Markup the check of the text once took for a comment, a CDATA section or a tag, while TinyXML read it as
// elements: 100,000 levels hidden so overflowed TinyXML's stack. The check reads each construct where TinyXML
// does (a processing instruction ends at its first '>', a comment's end is looked for after its opening, a '<'
// that starts no element ends at its first '>', and a UTF-8 sequence cut short takes no '<' with it).
TEST_F(XmlHelpers, MarkupHiddenFromTheCheckIsCountedAsTinyXmlReadsIt)
{
	std::string deep;
	for(int i = 0; i < 100000; ++i)
		deep += "<a>";
	const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
	// Refused, or (the cut sequence read as '?') loaded as the comment the check saw.
	const struct
	{
		const char* what;
		std::string text;
		bool refused;
	} cases[] = {
	    {"an instruction without \"?>\"", "<scene><?pi one> " + deep + "</scene>", true},
	    {"a comment opened as \"<!-->\"", "<scene><!--> <![CDATA[ --> " + deep + " ]]></scene>", true},
	    {"a quote after a '<' that starts no element", "<scene><1 \"> " + deep + " \"></scene>", true},
	    {"a UTF-8 sequence cut short before a comment", declaration + "<scene>\xc4<!-- " + deep + " --></scene>",
	     false},
	};
	for(const auto& c : cases)
	{
		ScratchFolder::write(path, c.text);
		const std::string result = runInBoundedChild(
		    [&]() -> std::string
		    {
			    try
			    {
				    TavrinXMLDoc doc(path);
			    }
			    catch(const TavrinXMLDocExcep& e)
			    {
				    return e.what();
			    }
			    return "loaded";
		    },
		    300);
		if(c.refused)
		{
			EXPECT_EQ(result.rfind("failed to load XML doc from path '" + path +
			                           "': elements are nested more than 1000 levels deep.  (Line 1, column ",
			                       0),
			          0u)
			    << c.what << ": " << result;
		}
		else
		{
			EXPECT_EQ(result, "loaded") << c.what;
		}
	}
}

TEST_F(XmlHelpers, SaveReplacesTheFileAndLeavesNoTemporary)
{
	ScratchFolder::write(path, "<scene><a>1</a></scene>");
	std::filesystem::permissions(path, std::filesystem::perms(0640));
	{
		TavrinXMLDoc doc(path);
		TinyXmlWrapper::setChild(*doc.getRootElement("scene"), "a", "2");
		doc.saveDoc(path);
	}
	TavrinXMLDoc again(path);
	EXPECT_EQ("2", TinyXmlWrapper::textChild(*again.getRootElement("scene"), "a"));
	EXPECT_EQ(std::filesystem::perms(0640), std::filesystem::status(path).permissions() & std::filesystem::perms::mask);

	int entries = 0;
	for([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path))
		++entries;
	EXPECT_EQ(1, entries);
}

TEST_F(XmlHelpers, SaveThroughALinkKeepsTheLink)
{
	ScratchFolder::write(path, "<scene/>");
	const std::string link = dir.file("link.xml");
	std::filesystem::create_symlink(path, link);
	{
		TavrinXMLDoc doc(link);
		TinyXmlWrapper::storeTextChild(*doc.getRootElement("scene"), "a", "v");
		doc.saveDoc(link);
	}
	EXPECT_TRUE(std::filesystem::is_symlink(link));
	EXPECT_NE(std::string::npos, ScratchFolder::read(path).find("<a>v</a>"));
}

TEST_F(XmlHelpers, FailedSaveLeavesTheOldFileUnchanged)
{
	const std::string old_contents = "<scene><keep>this</keep></scene>\n";
	ScratchFolder::write(path, old_contents);
	TavrinXMLDoc doc(path);
	TiXmlElement* root = doc.getRootElement("scene");
	for(int i = 0; i < 2000; ++i)
		TinyXmlWrapper::storeTextChild(*root, "filler", "some text to make the document large");

	// A file-size limit makes the writes fail part-way, as a full disk does.
	rlimit old_limit;
	ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
	rlimit small = old_limit;
	small.rlim_cur = 4096;
	auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
	std::string message;
	try
	{
		doc.saveDoc(path);
	}
	catch(TavrinXMLDocExcep& e)
	{
		message = e.what();
	}
	setrlimit(RLIMIT_FSIZE, &old_limit);
	std::signal(SIGXFSZ, old_handler);

	EXPECT_EQ(0u, message.find("Failed to save XML document to '" + path + "': ")) << message;
	EXPECT_EQ(old_contents, ScratchFolder::read(path));
	int entries = 0;
	for([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path))
		++entries;
	EXPECT_EQ(1, entries);
}

TEST_F(XmlHelpers, SaveIntoAMissingFolderFails)
{
	ScratchFolder::write(path, "<scene/>");
	TavrinXMLDoc doc(path);
	const std::string target = dir.file("no/such/dir/out.xml");
	try
	{
		doc.saveDoc(target);
		FAIL();
	}
	catch(TavrinXMLDocExcep& e)
	{
		EXPECT_EQ("Failed to open file '" + target + "' for writing.", e.what());
	}
}
