#pragma once

#include "lang/ASTNode.h"
#include "lang/Lexer.h"

#include <string>
#include <vector>

namespace Lang
{

// Recursive-descent parser of shading-language text into an ASTNode tree (C-like precedence, all
// binary operators left-associative):
//   program := { "def" IDENT "(" [IDENT IDENT {"," IDENT IDENT}] ")" IDENT ":" expr }
//   expr := or;  or := and {"||" and};  and := eq {"&&" eq};  eq := rel {("=="|"!=") rel}
//   rel := add {("<"|">"|"<="|">=") add};  add := mul {("+"|"-") mul};  mul := unary {("*"|"/") unary}
//   unary := "-" (REAL | INT) | primary
//   primary := REAL | INT | STRING | "true" | "false" | IDENT "(" [expr {"," expr}] ")" | IDENT | "(" expr ")"
// Expressions deeper than MAX_EXPRESSION_DEPTH levels are refused, so that no later tree walk can exhaust
// the thread's stack; a text of more than MAX_EXPRESSION_NODES expression nodes is refused as it is parsed,
// before any code is generated for it (no program that size fits the work bound of an evaluation).
// Errors are ParserExcep with " (line L, column C)" of the offending token.
class Parser
{
public:
	static constexpr int MAX_EXPRESSION_DEPTH = 256;
	static constexpr size_t MAX_EXPRESSION_NODES = 1000000;

	static Reference<ASTNode> parse(const std::string& text, const std::vector<Token>& tokens);

private:
	Parser(const std::string& text, const std::vector<Token>& tokens);

	Reference<ASTNode> parseProgram();
	Reference<ASTNode> parseFunctionDefinition();
	Reference<ASTNode> parseExpression();
	Reference<ASTNode> parseBinary(int level);
	Reference<ASTNode> parseUnary();
	Reference<ASTNode> parsePrimary();

	const Token& current() const { return tokens[pos]; }
	bool isSymbol(const char* s) const;
	void expectSymbol(const char* s);
	std::string expectIdentifier(const char* what);
	[[noreturn]] void fail(const std::string& message, const Token& at) const;
	std::string describe(const Token& t) const;
	// Counts one more expression node, made at the token; fails past MAX_EXPRESSION_NODES.
	void countNode(const Token& at);
	Reference<ASTNode> makeCall(const std::string& name, unsigned int at, const Reference<ASTNode>& a,
	                            const Reference<ASTNode>& b);

	const std::string& text;
	const std::vector<Token>& tokens;
	size_t pos;
	int depth;
	size_t num_nodes;
};

} // namespace Lang
