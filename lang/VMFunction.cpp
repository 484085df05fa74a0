/*
 * Turns trees of shader function nodes into linear bytecode, and gathers which definitions a tree
 * calls. Emission is post-order by default: operands append their instructions first, then the
 * node appends its own, so values pass between nodes on the value stack. Definitions, calls and
 * conditionals replace that order with their own. The code vector is shared by the whole walk and
 * only grows, so a position in it is kept as an index. Definitions are identified by signature
 * plus redefinition index, both in the traversal sets and in the names used for generated code.
 */
#include "lang/VMFunction.h"

#include "lang/BuiltinMaths.h"
#include "lang/BytecodeOps.h"
#include "utils/StringUtils.h"

#include <cstdio>

namespace Lang
{

namespace
{
// Sets only the opcode; the caller must fill in whichever operand field that opcode reads before
// appending the instruction.
Instruction makeInstruction(int32_t opcode)
{
	Instruction ins;
	ins.opcode = opcode;
	return ins;
}

void emitPredefinedOp(std::vector<Instruction>& code, PredefinedOp op)
{
	Instruction ins = makeInstruction(OpCode::EXECUTE_PREDEFINED_OP);
	ins.predefined_op = op;
	code.push_back(ins);
}

void printIndent(uint32_t depth)
{
	std::string s;
	for(uint32_t i = 0; i < depth; ++i)
		s += "  ";
	std::fwrite(s.data(), 1, s.size(), stdout);
}
} // namespace

// VMFunction

VMFunction::~VMFunction() {}

void VMFunction::emitInstructions(std::vector<Instruction>& code) const
{
	// Operands go first to last, so the last one ends up on top of the value stack when the node's
	// own instruction runs.
	for(const Reference<VMFunction>& child : children)
		child->emitInstructions(code);
	doEmitInstructions(code);
}

// One non-constant operand settles the answer for the whole subtree. A node without children
// counts as constant here, so leaves that depend on arguments or host data have to override this.
bool VMFunction::subtreeIsConstant() const
{
	for(const Reference<VMFunction>& child : children)
		if(!child->subtreeIsConstant())
			return false;
	return true;
}

void VMFunction::doOptimise(FunctionMap&) {}

void VMFunction::print(uint32_t depth) const
{
	printIndent(depth);
	printLine(getName());
	for(const Reference<VMFunction>& child : children)
		child->print(depth + 1);
}

std::string VMFunction::getName() const
{
	return getSig().toString();
}

// Null tells the caller that this node is not a definition and has no function of its own.
llvm::Function* VMFunction::buildLLVMFunction(llvm::Module*, ExternalFunctionMap&, llvm::LLVMContext*) const
{
	return nullptr;
}

void VMFunction::doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending, DefinitionSet& visited)
{
	for(const Reference<VMFunction>& child : children)
		child->doCompileNeededTraversal(needed, pending, visited);
}

// functionDef_VMFunction

functionDef_VMFunction::functionDef_VMFunction(Type return_type_, const FunctionSignature& sig_,
                                               const Reference<VMFunction>& body_, int32_t redefinition_)
    : return_type(return_type_)
    , sig(sig_)
    , body(body_)
    , redefinition(redefinition_)
{
}

functionDef_VMFunction::~functionDef_VMFunction() {}

// The copy shares the body node with the original instead of duplicating the tree; children are
// not carried over.
Reference<VMFunction> functionDef_VMFunction::clone() const
{
	return new functionDef_VMFunction(return_type, sig, body, redefinition);
}

void functionDef_VMFunction::emitInstructions(std::vector<Instruction>& code) const
{
	body->emitInstructions(code);
	// RETURN carries the negated total size of the parameters, so the callee removes its own
	// arguments. Parameters of sizes a and b give -(a + b), and an empty parameter list gives 0.
	int32_t arg_bytes = 0;
	for(Type t : sig.param_types)
		arg_bytes += typeSize(t);
	Instruction ret = makeInstruction(OpCode::RETURN);
	ret.int_value = -arg_bytes;
	code.push_back(ret);
}

void functionDef_VMFunction::print(uint32_t depth) const
{
	VMFunction::print(depth);
	if(body.nonNull())
	{
		printIndent(depth);
		printLine("body:");
		body->print(depth + 1);
	}
}

std::string functionDef_VMFunction::getName() const
{
	return "function definition, sig=" + sig.toString();
}

// The body is held outside children, so the base traversal alone would miss every call made in it.
// The definition does not add its own key; a key enters the sets only through a call.
void functionDef_VMFunction::doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending,
                                                      DefinitionSet& visited)
{
	body->doCompileNeededTraversal(needed, pending, visited);
	VMFunction::doCompileNeededTraversal(needed, pending, visited);
}

// Redefinition 0 keeps the plain signature text, while index 2 yields the signature followed by
// "#2". Calls must produce the same text in targetCodegenName to find their target.
std::string functionDef_VMFunction::codegenName() const
{
	return redefinition == 0 ? sig.toString() : sig.toString() + "#" + ::intToString(redefinition);
}

// internalFunctionCall_VMFunction

internalFunctionCall_VMFunction::internalFunctionCall_VMFunction(Type return_type_,
                                                                 const FunctionSignature& target_sig_,
                                                                 int32_t target_redefinition_)
    : return_type(return_type_)
    , target_sig(target_sig_)
    , target_redefinition(target_redefinition_)
{
}

internalFunctionCall_VMFunction::~internalFunctionCall_VMFunction() {}

// Copies only the binding to the target; the argument nodes are not attached to the new call.
Reference<VMFunction> internalFunctionCall_VMFunction::clone() const
{
	return new internalFunctionCall_VMFunction(return_type, target_sig, target_redefinition);
}

void internalFunctionCall_VMFunction::emitInstructions(std::vector<Instruction>& code) const
{
	// Evaluating last to first leaves the first argument on top of the value stack. The decrement
	// inside the condition keeps the unsigned index valid and skips the loop when there are no
	// arguments.
	for(size_t i = children.size(); i-- > 0;)
		children[i]->emitInstructions(code);
	// Pops run in parameter order, matching the stack left above, so the first parameter reaches
	// the argument stack first. Adding the type selects the opcode, which requires the
	// POP_TO_ARG_STACK opcodes to follow the order of Type.
	for(Type t : target_sig.param_types)
		code.push_back(makeInstruction(OpCode::POP_TO_ARG_STACK_R + t));
	Instruction call = makeInstruction(OpCode::CALL);
	call.target_sig = target_sig;
	call.target_redefinition = target_redefinition;
	code.push_back(call);
}

std::string internalFunctionCall_VMFunction::getName() const
{
	return "function call, target sig=" + target_sig.toString();
}

void internalFunctionCall_VMFunction::doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending,
                                                               DefinitionSet& visited)
{
	const DefinitionKey key = getTargetKey();
	// A target is always recorded as needed but queued only if not yet visited, which keeps
	// recursive or repeated calls from being queued again.
	needed.insert(key);
	if(visited.count(key) == 0)
		pending.insert(key);
	// Arguments may contain further calls, so they are traversed too.
	VMFunction::doCompileNeededTraversal(needed, pending, visited);
}

std::string internalFunctionCall_VMFunction::targetCodegenName() const
{
	// A negative index, meaning a declaration without a definition, also gives the plain
	// signature.
	return target_redefinition <= 0 ? target_sig.toString()
	                                : target_sig.toString() + "#" + ::intToString(target_redefinition);
}

// if_VMFunction

void if_VMFunction::emitInstructions(std::vector<Instruction>& code) const
{
	children[0]->emitInstructions(code);
	const size_t j1 = code.size();
	Instruction jif = makeInstruction(OpCode::JUMP_IF_FALSE);
	// Placeholder until the branch lengths are known; both jumps are patched at the end of this
	// method.
	jif.int_value = -666;
	code.push_back(jif);
	children[1]->emitInstructions(code);
	const size_t j2 = code.size();
	Instruction jump = makeInstruction(OpCode::JUMP);
	jump.int_value = -666;
	code.push_back(jump);
	children[2]->emitInstructions(code);
	// Offsets count from the jump's own index. With one instruction each for condition and
	// branches, j1 is 1, j2 is 3 and the final size is 5: the false jump gets 3 and lands on 4,
	// the start of the else branch, and the closing jump gets 2 and lands on 5, just past it.
	code[j1].int_value = (int32_t)(j2 + 1 - j1);
	code[j2].int_value = (int32_t)(code.size() - j2);
}

// arg_VMFunction and the literals

void arg_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	// As with the argument pops, the typed opcodes must be laid out in the order of Type.
	Instruction ins = makeInstruction(OpCode::PUSH_ARG_ON_STACK_R + type);
	ins.int_value = offset;
	code.push_back(ins);
}

std::string arg_VMFunction::getName() const
{
	return typeName(type) + " arg, offset=" + ::intToString(offset);
}

void constantr_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	Instruction ins = makeInstruction(OpCode::PUSH_CONSTANTR);
	ins.real_value = value;
	code.push_back(ins);
}

std::string constantr_VMFunction::getName() const
{
	return "real constant: " + ::floatToString(value);
}

void constanti_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	Instruction ins = makeInstruction(OpCode::PUSH_CONSTANTI);
	ins.int_value = value;
	code.push_back(ins);
}

std::string constanti_VMFunction::getName() const
{
	return "int constant: " + ::intToString(value);
}

void constantb_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	Instruction ins = makeInstruction(OpCode::PUSH_CONSTANTB);
	ins.bool_value = value ? 1 : 0;
	code.push_back(ins);
}

std::string constantb_VMFunction::getName() const
{
	return "bool constant: " + ::intToString(value ? 1 : 0);
}

// print and the host-data nodes

void print_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	// Indexed by Type, so the entries must stay in enum order and a new type needs its own entry.
	static const PredefinedOp ops[NUM_TYPES] = {op_print_real, op_print_int,       op_print_bool,     op_print_vec2,
	                                            op_print_vec3, op_print_matrix2x2, op_print_matrix3x3};
	// A type outside the table adds no instruction, leaving just the operand's code.
	if(t >= 0 && t < NUM_TYPES)
		emitPredefinedOp(code, ops[t]);
}

std::string print_VMFunction::getName() const
{
	return "print, type=" + typeName(t);
}

// The int operand is emitted before the vec2, so the vec2 is on top of the value stack when this
// operation runs.
void sample2DTextureVec3_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_sample2DTextureVec3);
}
void getTexCoords_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_getTexCoords);
}
void normalWS_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_normalWS);
}
void thetaMin_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_minCosTheta);
}
void thetaMax_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_maxCosTheta);
}
void posOS_VMFunction::doEmitInstructions(std::vector<Instruction>& code) const
{
	emitPredefinedOp(code, op_posOS);
}

} // namespace Lang
