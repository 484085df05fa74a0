/*
 * Type-checks a parse tree and turns it into a tree of VMFunction nodes, one top-level item at a
 * time. A body is built bottom-up: the return types of the built arguments, together with the
 * called name, form the signature that is looked up in functions and then in declarations. An item
 * enters these tables only after it has been built, so a body sees what came before it, and itself
 * only through an earlier declaration. Errors go through fail, which records the position and
 * throws; items processed before the error stay registered.
 */
#include "lang/VMInstructionBuilder.h"

#include "lang/BuiltinFunctions.h"
#include "lang/TypeExcep.h"
#include "lang/VMInstructionBuilderExcep.h"
#include "utils/StringUtils.h"

namespace Lang
{

VMInstructionBuilder::VMInstructionBuilder()
    : error_pos(0)
{
	// Overloads resolve by exact signature, so if and print need one node for each type.
	for(Type t = 0; t < NUM_TYPES; ++t)
		addFunction(new if_VMFunction(t));
	for(Type t = 0; t < NUM_TYPES; ++t)
		addFunction(new print_VMFunction(t));
	addFunction(new sample2DTextureVec3_VMFunction());
	addFunction(new getTexCoords_VMFunction());
	addFunction(new normalWS_VMFunction());
	addFunction(new thetaMin_VMFunction());
	addFunction(new thetaMax_VMFunction());
	addFunction(new posOS_VMFunction());
	for(int32_t i = 0; i < NUM_GENERATED_BUILTINS; ++i)
		addFunction(makeGeneratedBuiltin((BuiltinId)i));
}

VMInstructionBuilder::~VMInstructionBuilder() {}

void VMInstructionBuilder::fail(const ASTNode& at, const std::string& message)
{
	// Set before the throw, since the exception carries only the message and the position is read
	// back through getErrorPosition.
	error_pos = at.pos;
	throw VMInstructionBuilderExcep(message);
}

// Makes node the current answer for its signature; a node it replaces stays in function_list.
// definition_counts is not touched, so the first processed definition with a built-in's signature
// still gets index 0.
void VMInstructionBuilder::addFunction(const Reference<VMFunction>& node)
{
	const FunctionSignature sig = node->getSig();
	function_list.push_back(node);
	functions[sig] = node;
	declarations[sig] = FunctionDeclaration{sig, node->returnType()};
}

void VMInstructionBuilder::processAST(const Reference<ASTNode>& root, VM&)
{
	for(const Reference<ASTNode>& item : root->children)
	{
		if(item->kind == ASTNode::FUNCTION_DEFINITION)
		{
			const Reference<VMFunction> def = buildFunctionDefinition(*item);
			const FunctionSignature sig = def->getSig();
			// Redefinition is allowed, even of a built-in, but only with the same return type,
			// because calls built earlier were typed with it.
			const auto known = declarations.find(sig);
			if(known != declarations.end() && known->second.return_type != def->returnType())
				fail(*item, "Function with signature " + sig.toString() +
				                " already defined or declared with a different return type.");
			declarations[sig] = FunctionDeclaration{sig, def->returnType()};
			functions[sig] = def;
			function_list.push_back(def);
			// Counted after the build, so the first definition of a signature carries index 0 and
			// the second index 1.
			definition_counts[sig]++;
		}
		else if(item->kind == ASTNode::FUNCTION_DECLARATION)
		{
			const FunctionDeclaration decl = buildFunctionDeclaration(*item);
			// Stricter than for definitions: a known signature is refused even when the return
			// type agrees, so a declaration has to come before its definition.
			if(declarations.count(decl.sig))
				fail(*item, "Function with signature " + decl.sig.toString() + " already defined or declared.");
			declarations[decl.sig] = decl;
		}
	}
}

Reference<VMFunction> VMInstructionBuilder::buildFunctionDefinition(const ASTNode& node)
{
	Type return_type;
	StackFunctionDefinition params;
	std::vector<Type> param_types;
	try
	{
		return_type = getTypeForTypeName(node.return_type_name);
		for(const Argument& a : node.args)
		{
			const Type t = getTypeForTypeName(a.type_name);
			params.params.push_back(StackFunctionDefinitionParam{t, a.name, 0});
			param_types.push_back(t);
		}
	}
	catch(TypeExcep& e)
	{
		fail(node, e.what());
	}
	// Offsets are assigned from the last parameter back to the first, each one lowered by the
	// parameter's own size. If two parameters have typeSize 1 and 3, the second gets -4 - 3 = -7
	// and the first -7 - 1 = -8.
	int32_t offset = -4;
	for(size_t i = params.params.size(); i-- > 0;)
	{
		offset -= typeSize(params.params[i].type);
		params.params[i].offset = offset;
	}
	if(node.children.size() != 1)
		fail(node, "Function definition did not have a body");
	// Needs the final offsets, since argument nodes copy them when they are built.
	const Reference<VMFunction> body = buildExpression(*node.children[0], params);
	if(body->returnType() != return_type)
		fail(*node.children[0], "Function return type '" + typeName(body->returnType()) +
		                            "' differs from declared type of '" + typeName(return_type) + "'");
	const FunctionSignature sig(node.name, param_types);
	const auto count = definition_counts.find(sig);
	return new functionDef_VMFunction(return_type, sig, body, count == definition_counts.end() ? 0 : count->second);
}

FunctionDeclaration VMInstructionBuilder::buildFunctionDeclaration(const ASTNode& node)
{
	FunctionDeclaration decl;
	try
	{
		std::vector<Type> param_types;
		for(const Argument& a : node.args)
			param_types.push_back(getTypeForTypeName(a.type_name));
		decl.return_type = getTypeForTypeName(node.return_type_name);
		decl.sig = FunctionSignature(node.name, param_types);
	}
	catch(TypeExcep& e)
	{
		fail(node, e.what());
	}
	return decl;
}

Reference<VMFunction> VMInstructionBuilder::buildExpression(const ASTNode& node, const StackFunctionDefinition& params)
{
	switch(node.kind)
	{
	case ASTNode::CALL:
		return buildFunctionExpression(node, params);
	case ASTNode::VARIABLE:
		return buildVariableFunction(node, params);
	case ASTNode::REAL_LITERAL:
	case ASTNode::INT_LITERAL:
	case ASTNode::BOOL_LITERAL:
		return buildLiteralConstantFunction(node);
	case ASTNode::STRING_LITERAL:
		fail(node, "String literals are not allowed in expressions.");
	default:
		break;
	}
	fail(node, "Expected an expression, found a node of kind " + ::intToString(node.kind) + ".");
}

Reference<VMFunction> VMInstructionBuilder::buildFunctionExpression(const ASTNode& node,
                                                                    const StackFunctionDefinition& params)
{
	std::vector<Reference<VMFunction>> args;
	std::vector<Type> arg_types;
	for(const Reference<ASTNode>& child : node.children)
	{
		// Arguments are built first because their return types select the overload.
		args.push_back(buildExpression(*child, params));
		arg_types.push_back(args.back()->returnType());
	}
	const FunctionSignature sig(node.name, arg_types);

	Reference<VMFunction> result;
	const auto found = functions.find(sig);
	if(found != functions.end())
	{
		// A call refers to a definition by signature and index, so a later redefinition does not
		// change it; a signature that is only declared gets index -1. Other nodes are cloned,
		// because the registered one is shared and the arguments are attached to the result below.
		if(found->second->isFunctionDef())
		{
			const functionDef_VMFunction* def = static_cast<const functionDef_VMFunction*>(found->second.getPointer());
			result =
			    new internalFunctionCall_VMFunction(declarations[sig].return_type, sig, def->getRedefinitionIndex());
		}
		else
			result = found->second->clone();
	}
	else if(declarations.count(sig))
		result = new internalFunctionCall_VMFunction(declarations[sig].return_type, sig, -1);
	else
		fail(node, "no function with signature " + sig.toString() + " declared or defined.");
	result->children = std::move(args);
	return result;
}

Reference<VMFunction> VMInstructionBuilder::buildVariableFunction(const ASTNode& node,
                                                                  const StackFunctionDefinition& params)
{
	// Parameters are the only variables. If two share a name, the first one wins.
	for(size_t i = 0; i < params.params.size(); ++i)
		if(params.params[i].name == node.name)
			return new arg_VMFunction(params.params[i].type, params.params[i].offset, (uint32_t)i);
	fail(node, "No argument with name '" + node.name + "'");
}

Reference<VMFunction> VMInstructionBuilder::buildLiteralConstantFunction(const ASTNode& node)
{
	switch(node.kind)
	{
	case ASTNode::REAL_LITERAL:
		return new constantr_VMFunction(node.real_value);
	case ASTNode::INT_LITERAL:
		return new constanti_VMFunction(node.int_value);
	case ASTNode::BOOL_LITERAL:
		return new constantb_VMFunction(node.bool_value);
	default:
		fail(node, "Unhandled constant function node type.");
	}
}

} // namespace Lang
