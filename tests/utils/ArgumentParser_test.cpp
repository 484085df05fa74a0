/*
 * Runs the command-line parser on argument lists against one shared option syntax, then reads,
 * lists and edits the result. Parsing skips the program name, takes as many values after each
 * option as the syntax lists, and keeps one unnamed argument. Failures arrive as exceptions, which
 * the helpers turn into strings so that whole messages can be compared.
 */
#include "utils/ArgumentParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using Syntax = std::map<std::string, std::vector<ArgumentParser::ArgumentType>>;

// Maps each option to the types of the values that must follow it; an empty list makes it a flag.
// The map is built once and returned by reference, so it outlives every parser made from it.
const Syntax& renderSyntax()
{
	static const Syntax syntax = {
	    {"-t", {ArgumentParser::ArgumentType_int}},
	    {"-h", {ArgumentParser::ArgumentType_double}},
	    {"-o", {ArgumentParser::ArgumentType_string}},
	    {"-size", {ArgumentParser::ArgumentType_int, ArgumentParser::ArgumentType_int}},
	    {"-v", {}},
	    {"-inline", {ArgumentParser::ArgumentType_string}},
	};
	return syntax;
}

// Returns the parser's message, or a marker that matches no expected message when nothing is
// thrown. Exceptions of other types pass through.
std::string errorOf(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(const ArgumentParserExcep& e)
	{
		return e.what();
	}
	return "<no exception>";
}

std::string parseError(const std::vector<std::string>& args)
{
	return errorOf([&] { ArgumentParser p(args, renderSyntax()); });
}

} // namespace

TEST(ArgumentParser, ParsesTypedValues)
{
	const ArgumentParser p({"prog", "scene.tvs", "-t", "4", "-h", "2.5", "-o", "out.png", "-v"}, renderSyntax());
	EXPECT_EQ(p.getUnnamedArg(), "scene.tvs");
	EXPECT_EQ(p.getArgIntValue("-t", 0), 4);
	EXPECT_EQ(p.getArgDoubleValue("-h", 0), 2.5);
	EXPECT_EQ(p.getArgStringValue("-o", 0), "out.png");
	EXPECT_TRUE(p.isArgPresent("-v"));
	EXPECT_FALSE(p.isArgPresent("-size"));
	EXPECT_FALSE(p.isArgPresent("scene.tvs"));
}

TEST(ArgumentParser, EmptyCommandLines)
{
	// A list without even a program name is accepted and gives the same empty result as one
	// holding just the name.
	for(const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"prog"}})
	{
		const ArgumentParser p(args, renderSyntax());
		EXPECT_EQ(p.getUnnamedArg(), "");
		EXPECT_TRUE(p.getArgs().empty());
		EXPECT_EQ(p.getArgsAsString(), "");
	}
}

TEST(ArgumentParser, ValuesAreTakenWhateverTheyLookLike)
{
	// The first unknown argument is the unnamed one, even when it looks like an option.
	const ArgumentParser a({"prog", "-unknown", "-o", "-t"}, renderSyntax());
	EXPECT_EQ(a.getUnnamedArg(), "-unknown");
	// Values are taken by count, not by appearance: -o consumes the next token, so -t becomes its
	// value and never counts as an option.
	EXPECT_EQ(a.getArgStringValue("-o", 0), "-t");
	EXPECT_FALSE(a.isArgPresent("-t"));

	// An option given twice keeps only its last values.
	const ArgumentParser b({"prog", "-size", "1", "2", "-size", "3", "4"}, renderSyntax());
	EXPECT_EQ(b.getArgIntValue("-size", 0), 3);
	EXPECT_EQ(b.getArgIntValue("-size", 1), 4);
	EXPECT_EQ(b.getArgs(), (std::vector<std::string>{"-size", "3", "4"}));
}

TEST(ArgumentParser, CommandLineErrors)
{
	struct Case
	{
		std::vector<std::string> args;
		std::string message;
	};
	// The second case reports a.tvs, not -tt, because -tt has already taken the place of the
	// unnamed argument. In the fourth, -size needs two values and gets one. 99999999999 is all
	// digits but too large for a 32-bit int, so it fails like text does.
	const Case cases[] = {
	    {{"prog", "a.tvs", "b.tvs"}, "Unknown option 'b.tvs'"},
	    {{"prog", "-tt", "a.tvs"}, "Unknown option 'a.tvs'"},
	    {{"prog", "-t"}, "Failed to find expected token following '-t'"},
	    {{"prog", "-size", "3"}, "Failed to find expected token following '-size'"},
	    {{"prog", "-t", "x"}, "Failed to convert 'x' to an int."},
	    {{"prog", "-t", ""}, "Failed to convert '' to an int."},
	    {{"prog", "-t", "99999999999"}, "Failed to convert '99999999999' to an int."},
	    {{"prog", "-h", "fast"}, "Failed to convert 'fast' to a double."},
	};
	for(const Case& c : cases)
		EXPECT_EQ(parseError(c.args), c.message) << c.args.back();
}

TEST(ArgumentParser, GetterErrorsInOrder)
{
	// The getters check presence first, then the index, then the type.
	const ArgumentParser p({"prog", "-t", "4", "-v"}, renderSyntax());
	EXPECT_EQ(errorOf([&] { p.getArgIntValue("-o", 0); }), "arg with name '-o' not present.");
	// The bounds are tested before the type.
	EXPECT_EQ(errorOf([&] { p.getArgDoubleValue("-t", 1); }), "value_index out of bounds");
	// A flag holds no values, so even index 0 is out of bounds.
	EXPECT_EQ(errorOf([&] { p.getArgStringValue("-v", 0); }), "value_index out of bounds");
	EXPECT_EQ(errorOf([&] { p.getArgDoubleValue("-t", 0); }), "incorrect type");
	EXPECT_EQ(errorOf([&] { p.getArgStringValue("-t", 0); }), "incorrect type");
}

TEST(ArgumentParser, GetArgsSortsByNameAndFormatsValues)
{
	const ArgumentParser p({"prog", "-v", "-t", "-3", "scene.tvs", "-h", "2", "-o", "a b"}, renderSyntax());
	// The unnamed argument comes first although it was given in the middle, and the options follow
	// by name. Values are formatted from their parsed form, so 2 returns as 2.00000.
	EXPECT_EQ(p.getArgs(), (std::vector<std::string>{"scene.tvs", "-h", "2.00000", "-o", "a b", "-t", "-3", "-v"}));
	// The parts are joined by single spaces without quoting, so the value "a b" looks like two
	// tokens here.
	EXPECT_EQ(p.getArgsAsString(), "scene.tvs -h 2.00000 -o a b -t -3 -v");

	ArgumentParser::ParsedArg bad;
	// A type value that matches no known kind gives a marker text instead of an exception.
	bad.type = (ArgumentParser::ArgumentType)7;
	EXPECT_EQ(bad.toString(), "[ERROR]");
	ArgumentParser::ParsedArg fresh;
	EXPECT_EQ(fresh.int_val, -666);
	EXPECT_EQ(fresh.double_val, -666.0);
}

TEST(ArgumentParser, Editing)
{
	ArgumentParser p({"prog", "-t", "4", "-inline", "<a/>", "-v"}, renderSyntax());
	// Taken before any edit, to be compared at the end with what the edits did to p.
	const ArgumentParser original = p;

	// Removing an absent name changes nothing and does not throw.
	p.removeArg("-absent");
	EXPECT_EQ(p.getArgs(), original.getArgs());
	p.removeArg("-t");
	EXPECT_FALSE(p.isArgPresent("-t"));

	p.appendToOrCreateArg("-inline", "<b/>");
	EXPECT_EQ(p.getArgStringValue("-inline", 0), "<a/><b/>");
	// -new is not in the syntax: edits can add names that parsing would not recognise as options.
	p.appendToOrCreateArg("-new", "<c/>");
	EXPECT_EQ(p.getArgStringValue("-new", 0), "<c/>");

	// On a flag, which holds no value, the text becomes its one string value.
	p.appendToOrCreateArg("-v", "x");
	EXPECT_EQ(p.getArgStringValue("-v", 0), "x");
	p.appendToOrCreateArg("-v", "y");
	EXPECT_EQ(p.getArgStringValue("-v", 0), "xy");

	// -t was removed above, so this creates it again, now holding a string. The int type in the
	// syntax does not apply to edits, which is why the int getter then reports a wrong type.
	p.setStringArg("-t", "replaced");
	EXPECT_EQ(p.getArgStringValue("-t", 0), "replaced");
	EXPECT_EQ(errorOf([&] { p.getArgIntValue("-t", 0); }), "incorrect type");

	// The copy is independent.
	EXPECT_EQ(original.getArgIntValue("-t", 0), 4);
	EXPECT_EQ(original.getArgStringValue("-inline", 0), "<a/>");
	EXPECT_EQ(original.getArgsAsString(), "-inline <a/> -t 4 -v");
}
