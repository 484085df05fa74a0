/*
 * Streams small XML meshes through the two inline mesh parsers and checks the handler calls they
 * make. Run1 drives TavrinModelParser and Run2 drives TavrinModelParser2; both parse the text,
 * stream it into a RecordingHandler and keep the error text, all in the constructor. Tests then
 * compare the handler's log, whose order matters, or the exact error. Two checks stream into a
 * real RayMesh instead, because there the handler itself has to refuse the data.
 */
#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/SceneLoaderExcep.h"
#include "scene/TavrinModelParser.h"
#include "scene/TavrinModelParser2.h"
#include "scene/TavrinModelParser2Excep.h"
#include "scene/TavrinModelParserExcep.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"

using scene_test::Doc;
using scene_test::RecordingHandler;

namespace
{

// If the parser throws, h still holds the calls made up to that point, so a test can see how far
// the stream got. The three exception types cover the parser, the XML helpers and the handler.
struct Run1
{
	explicit Run1(const std::string& xml, float scale = 1.0f)
	    : doc(xml)
	{
		error = scene_test::errorOf<TavrinModelParserExcep, SceneLoaderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { TavrinModelParser().streamModel(doc.root(), h, scale); });
	}
	Doc doc;
	RecordingHandler h;
	std::string error;
};

// The same as Run1 for the compact form, with that parser's own exception type.
struct Run2
{
	explicit Run2(const std::string& xml, float scale = 1.0f)
	    : doc(xml)
	{
		error = scene_test::errorOf<TavrinModelParser2Excep, SceneLoaderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { TavrinModelParser2().streamModel(doc.root(), h, scale); });
	}
	Doc doc;
	RecordingHandler h;
	std::string error;
};

} // namespace

TEST(InlineMesh, EmbeddedFormStreamsInOrder)
{
	// The input is out of order on purpose: the exposed set stands between triangle sets but must
	// be streamed first, before the vertices. It also holds things the parser lets pass: an
	// unknown vertex attribute, and text after the three indices of a tri.
	Run1 r("<embedded><vertex pos=\"1 2 3\" uv1=\"0.5 0.25\" colour=\"ignored\"/>"
	       "<vertex pos=\"4 5 6\" normal=\"0 0 1\" uv0=\"1 1\"/>"
	       "<vertex pos=\"7 8 9\"/>"
	       "<triangle_set><material_name>red</material_name><tri>0 1 2</tri><tri> 2 1 0 extra</tri></triangle_set>"
	       "<expose_uv_set><index>1</index><name>bump</name></expose_uv_set>"
	       "<triangle_set><material_name>blue</material_name></triangle_set>"
	       "<triangle_set><material_name>red</material_name><tri>0 0 1</tri></triangle_set></embedded>",
	       2.0f);
	ASSERT_EQ(r.error, "<no error>");
	// Scale 2 doubles positions but leaves the normal alone. The highest UV attribute is uv1, so
	// each vertex gets two pairs, with (0, 0) where one is absent. The second red set adds no
	// material and reuses index 0; blue is announced although it has no triangles. UV indices
	// repeat the vertex indices.
	EXPECT_EQ(r.h.log, (std::vector<std::string>{"expose bump 1", "sets 2", "uvs 0,0 0.5,0.25", "v 2 4 6",
	                                             "uvs 1,1 0,0", "v 8 10 12 n 0 0 1", "uvs 0,0 0,0", "v 14 16 18",
	                                             "mat red", "tri 0 1 2 / 0 1 2 / 0", "tri 2 1 0 / 2 1 0 / 0",
	                                             "mat blue", "tri 0 0 1 / 0 0 1 / 0", "end"}));

	// Without UV attributes the handler still gets a UV call for the vertex, with an empty tuple.
	Run1 plain("<embedded><vertex pos=\"0 0 0\"/></embedded>");
	EXPECT_EQ(plain.h.log, (std::vector<std::string>{"sets 0", "uvs", "v 0 0 0", "end"}));
}

TEST(InlineMesh, EmbeddedFormErrors)
{
	struct Case
	{
		const char* xml;
		std::string expected;
	};
	// Texts are compared in full, so rewording a parser message means changing it here too. The
	// triangle set without a material_name holds a valid tri, so it can fail only on the name.
	const Case cases[] = {
	    {"<embedded><vertex normal=\"0 0 1\"/></embedded>", "Vertex element was missing 'pos' attribute."},
	    {"<embedded><vertex pos=\"1 2\"/></embedded>", "Syntax error while parsing real 3-vector from '1 2'"},
	    {"<embedded><vertex pos=\"1 2 3\" uv0=\"1\"/></embedded>", "syntax error while parsing Vec2"},
	    {"<embedded><triangle_set><material_name>m</material_name><tri>0 1</tri></triangle_set></embedded>",
	     "syntax error while parsing 'tri' element."},
	    {"<embedded><triangle_set><material_name>m</material_name><tri/></triangle_set></embedded>",
	     "Found 'tri' element with no text child."},
	    {"<embedded><triangle_set><tri>0 1 2</tri></triangle_set></embedded>",
	     "TinyXmlWrapper: could not find element 'material_name' in element 'triangle_set' (around line 1)"},
	    {"<embedded><expose_uv_set><name>a</name></expose_uv_set></embedded>",
	     "TinyXmlWrapper: could not find element 'index' in element 'expose_uv_set' (around line 1)"},
	};
	for(const Case& c : cases)
	{
		Run1 r(c.xml);
		EXPECT_EQ(r.error, c.expected) << c.xml;
		// A failed parse must not reach endOfModel, or the handler would finish a partial mesh.
		EXPECT_TRUE(r.h.linesWith("end").empty());
	}

	// An exposed set beyond the vertices' UV sets fails in the handler at the end.
	RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
	// The vertex carries uv0 and uv1 at most, so index 2 is one past the last set.
	Doc d("<embedded><expose_uv_set><index>2</index><name>a</name></expose_uv_set><vertex pos=\"0 0 0\" uv1=\"0 0\"/>"
	      "</embedded>");
	EXPECT_EQ(scene_test::errorOf<ModelLoadingStreamHandlerExcep>(
	              [&] { TavrinModelParser().streamModel(d.root(), mesh, 1.0f); }),
	          "UV set with index 2 was exposed, but the UV set data was not provided.");
}

TEST(InlineMesh, CompactFormStreamsInDocumentOrder)
{
	// Here UV tuples and vertices are separate lists, so two uvs elements serve three vertices and
	// a triangle names its UVs by their own indices. The expose_uv_set comes last and is streamed
	// last, unlike in the embedded form. Only the set count runs ahead of the document: uv1 gives
	// 2, announced before the first element is streamed.
	Run2 r("<embedded_2><used_material_name>glass</used_material_name><v p=\"1 2 3\"/><v p=\"0 0 0\" n=\"0 1 0\"/>"
	       "<uvs uv1=\"0.5 0.5\"/><uvs uv0=\"1 2\"/><v p=\"1 1 1\"/>"
	       "<t v=\"0 1 2\" m=\"0\"/><t v=\"2 1 0\" uv=\" 1 0 1 \" m=\"0\"/>"
	       "<expose_uv_set><index>0</index><name>albedo</name></expose_uv_set></embedded_2>",
	       0.5f);
	ASSERT_EQ(r.error, "<no error>");
	// Pairs never set are (0, 0); a set pair keeps its value into later tuples.
	EXPECT_EQ(r.h.log,
	          (std::vector<std::string>{"sets 2", "mat glass", "v 0.5 1 1.5", "v 0 0 0 n 0 1 0", "uvs 0,0 0.5,0.5",
	                                    "uvs 1,2 0.5,0.5", "v 0.5 0.5 0.5", "tri 0 1 2 / 0 0 0 / 0",
	                                    "tri 2 1 0 / 1 0 1 / 0", "expose albedo 0", "end"}));
}

TEST(InlineMesh, CompactFormErrors)
{
	struct Case
	{
		const char* xml;
		std::string expected;
	};
	// This form is strict where the embedded one is lenient: unknown attributes and surplus
	// indices are errors. Indices must fit 32 unsigned bits, so -2 and 4294967296, which is 2^32,
	// are refused rather than wrapped. In the last case <e> takes 3 characters and <expose_uv_set>
	// 15, which puts index at column 19. The root's own name is not checked, so <e> will do.
	const Case cases[] = {
	    {"<e><v pos=\"0 0 0\"/></e>", "Unexpected attribute 'pos' while parsing vertex."},
	    {"<e><v/></e>", "Vertex element was missing 'pos' attribute."},
	    {"<e><v n=\"0 0 1\"/></e>", "Vertex element was missing 'pos' attribute."},
	    {"<e><uvs uv0=\"0 0\" w=\"1\"/></e>", "Unexpected attribute 'w' while parsing vertex."},
	    {"<e><t v=\"0 1 2\" m=\"0\" x=\"1\"/></e>", "Unexpected element 'x' while parsing triangle."},
	    {"<e><t/></e>", "Triangle element was missing 'v' attribute."},
	    {"<e><t m=\"0\"/></e>", "Triangle element was missing 'v' attribute."},
	    {"<e><t v=\"0 1 2\"/></e>", "Triangle element was missing 'm' attribute."},
	    {"<e><t v=\"0 1\" m=\"0\"/></e>", "syntax error while parsing vertex indices"},
	    {"<e><t v=\"0 1 -2\" m=\"0\"/></e>", "syntax error while parsing vertex indices"},
	    {"<e><t v=\"0 1 4294967296\" m=\"0\"/></e>", "syntax error while parsing vertex indices"},
	    {"<e><t v=\"0 1 2\" uv=\"0 1 2 3\" m=\"0\"/></e>", "syntax error while parsing uv indices"},
	    {"<e><t v=\"0 1 2\" m=\"1 2\"/></e>", "syntax error while parsing material index ('m')"},
	    {"<e><tri v=\"0 1 2\" m=\"0\"/></e>", "Unexpected element 'tri'."},
	    {"<e><v p=\"0 0 x\"/></e>", "Syntax error while parsing real 3-vector from '0 0 x'"},
	    {"<e><expose_uv_set><index>x</index><name>a</name></expose_uv_set></e>",
	     "TinyXmlWrapper: Failed to parse integer from 'x'  (In element 'index', around line 1, column 19)"},
	};
	for(const Case& c : cases)
	{
		Run2 r(c.xml);
		EXPECT_EQ(r.error, c.expected) << c.xml;
		EXPECT_TRUE(r.h.linesWith("end").empty());
	}

	// Indices are checked by the handler as triangles arrive: a later vertex does not count yet.
	RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
	// Material 0 and vertices 0 and 1 exist when the triangle arrives, so index 2 is the only
	// thing wrong with it; the vertex that would make it valid follows.
	Doc d("<e><used_material_name>a</used_material_name><v p=\"0 0 0\"/><v p=\"1 0 0\"/><t v=\"0 1 2\" m=\"0\"/>"
	      "<v p=\"0 1 0\"/></e>");
	EXPECT_EQ(scene_test::errorOf<ModelLoadingStreamHandlerExcep>(
	              [&] { TavrinModelParser2().streamModel(d.root(), mesh, 1.0f); }),
	          "Triangle vertex index is out of bounds.  (vertex index=2)");
}
