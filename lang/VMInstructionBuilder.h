#pragma once

#include "lang/ASTNode.h"
#include "lang/FunctionDeclaration.h"
#include "lang/VMFunction.h"

#include <map>
#include <vector>

namespace Lang
{

class VM;

// Turns parse trees into typed function trees and keeps every function known so far: the built-ins
// (registered at construction), then the definitions of each processed text in order. Overloads resolve
// by exact signature; a call binds to the definition current when it is built, so a later definition of
// the same signature replaces the earlier one for everything after it. All errors are
// VMInstructionBuilderExcep with one message.
class VMInstructionBuilder
{
public:
	VMInstructionBuilder();
	~VMInstructionBuilder();

	void addFunction(const Reference<VMFunction>& node);
	void processAST(const Reference<ASTNode>& root, VM& vm);

	Reference<VMFunction> buildFunctionDefinition(const ASTNode& node);
	FunctionDeclaration buildFunctionDeclaration(const ASTNode& node);
	Reference<VMFunction> buildExpression(const ASTNode& node, const StackFunctionDefinition& params);
	Reference<VMFunction> buildFunctionExpression(const ASTNode& node, const StackFunctionDefinition& params);
	Reference<VMFunction> buildVariableFunction(const ASTNode& node, const StackFunctionDefinition& params);
	Reference<VMFunction> buildLiteralConstantFunction(const ASTNode& node);

	FunctionMap functions;                            // the node answering each signature now
	std::vector<Reference<VMFunction>> function_list; // every node added, in order
	ExternalFunctionMap external_functions;           // host functions declared in the build's module
	std::map<FunctionSignature, FunctionDeclaration> declarations;

	// Source index of the node at which the last failure was found.
	unsigned int getErrorPosition() const { return error_pos; }

private:
	[[noreturn]] void fail(const ASTNode& at, const std::string& message);

	std::map<FunctionSignature, int32_t> definition_counts; // definitions seen per signature
	unsigned int error_pos;
};

} // namespace Lang
