/*
 * Checks the lexer and parser by comparing text. An expression is wrapped in a one-line
 * definition, lexed and parsed, and its body is flattened to prefix form, so that a wrong
 * precedence shows up as a different string. Definitions are checked on the tree itself and tokens
 * on the lexer's own output. Lexer errors are observed through a full compile, whose exception
 * message carries the position.
 */
#include "LangTestUtils.h"

#include "lang/Lexer.h"
#include "lang/Parser.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

using namespace Lang;

namespace
{
// Prefix form of an expression tree: calls as name(args), literals and variables as written.
std::string form(const ASTNode& n)
{
	switch(n.kind)
	{
	case ASTNode::CALL:
	{
		std::string s = n.name + "(";
		for(size_t i = 0; i < n.children.size(); ++i)
			s += (i ? "," : "") + form(*n.children[i]);
		return s + ")";
	}
	case ASTNode::VARIABLE:
		return n.name;
	case ASTNode::REAL_LITERAL:
		return ::floatToString(n.real_value, 1);
	case ASTNode::INT_LITERAL:
		return ::intToString(n.int_value);
	case ASTNode::BOOL_LITERAL:
		return n.bool_value ? "true" : "false";
	case ASTNode::STRING_LITERAL:
		return "\"" + n.string_value + "\"";
	default:
		return "?";
	}
}

Reference<ASTNode> parse(const std::string& text)
{
	return Parser::parse(text, Lexer::process(text));
}

std::string bodyForm(const std::string& expr)
{
	// The root's first child is the definition and that node's first child is its body. at() turns
	// a missing node into an exception instead of undefined behaviour.
	const Reference<ASTNode> root = parse("def f() real : " + expr);
	return form(*root->children.at(0)->children.at(0));
}
} // namespace

TEST(LangParser, PrecedenceAndAssociativity)
{
	struct Case
	{
		const char* expr;
		const char* tree;
	};
	// Rows with a minus before digits expect one negative literal and no neg call. 2147483648 does
	// not fit a 32-bit int, so the last of them needs the sign to be read together with the
	// digits.
	const Case cases[] = {
	    {"1 + 2 * 3", "add(1,mul(2,3))"},
	    {"(1 + 2) * 3", "mul(add(1,2),3)"},
	    {"a - b - c", "sub(sub(a,b),c)"},
	    {"a / b * c", "mul(div(a,b),c)"},
	    {"a < b == c >= d", "eq(lt(a,b),gte(c,d))"},
	    {"x || y && z", "or(x,and(y,z))"},
	    {"x && y || z", "or(and(x,y),z)"},
	    {"a != b <= c", "neq(a,lte(b,c))"},
	    {"a > b + 1", "gt(a,add(b,1))"},
	    {"2 - -3", "sub(2,-3)"},
	    {"-1.5 * x", "mul(-1.5,x)"},
	    {"-2147483648", "-2147483648"},
	    {"f()", "f()"},
	    {"g(1, h(x, true), \"s\\\"q\")", "g(1,h(x,true),\"s\"q\")"},
	    {"e0(v) # trailing comment", "e0(v)"},
	};
	for(const Case& c : cases)
		EXPECT_EQ(bodyForm(c.expr), c.tree) << c.expr;
}

TEST(LangParser, Definitions)
{
	const Reference<ASTNode> root = parse("# library\ndef f(real x, vec3 pos) vec3 : pos\n\ndef g() bool : true");
	ASSERT_EQ(root->kind, ASTNode::ROOT);
	ASSERT_EQ(root->children.size(), 2u);
	const ASTNode& f = *root->children[0];
	EXPECT_EQ(f.kind, ASTNode::FUNCTION_DEFINITION);
	EXPECT_EQ(f.name, "f");
	ASSERT_EQ(f.args.size(), 2u);
	EXPECT_EQ(f.args[1].name, "pos");
	EXPECT_EQ(f.args[1].type_name, "vec3");
	EXPECT_EQ(f.return_type_name, "vec3");
	EXPECT_EQ(f.children.size(), 1u);
	EXPECT_EQ(root->children[1]->args.size(), 0u);
	EXPECT_EQ(parse("")->children.size(), 0u);
	// Type names are not reserved: they are calls.
	EXPECT_EQ(bodyForm("real(1) + mat2x2(a, b, c, d)"), "add(real(1),mat2x2(a,b,c,d))");
}

TEST(LangParser, Tokens)
{
	// The longest operator wins, so "<=<>=" splits into "<=", "<" and ">=". There is no exponent
	// syntax: "12e3" becomes the int 12 and the identifier e3. The empty text at the end belongs
	// to the END_OF_INPUT token.
	const std::vector<Token> t = Lexer::process("<=<>= 5. 12e3 x_1\t\"a\\\\b\" false");
	std::vector<std::string> texts;
	for(const Token& k : t)
		texts.push_back(k.text);
	EXPECT_EQ(texts, (std::vector<std::string>{"<=", "<", ">=", "5.", "12", "e3", "x_1", "a\\b", "false", ""}));
	EXPECT_EQ(t[3].kind, Token::REAL_LITERAL);
	EXPECT_EQ(t[4].kind, Token::INT_LITERAL);
	EXPECT_EQ(t[5].kind, Token::IDENTIFIER);
	EXPECT_EQ(t[8].kind, Token::BOOL_LITERAL);
	EXPECT_EQ(t.back().kind, Token::END_OF_INPUT);
	// Columns count from 1: "def f() real : " takes 15 characters, which puts the dot in column
	// 16.
	EXPECT_EQ(compileError("def f() real : .5"), "Lexer: Unexpected character '.' (line 1, column 16)");
	EXPECT_EQ(compileError("def f() real : 1.0\n\xff"), "Lexer: Unexpected character '\\xFF' (line 2, column 1)");
	EXPECT_EQ(compileError("def f() real : 1.0 | 2.0"), "Lexer: Unexpected character '|' (line 1, column 20)");
}
