/*
 * Compiles shading-language source to bytecode, with optional native code, and interprets the
 * bytecode. Source goes through lexer and parser to the builder; build then picks the definitions
 * that the entry signatures need, appends their instructions to one shared program and computes
 * static bounds on stack and work. load translates that program into handler and operand pairs,
 * which execute steps through. runFunction lays out arguments and a return position on the state's
 * stacks before it calls execute. Source must be compiled before build, and load must follow the
 * last appended function, since execute reads the translated form.
 */
#include "lang/VM.h"

#include "lang/BuiltinMaths.h"
#include "lang/BytecodeOps.h"
#include "lang/Lexer.h"
#include "lang/LexerExcep.h"
#include "lang/Parser.h"
#include "lang/ParserExcep.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/VMInstructionBuilderExcep.h"
#include "lang/state/VMState.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>

namespace Lang
{

namespace
{
// Return position given to a function started by runFunction. It lies past the end of a program
// with fewer instructions, so returning to it ends the loop in execute.
constexpr uint32_t RETURN_POSITION = 1000000000;

// Peak bytes used on the value stack and on the argument stack.
struct StackNeed
{
	int32_t value = 0;
	int32_t arg = 0;
};

int32_t argBytes(const FunctionSignature& sig)
{
	int32_t n = 0;
	for(Type t : sig.param_types)
		n += typeSize(t);
	return n;
}

// Deepest use of both stacks while node runs, relative to where it starts; callees from needs.
StackNeed stackNeed(const VMFunction& node, const std::map<DefinitionKey, StackNeed>& needs)
{
	StackNeed n;
	if(node.isFunctionCall())
	{
		const auto& call = static_cast<const internalFunctionCall_VMFunction&>(node);
		int32_t base = 0;
		// Going from the last argument to the first models a stack where the later arguments
		// already lie while an earlier one is computed: for f(vec3, real) the vec3 starts at base
		// 4, and base ends at 16.
		for(size_t i = call.children.size(); i-- > 0;)
		{
			const StackNeed c = stackNeed(*call.children[i], needs);
			n.value = std::max(n.value, base + c.value);
			n.arg = std::max(n.arg, c.arg);
			base += typeSize(call.children[i]->returnType());
		}
		const auto callee = needs.find(call.getTargetKey());
		// A callee with no entry in needs counts as zero bytes, so callees have to be measured
		// before their callers.
		const StackNeed c = callee == needs.end() ? StackNeed() : callee->second;
		// The callee's need is not added to base, because the arguments have left the value stack
		// for the argument stack before its body runs.
		n.value = std::max({n.value, base, c.value});
		// The 4 bytes hold the return position above the arguments. Calling a function of one real
		// whose body makes no calls takes 4 + 4 + 0 = 8 bytes.
		n.arg = std::max(n.arg, argBytes(call.getSig()) + 4 + c.arg);
		return n;
	}
	if(dynamic_cast<const if_VMFunction*>(&node))
	{
		// Each child starts at the same height: the condition is consumed before a branch runs,
		// and one branch runs, so the largest need counts and not the sum.
		for(const Reference<VMFunction>& child : node.children)
		{
			const StackNeed c = stackNeed(*child, needs);
			n.value = std::max(n.value, c.value);
			n.arg = std::max(n.arg, c.arg);
		}
		return n;
	}
	int32_t base = 0;
	for(const Reference<VMFunction>& child : node.children)
	{
		const StackNeed c = stackNeed(*child, needs);
		n.value = std::max(n.value, base + c.value);
		n.arg = std::max(n.arg, c.arg);
		base += typeSize(child->returnType());
	}
	// The result replaces the operands, so the larger of the two sizes counts. A leaf has no
	// operands and needs the size of its own value.
	n.value = std::max({n.value, base, typeSize(node.returnType())});
	return n;
}
// Saturating sum: costs of exponential call trees stay ordered instead of wrapping.
uint64_t addCost(uint64_t a, uint64_t b)
{
	// Compares against the room left above b, because a + b could already have wrapped.
	return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Most nodes that one run of node evaluates, callees' bodies included (their bounds from costs); only the
// costlier branch of an if counts.
uint64_t workBound(const VMFunction& node, const std::map<DefinitionKey, uint64_t>& costs)
{
	// With a condition of cost 1 and branches of 5 and 9 the bound is 1 + 1 + 9 = 11.
	if(dynamic_cast<const if_VMFunction*>(&node) && node.children.size() == 3)
		return addCost(addCost(1, workBound(*node.children[0], costs)),
		               std::max(workBound(*node.children[1], costs), workBound(*node.children[2], costs)));
	uint64_t n = 1;
	for(const Reference<VMFunction>& child : node.children)
		n = addCost(n, workBound(*child, costs));
	if(node.isFunctionCall())
	{
		// The callee's whole bound is added at each call, so a function that calls another twice
		// counts its body twice; a chain of such functions doubles the cost at every step.
		const auto callee = costs.find(static_cast<const internalFunctionCall_VMFunction&>(node).getTargetKey());
		if(callee != costs.end())
			n = addCost(n, callee->second);
	}
	return n;
}
} // namespace

VM::VM() {}

VM::~VM() {}

void VM::compileSource(const std::string& text, VMInstructionBuilder& builder, VM& vm)
{
	Reference<ASTNode> root;
	try
	{
		// The token list is a temporary that lives until this statement ends, which is long enough
		// for the references the parser keeps.
		root = Parser::parse(text, Lexer::process(text));
	}
	catch(LexerExcep& e)
	{
		throw VMExcep("Lexer: " + e.what());
	}
	catch(ParserExcep& e)
	{
		throw VMExcep("Parser: " + e.what());
	}
	try
	{
		builder.processAST(root, vm);
	}
	catch(VMInstructionBuilderExcep& e)
	{
		// The position is added here from the builder; lexer and parser put it into their own
		// messages.
		throw VMExcep("Builder: " + e.what() + Lexer::positionText(text, builder.getErrorPosition()));
	}
}

void VM::compileSourceFromFile(const std::string& path, VMInstructionBuilder& builder, VM& vm)
{
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw VMExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path);
	if(!file)
		throw VMExcep("Failed to open file '" + path + "' for reading.");
	std::string text, line;
	// getline drops the newline, so it is put back to keep line numbers right in errors. A last
	// line without one gains it.
	while(std::getline(file, line))
		text += line + "\n";
	// The loop also stops at a normal end of file; badbit marks a real read error.
	if(file.bad())
		throw VMExcep("Failed to open file '" + path + "' for reading.");
	try
	{
		compileSource(text, builder, vm);
	}
	catch(VMExcep& e)
	{
		throw VMExcep(e.what() + " in file '" + path + "'");
	}
}

void VM::build(VMInstructionBuilder& builder, const std::vector<FunctionSignature>& entry_sigs, bool optimise,
               bool verbose, bool use_jit, const std::vector<Type>& entry_return_types)
{
	assert(entry_return_types.empty() || entry_return_types.size() == entry_sigs.size());
	// Every definition node by its identity.
	std::map<DefinitionKey, functionDef_VMFunction*> definitions;
	for(const Reference<VMFunction>& node : builder.function_list)
		if(node->isFunctionDef())
		{
			functionDef_VMFunction* def = static_cast<functionDef_VMFunction*>(node.getPointer());
			// The key holds the signature and the redefinition index, so several definitions of
			// one signature each keep an entry.
			definitions[def->getKey()] = def;
		}

	// 1. The needed set, from the definitions current for the entry signatures.
	DefinitionSet needed, pending, visited;
	// Parallel to entry_sigs with duplicates kept, so its size is the index of the signature being
	// checked.
	std::vector<DefinitionKey> entry_keys;
	for(const FunctionSignature& sig : entry_sigs)
	{
		const auto f = builder.functions.find(sig);
		if(f == builder.functions.end() || !f->second->isFunctionDef())
			throw VMExcep("Couldn't find function " + sig.toString());
		const size_t i = entry_keys.size();
		if(!entry_return_types.empty() && f->second->returnType() != entry_return_types[i])
			throw VMExcep("function " + sig.toString() + " must return " + typeName(entry_return_types[i]) + ".");
		const DefinitionKey key = static_cast<functionDef_VMFunction*>(f->second.getPointer())->getKey();
		entry_keys.push_back(key);
		needed.insert(key);
		pending.insert(key);
	}
	while(!pending.empty())
	{
		// Each key leaves pending before its definition is traversed, and the loop ends when no
		// key is left.
		const DefinitionKey key = *pending.begin();
		pending.erase(pending.begin());
		const auto d = definitions.find(key);
		if(d != definitions.end())
		{
			visited.insert(key);
			d->second->doCompileNeededTraversal(needed, pending, visited);
		}
	}

	// 2. and 3. Native functions and bytecode of every needed definition, in definition order.
	if(use_jit)
		native = createNativeBuild(builder, verbose);
	std::map<DefinitionKey, StackNeed> needs;
	std::map<DefinitionKey, uint64_t> costs;
	std::vector<CompiledFunction*> all;
	for(const Reference<VMFunction>& node : builder.function_list)
	{
		if(!node->isFunctionDef())
			continue;
		const functionDef_VMFunction& def = static_cast<const functionDef_VMFunction&>(*node);
		if(needed.count(def.getKey()) == 0)
			continue;
		if(verbose)
			printLine("Building function " + def.getSig().toString());
		std::vector<Instruction> code;
		def.emitInstructions(code);
		auto f = std::make_unique<CompiledFunction>(def.returnType(), def.getSig(), code, nullptr,
		                                            def.getRedefinitionIndex());
		if(native)
			native->addFunction(def, *f);
		const StackNeed need = stackNeed(*def.getBodyRef(), needs);
		// Stored for callers later in the list, whose bounds look this definition up.
		needs[def.getKey()] = need;
		costs[def.getKey()] = workBound(*def.getBodyRef(), costs);
		f->value_stack_need = need.value;
		f->arg_stack_need = need.arg;
		// f is empty after the move, so its fields are filled in before this line and raw is used
		// after it.
		CompiledFunction* raw = appendCompiled(std::move(f));
		all.push_back(raw);
		compiled_definitions[def.getKey()] = raw;
		// getFuncForSig should find the current definition, so an older one with the same
		// signature is left out here. It stays in compiled_definitions, where load resolves the
		// calls bound to it.
		const auto current = builder.functions.find(def.getSig());
		if(current != builder.functions.end() && current->second.getPointer() == &def)
			compiled_functions[def.getSig()] = raw;
	}

	// The bounded stacks and the bounded work: refuse an entry whose deepest run does not fit, or whose
	// calls could multiply into more work than any shading point may take (there are no loops, so the
	// bound is static).
	std::vector<CompiledFunction*> entries;
	for(const DefinitionKey& key : entry_keys)
	{
		CompiledFunction* f = compiled_definitions[key];
		entries.push_back(f);
		if(costs[key] > MAX_OPERATIONS_PER_EVALUATION)
			throw VMExcep("Function " + f->sig.toString() + " may run more than " +
			              ::toString((unsigned long long)MAX_OPERATIONS_PER_EVALUATION) +
			              " operations per evaluation: its calls multiply too much.");
		// The entry's own arguments and return position lie below what its body uses: one real and
		// a body need of 8 give 4 + 4 + 8 = 16 bytes.
		const int32_t arg_total = argBytes(f->sig) + 4 + f->arg_stack_need;
		if(f->value_stack_need > VMState::STACK_CAPACITY || arg_total > VMState::STACK_CAPACITY)
			throw VMExcep("Function " + f->sig.toString() + " is nested too deeply: it needs " +
			              ::intToString(std::max(f->value_stack_need, arg_total)) +
			              " bytes of evaluation stack, more than the " + ::intToString(VMState::STACK_CAPACITY) +
			              " available.");
	}

	// 4. The executable form.
	load();

	// 5. and 6. Engine, verification, optimisation and machine code.
	if(native)
		native->finish(entries, all, optimise, verbose);
}

CompiledFunction* VM::appendCompiled(std::unique_ptr<CompiledFunction> f)
{
	// Taken before the insert, so it is the index of the function's first instruction: with 12
	// instructions present it starts at 12, and 5 more put the next one at 17.
	f->first_instruction_index = (uint32_t)program.size();
	program.insert(program.end(), f->bytecode.begin(), f->bytecode.end());
	owned.push_back(std::move(f));
	// The pointer stays valid when owned grows, since the vector moves the unique_ptr and not the
	// function.
	return owned.back().get();
}

void VM::addCompiledFunc(std::unique_ptr<CompiledFunction> f)
{
	CompiledFunction* raw = appendCompiled(std::move(f));
	// emplace keeps an entry that already exists, whereas build overwrites it. The instructions
	// are appended in both cases but do not run until load has translated them.
	compiled_functions.emplace(raw->sig, raw);
	compiled_definitions.emplace(DefinitionKey{raw->sig, raw->redefinition}, raw);
}

CompiledFunction* VM::getFuncForSig(const FunctionSignature& sig) const
{
	const auto f = compiled_functions.find(sig);
	return f == compiled_functions.end() ? nullptr : f->second;
}

void VM::load()
{
	// Starts afresh, so a second load does not append to the first. Each instruction yields
	// exactly one, which keeps function indexes and relative jumps valid in exec.
	exec.clear();
	constant_data.clear();
	exec.reserve(program.size());
	for(const Instruction& ins : program)
	{
		FastInstruction fast = toFastInstruction(ins);
		const auto appendConstant = [&](const void* p, size_t n)
		{
			// A new operand holds -1, so all 8 bytes are cleared before the 4-byte offset is
			// written. A vec2 followed by a vec3 gets offsets 0 and 8, and the next constant
			// starts at 20.
			fast.operand.raw = 0;
			fast.operand.uint_value = (uint32_t)constant_data.size();
			const uint8_t* bytes = static_cast<const uint8_t*>(p);
			constant_data.insert(constant_data.end(), bytes, bytes + n);
		};
		switch(ins.opcode.code)
		{
		case OpCode::CALL:
		{
			// Indexes were fixed when the functions were appended, so a call is resolved wherever
			// its target lies in the program.
			const auto callee = compiled_definitions.find(DefinitionKey{ins.target_sig, ins.target_redefinition});
			if(callee == compiled_definitions.end())
				throw VMExcep("Tried to call undefined function with signature " + ins.target_sig.toString());
			fast.operand.raw = 0;
			fast.operand.uint_value = callee->second->first_instruction_index;
			break;
		}
		case OpCode::PUSH_CDATA_ON_STACK_VEC2:
			appendConstant(&ins.vec2_value, 8);
			break;
		case OpCode::PUSH_CDATA_ON_STACK_VEC3:
			appendConstant(&ins.vec3_value, 12);
			break;
		case OpCode::PUSH_CDATA_ON_STACK_MATRIX2x2:
			appendConstant(ins.mat2x2_value.e, 16);
			break;
		case OpCode::PUSH_CDATA_ON_STACK_MATRIX3x3:
			appendConstant(ins.mat3x3_value.e, 36);
			break;
		default:
			break;
		}
		exec.push_back(fast);
	}
}

FastInstruction VM::toFastInstruction(const Instruction& ins) const
{
	// The handler of every opcode but EXECUTE_PREDEFINED_OP, in code order.
	static const PredefinedOp handlers[OpCode::NUM_CODES] = {op_push_arg_on_stack_r,
	                                                         op_push_arg_on_stack_i,
	                                                         op_push_arg_on_stack_b,
	                                                         op_push_arg_on_stack_vec2,
	                                                         op_push_arg_on_stack_vec3,
	                                                         op_push_arg_on_stack_matrix_2x2,
	                                                         op_push_arg_on_stack_matrix_3x3,
	                                                         op_pop_to_arg_stack_r,
	                                                         op_pop_to_arg_stack_i,
	                                                         op_pop_to_arg_stack_b,
	                                                         op_pop_to_arg_stack_vec2,
	                                                         op_pop_to_arg_stack_vec3,
	                                                         op_pop_to_arg_stack_matrix_2x2,
	                                                         op_pop_to_arg_stack_matrix_3x3,
	                                                         nullptr,
	                                                         op_call,
	                                                         op_return,
	                                                         op_jump_if_false,
	                                                         op_jump,
	                                                         op_push_constantr,
	                                                         op_push_constanti,
	                                                         op_push_constantb,
	                                                         op_push_cdata_on_stack_vec2,
	                                                         op_push_cdata_on_stack_vec3,
	                                                         op_push_cdata_on_stack_matrix2x2,
	                                                         op_push_cdata_on_stack_matrix3x3};
	const int32_t code = ins.opcode.code;
	// The code indexes the handler table below, so a bad one must be refused first.
	if(code < 0 || code >= OpCode::NUM_CODES)
		throw VMExcep("unimplemented opcode: " + ::intToString(code));
	FastInstruction f;
	// A predefined operation brings its own handler; its slot in the table is null.
	f.handler = code == OpCode::EXECUTE_PREDEFINED_OP ? ins.predefined_op : handlers[code];
	switch(code)
	{
	case OpCode::CALL:
		// Placeholder that load replaces with the callee's first instruction index.
		f.operand.int_value = -666;
		break;
	case OpCode::PUSH_CONSTANTR:
		f.operand.real_value = ins.real_value;
		break;
	case OpCode::PUSH_CONSTANTB:
		f.operand.bool_value = ins.bool_value;
		break;
	case OpCode::RETURN:
	case OpCode::JUMP_IF_FALSE:
	case OpCode::JUMP:
	case OpCode::PUSH_CONSTANTI:
		f.operand.int_value = ins.int_value;
		break;
	default:
		// Codes 0 to 6, the argument pushes, take int_value. The others that get here keep -1,
		// until load gives the constant-data pushes their offsets.
		if(code <= OpCode::PUSH_ARG_ON_STACK_MATRIX3x3)
			f.operand.int_value = ins.int_value;
		break;
	}
	return f;
}

void VM::execute(VMState* state) const
{
	// Handlers get just the state and an operand, so the state carries the pointer to this VM.
	state->vm = this;
	const FastInstruction* const code = exec.data();
	const uint32_t n = (uint32_t)exec.size();
	// There is no step of pc here because the handlers move it, and a position outside the program
	// ends the loop.
	while(state->pc < n)
		code[state->pc].handler(state, &code[state->pc].operand);
}

void VM::runFunction(const CompiledFunction& f, VMState& state, const void* args, size_t args_size, void* result) const
{
	// Repeats the test of build with the actual args_size, before anything is written to the
	// stacks.
	if(f.value_stack_need > VMState::STACK_CAPACITY ||
	   args_size + 4 + (size_t)f.arg_stack_need > (size_t)VMState::STACK_CAPACITY)
		throw VMExcep("Function " + f.sig.toString() + " needs more evaluation stack than is available.");
	// Both stacks restart empty, so a state can be reused whatever the last run left on them.
	state.value_stack_len = 0;
	state.arg_stack_len = 0;
	state.pc = f.first_instruction_index;
	// memcpy must not get a null pointer even for zero bytes, so a function without arguments may
	// pass null.
	if(args_size > 0)
		std::memcpy(state.arg_stack, args, args_size);
	state.arg_stack_len = (int32_t)args_size;
	// The return position goes directly above the arguments: after 16 bytes it fills bytes 16 to
	// 19 and the length becomes 20. It is copied bytewise because a bool argument can leave the
	// offset unaligned.
	std::memcpy(state.arg_stack + state.arg_stack_len, &RETURN_POSITION, 4);
	state.arg_stack_len += 4;
	execute(&state);
	const int32_t n = typeSize(f.return_type);
	// The result is the top value, so dropping its size from the length gives its start. result
	// must have room for n bytes, for example 12 for a vec3.
	state.value_stack_len -= n;
	std::memcpy(result, state.value_stack + state.value_stack_len, n);
}

} // namespace Lang
