/*
 * Builds the syntax tree by recursive descent over the token list, with one cursor, pos, that each
 * parse routine leaves just past what it parsed. Expressions go from parseExpression through the
 * binary levels to parseUnary and parsePrimary, which calls parseExpression again for arguments
 * and parentheses. Operators become ordinary CALL nodes. Two limits work together: depth bounds
 * the recursion, and node height bounds the finished tree. An error throws and ends the parse, so
 * the counters are not restored on that path.
 */
#include "lang/Parser.h"

#include "lang/ParserExcep.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstdint>

namespace Lang
{

namespace
{
// Binary operator levels from loosest to tightest: symbol and function name.
struct BinaryOp
{
	const char* symbol;
	const char* name;
};
// The row index is the level given to parseBinary, so moving a row changes precedence.
const std::vector<std::vector<BinaryOp>> levels = {
    {{"||", "or"}},
    {{"&&", "and"}},
    {{"==", "eq"}, {"!=", "neq"}},
    {{"<", "lt"}, {">", "gt"}, {"<=", "lte"}, {">=", "gte"}},
    {{"+", "add"}, {"-", "sub"}},
    {{"*", "mul"}, {"/", "div"}},
};

// Height of a node: 1 + the height of its deepest child.
int height(const ASTNode& n)
{
	return n.height;
}
} // namespace

Parser::Parser(const std::string& text_, const std::vector<Token>& tokens_)
    : text(text_)
    , tokens(tokens_)
    , pos(0)
    , depth(0)
    , num_nodes(0)
{
}

// The parser keeps references to both arguments, and tokens must end with END_OF_INPUT because
// current() does no bounds check.
Reference<ASTNode> Parser::parse(const std::string& text, const std::vector<Token>& tokens)
{
	Parser p(text, tokens);
	return p.parseProgram();
}

std::string Parser::describe(const Token& t) const
{
	switch(t.kind)
	{
	case Token::END_OF_INPUT:
		return "end of input";
	case Token::STRING_LITERAL:
		return "string literal";
	default:
		return "'" + t.text + "'";
	}
}

void Parser::fail(const std::string& message, const Token& at) const
{
	throw ParserExcep(message + Lexer::positionText(text, at.pos));
}

void Parser::countNode(const Token& at)
{
	// The count runs over the whole program, not per function.
	if(++num_nodes > MAX_EXPRESSION_NODES)
		fail("Program too large: more than " + ::toString((unsigned long)MAX_EXPRESSION_NODES) + " expression nodes",
		     at);
}

bool Parser::isSymbol(const char* s) const
{
	// The kind is compared too, so a string literal with the contents "(" is not taken for a
	// parenthesis.
	return current().kind == Token::SYMBOL && current().text == s;
}

void Parser::expectSymbol(const char* s)
{
	if(!isSymbol(s))
		fail(std::string("Expected '") + s + "' but found " + describe(current()), current());
	pos++;
}

std::string Parser::expectIdentifier(const char* what)
{
	// def, true and false are refused as names here, since the lexer gives them other kinds.
	if(current().kind != Token::IDENTIFIER)
		fail(std::string("Expected ") + what + " but found " + describe(current()), current());
	return tokens[pos++].text;
}

Reference<ASTNode> Parser::parseProgram()
{
	Reference<ASTNode> root = new ASTNode(ASTNode::ROOT, 0);
	while(current().kind != Token::END_OF_INPUT)
	{
		if(current().kind != Token::KEYWORD_DEF)
			fail("Expected 'def' but found " + describe(current()), current());
		root->children.push_back(parseFunctionDefinition());
	}
	return root;
}

Reference<ASTNode> Parser::parseFunctionDefinition()
{
	Reference<ASTNode> def = new ASTNode(ASTNode::FUNCTION_DEFINITION, current().pos);
	pos++; // "def"
	def->name = expectIdentifier("a function name");
	expectSymbol("(");
	if(!isSymbol(")"))
	{
		while(true)
		{
			Argument a;
			a.type_name = expectIdentifier("a parameter type");
			a.name = expectIdentifier("a parameter name");
			def->args.push_back(a);
			if(!isSymbol(","))
				break;
			pos++;
		}
	}
	expectSymbol(")");
	def->return_type_name = expectIdentifier("a return type");
	expectSymbol(":");
	def->children.push_back(parseExpression());
	return def;
}

Reference<ASTNode> Parser::parseExpression()
{
	// Counts nested arguments and parentheses. Parentheses make no node, so height alone would not
	// stop a long run of them.
	if(++depth > MAX_EXPRESSION_DEPTH)
		fail("Expression nested too deeply (more than " + ::intToString(MAX_EXPRESSION_DEPTH) + " levels)", current());
	Reference<ASTNode> e = parseBinary(0);
	depth--;
	return e;
}

Reference<ASTNode> Parser::makeCall(const std::string& name, unsigned int at, const Reference<ASTNode>& a,
                                    const Reference<ASTNode>& b)
{
	// Both operands are consumed by now, so pos - 1 is the last token of the right one; the limit
	// errors point there, while the node keeps the operator's position.
	countNode(tokens[pos > 0 ? pos - 1 : 0]);
	Reference<ASTNode> call = new ASTNode(ASTNode::CALL, at);
	call->name = name;
	call->children.push_back(a);
	call->children.push_back(b);
	// A chain such as a + b + c grows one level per operator without deeper recursion, so depth
	// does not see it and the height test has to.
	call->height = 1 + std::max(height(*a), height(*b));
	if(call->height > MAX_EXPRESSION_DEPTH)
		fail("Expression nested too deeply (more than " + ::intToString(MAX_EXPRESSION_DEPTH) + " levels)",
		     tokens[pos > 0 ? pos - 1 : 0]);
	return call;
}

Reference<ASTNode> Parser::parseBinary(int level)
{
	if(level == (int)levels.size())
		return parseUnary();
	// Operands come from the next tighter level and the loop folds to the left: 8 - 3 - 2 gives
	// sub(sub(8, 3), 2), and in a + b * c the right operand of add is already mul(b, c).
	Reference<ASTNode> left = parseBinary(level + 1);
	while(current().kind == Token::SYMBOL)
	{
		const BinaryOp* op = nullptr;
		for(const BinaryOp& o : levels[level])
			if(current().text == o.symbol)
				op = &o;
		if(!op)
			break;
		const unsigned int at = current().pos;
		pos++;
		Reference<ASTNode> right = parseBinary(level + 1);
		left = makeCall(op->name, at, left, right);
	}
	return left;
}

Reference<ASTNode> Parser::parseUnary()
{
	if(isSymbol("-"))
	{
		const Token& minus = current();
		// Reading one ahead stays in range, because the list ends with END_OF_INPUT and the
		// current token is a "-".
		const Token& next = tokens[pos + 1];
		if(next.kind == Token::REAL_LITERAL || next.kind == Token::INT_LITERAL)
			countNode(minus);
		if(next.kind == Token::REAL_LITERAL)
		{
			Reference<ASTNode> n = new ASTNode(ASTNode::REAL_LITERAL, minus.pos);
			n->real_value = -next.real_value;
			pos += 2;
			return n;
		}
		if(next.kind == Token::INT_LITERAL)
		{
			if(next.int_value > 2147483648ull)
				fail("Integer literal out of range", next);
			Reference<ASTNode> n = new ASTNode(ASTNode::INT_LITERAL, minus.pos);
			// Negating as unsigned avoids signed overflow: 2147483648 becomes -2147483648, whose
			// magnitude does not fit an int32_t.
			n->int_value = (int32_t)(0u - (uint32_t)next.int_value);
			pos += 2;
			return n;
		}
		fail("Unary minus is only allowed before a number literal; use sub(0.0, x)", minus);
	}
	return parsePrimary();
}

Reference<ASTNode> Parser::parsePrimary()
{
	const Token& t = current();
	// A "(" makes no node of its own, so it is not counted.
	if(t.kind != Token::SYMBOL)
		countNode(t);
	switch(t.kind)
	{
	case Token::REAL_LITERAL:
	{
		Reference<ASTNode> n = new ASTNode(ASTNode::REAL_LITERAL, t.pos);
		n->real_value = t.real_value;
		pos++;
		return n;
	}
	case Token::INT_LITERAL:
	{
		if(t.int_value > 2147483647ull)
			fail("Integer literal out of range", t);
		Reference<ASTNode> n = new ASTNode(ASTNode::INT_LITERAL, t.pos);
		n->int_value = (int32_t)t.int_value;
		pos++;
		return n;
	}
	case Token::STRING_LITERAL:
	{
		Reference<ASTNode> n = new ASTNode(ASTNode::STRING_LITERAL, t.pos);
		n->string_value = t.text;
		pos++;
		return n;
	}
	case Token::BOOL_LITERAL:
	{
		Reference<ASTNode> n = new ASTNode(ASTNode::BOOL_LITERAL, t.pos);
		n->bool_value = t.bool_value;
		pos++;
		return n;
	}
	case Token::IDENTIFIER:
	{
		pos++;
		if(!isSymbol("("))
		{
			Reference<ASTNode> v = new ASTNode(ASTNode::VARIABLE, t.pos);
			v->name = t.text;
			return v;
		}
		pos++;
		Reference<ASTNode> call = new ASTNode(ASTNode::CALL, t.pos);
		call->name = t.text;
		int h = 0;
		if(!isSymbol(")"))
		{
			while(true)
			{
				call->children.push_back(parseExpression());
				h = std::max(h, height(*call->children.back()));
				if(!isSymbol(","))
					break;
				pos++;
			}
		}
		expectSymbol(")");
		// A call without arguments gets height 1.
		call->height = 1 + h;
		if(call->height > MAX_EXPRESSION_DEPTH)
			fail("Expression nested too deeply (more than " + ::intToString(MAX_EXPRESSION_DEPTH) + " levels)", t);
		return call;
	}
	case Token::SYMBOL:
		if(t.text == "(")
		{
			pos++;
			Reference<ASTNode> e = parseExpression();
			expectSymbol(")");
			return e;
		}
		break;
	default:
		break;
	}
	fail("Expected an expression but found " + describe(t), t);
}

} // namespace Lang
