/*
 * Compiles small programs, hand-built trees and hand-made instructions, then checks the listed
 * bytecode, the loaded program and the values it computes. Source goes through compile() into
 * function trees held by the builder; build() turns the requested functions and the functions they
 * call into instruction lists and loads them into vm.exec, where operands become immediates, call
 * targets or offsets into vm.constant_data. runBytecode() and runFunction() work on that loaded
 * form, so a function must be built before it is run. Each test makes its own VM, so tests share
 * no state.
 */
#include "LangJITTestUtils.h"
#include "LangTestUtils.h"

#include "lang/BytecodeOps.h"
#include "lang/FastInstruction.h"
#include "lang/pushCData_VMFunction.h"

#include <gtest/gtest.h>

using namespace Lang;

namespace
{
// Gives one string per instruction, so a failed comparison shows the whole listing. Some operands
// do not appear in the text, such as the offset of PUSH_ARG_ON_STACK_B or the value of
// PUSH_CONSTANTB, and have to be checked on the instruction itself.
std::vector<std::string> texts(const std::vector<Instruction>& code)
{
	std::vector<std::string> t;
	for(const Instruction& i : code)
		t.push_back(i.toString());
	return t;
}
} // namespace

TEST(Bytecode, WorkedExample)
{
	LangProgram p;
	p.compile("def f(real x, bool b) real : if(b, mul(x, 2.0), 0.0)\ndef g() real : f(1.5, true)");
	p.build({FunctionSignature("g", {})});
	const CompiledFunction* f = p.vm.getFuncForSig(FunctionSignature("f", {TYPE_REAL, TYPE_BOOL}));
	const CompiledFunction* g = p.vm.getFuncForSig(FunctionSignature("g", {}));
	ASSERT_TRUE(f && g);
	// Jump offsets count from the jump's own index. The false jump at 1 goes to 1 + 5 = 6, the
	// push of 0.0; the jump at 5 ends the true branch and skips that push, landing on RETURN at 5
	// + 2 = 7. The RETURN offset is minus the argument bytes: 4 for x plus 1 for b.
	EXPECT_EQ(texts(f->bytecode), (std::vector<std::string>{"PUSH_ARG_ON_STACK_B", "JUMP_IF_FALSE relative offset=5",
	                                                        "PUSH_ARG_ON_STACK_R -9", "PUSH_CONSTANTR 2.000000",
	                                                        "EXECUTE_PREDEFINED_OP", "JUMP relative offset=2",
	                                                        "PUSH_CONSTANTR 0.000000", "RETURN stack offset=-5"}));
	// Argument offsets start 4 bytes further down than the argument bytes themselves: b is at -(4
	// + 1) = -5, and x, which lies below it, at -(4 + 1 + 4) = -9.
	EXPECT_EQ(f->bytecode[0].int_value, -5);
	EXPECT_EQ(f->bytecode[4].predefined_op, &op_mul_TYPE_REAL_TYPE_REAL_TYPE_REAL);
	// Arguments are evaluated last to first, which leaves the first on top of the value stack. The
	// pops then move them to the argument stack in declared order, x before b, which is the layout
	// the offsets in f rely on.
	EXPECT_EQ(texts(g->bytecode), (std::vector<std::string>{"PUSH_CONSTANTB", "PUSH_CONSTANTR 1.500000",
	                                                        "POP_TO_ARG_STACK_R", "POP_TO_ARG_STACK_B",
	                                                        "CALL target sig=f(real, bool)", "RETURN stack offset=0"}));
	// f is compiled first and starts the program; g's CALL is patched with f's first index.
	EXPECT_EQ(f->first_instruction_index, 0u);
	// The 8 instructions of f take indices 0 to 7, and the 6 of g bring the total to 14. The CALL
	// is at position 4 within g, so it is loaded at 8 + 4 = 12.
	EXPECT_EQ(g->first_instruction_index, 8u);
	ASSERT_EQ(p.vm.exec.size(), 14u);
	EXPECT_EQ(p.vm.exec[12].handler, &op_call);
	EXPECT_EQ(p.vm.exec[12].operand.int_value, 0);
	EXPECT_FLOAT_EQ(runBytecode<float>(p.vm, FunctionSignature("g", {})), 3.0f);
	EXPECT_FLOAT_EQ(
	    runBytecode<float>(p.vm, FunctionSignature("f", {TYPE_REAL, TYPE_BOOL}), ArgPack().add(4.0f).addBool(false)),
	    0.0f);
}

TEST(Bytecode, FramesAndTexts)
{
	LangProgram p;
	p.compile("def a() int : 1\ndef b(bool c) bool : c\ndef v(real x, vec3 v) vec3 : v\n"
	          "def m(mat3x3 m, bool c) bool : c\ndef n() bool : m(mat3x3(1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0), true)\n"
	          "def w(int i, bool b, vec2 u, mat2x2 q, mat3x3 r, real x) int : i");
	// Neither m nor w is requested here. The later lookup of m works because n calls it, and
	// building a function also builds what it calls.
	p.build({FunctionSignature("a", {}), FunctionSignature("b", {TYPE_BOOL}),
	         FunctionSignature("v", {TYPE_REAL, TYPE_VEC3}), FunctionSignature("n", {})});
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("a", {}))->bytecode),
	          (std::vector<std::string>{"PUSH_CONSTANTI 1", "RETURN stack offset=0"}));
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("b", {TYPE_BOOL}))->bytecode),
	          (std::vector<std::string>{"PUSH_ARG_ON_STACK_B", "RETURN stack offset=-1"}));
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("v", {TYPE_REAL, TYPE_VEC3}))->bytecode),
	          (std::vector<std::string>{"PUSH_ARG_ON_STACK_VEC3 -16", "RETURN stack offset=-16"}));
	const std::vector<std::string> n = texts(p.vm.getFuncForSig(FunctionSignature("n", {}))->bytecode);
	ASSERT_GE(n.size(), 4u);
	// Counted from the end, n finishes with two pops, CALL and RETURN, so these indices hold
	// however many instructions the matrix constructor takes.
	EXPECT_EQ(n[n.size() - 4], "POP_TO_ARG_STACK_MATRIX3x3");
	EXPECT_EQ(n[n.size() - 3], "POP_TO_ARG_STACK_B");
	// The argument bytes are 36 for the nine floats of the matrix and 1 for the bool, with no
	// padding between them.
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("m", {TYPE_MATRIX3x3, TYPE_BOOL}))->bytecode).back(),
	          "RETURN stack offset=-37");
	EXPECT_EQ(runBytecode<uint8_t>(p.vm, FunctionSignature("n", {})), 1);
	// Argument pushes of the other types show no offset.
	Instruction i;
	// The offset is set to -8 for each opcode, so a text equal to the bare opcode name proves that
	// the operand is left out. PUSH_CONSTANTI below prints the same field.
	for(int code : {1, 2, 3, 5, 6, 21, 22, 25, 7, 14})
	{
		i.opcode = code;
		i.int_value = -8;
		EXPECT_EQ(i.toString(), OpCode(code).toString());
	}
	i.opcode = OpCode::PUSH_CONSTANTI;
	EXPECT_EQ(i.toString(), "PUSH_CONSTANTI -8");
}

TEST(Bytecode, NestedConditionalDistances)
{
	LangProgram p;
	p.compile("def f(bool a, bool b) int : if(a, if(b, 1, 2), 3)");
	p.build({FunctionSignature("f", {TYPE_BOOL, TYPE_BOOL})});
	// The outer false jump goes from 1 to 8, the push of 3, and the inner one from 3 to 6, the
	// push of 2. The inner true branch jumps from 5 to 7, which is itself the outer jump to RETURN
	// at 9, so the result 1 passes through two jumps.
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("f", {TYPE_BOOL, TYPE_BOOL}))->bytecode),
	          (std::vector<std::string>{"PUSH_ARG_ON_STACK_B", "JUMP_IF_FALSE relative offset=7", "PUSH_ARG_ON_STACK_B",
	                                    "JUMP_IF_FALSE relative offset=3", "PUSH_CONSTANTI 1", "JUMP relative offset=2",
	                                    "PUSH_CONSTANTI 2", "JUMP relative offset=2", "PUSH_CONSTANTI 3",
	                                    "RETURN stack offset=-2"}));
	// Runs the four input pairs, so each branch is taken; with a false, b must make no difference.
	for(int a = 0; a < 2; ++a)
		for(int b = 0; b < 2; ++b)
			EXPECT_EQ(runBytecode<int32_t>(p.vm, FunctionSignature("f", {TYPE_BOOL, TYPE_BOOL}),
			                               ArgPack().addBool(a).addBool(b)),
			          a ? (b ? 1 : 2) : 3);
}

TEST(Bytecode, LoaderOperands)
{
	VM vm;
	Instruction i;
	i.opcode = OpCode::PUSH_CONSTANTR;
	i.real_value = 2.5f;
	EXPECT_EQ(vm.toFastInstruction(i).operand.real_value, 2.5f);
	i.opcode = OpCode::PUSH_CONSTANTB;
	i.bool_value = 1;
	EXPECT_EQ(vm.toFastInstruction(i).operand.bool_value, 1);
	i.opcode = OpCode::CALL;
	// Converting a single instruction cannot know where the callee will be loaded. The operand
	// holds this marker until build() patches in the callee's first index.
	EXPECT_EQ(vm.toFastInstruction(i).operand.int_value, -666);
	i.opcode = OpCode::PUSH_CDATA_ON_STACK_VEC3;
	// The data offset is likewise unknown at this stage, so the operand keeps the default of a
	// fresh FastInstruction.
	EXPECT_EQ(vm.toFastInstruction(i).operand.int_value, -1);
	EXPECT_EQ(FastInstruction().operand.int_value, -1);
	// An opcode without a handler must be refused at load time, with its number in the message.
	// FAIL() catches the case where nothing is thrown.
	i.opcode = 26;
	try
	{
		vm.toFastInstruction(i);
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(e.what(), "unimplemented opcode: 26");
	}
}

TEST(Bytecode, ConstantData)
{
	// No builder node makes constant-data pushes; load them through a hand-made function.
	VM vm;
	std::vector<Instruction> code(3);
	code[0].opcode = OpCode::PUSH_CDATA_ON_STACK_VEC2;
	code[0].vec2_value = Vec2<float>(1, 2);
	code[1].opcode = OpCode::PUSH_CDATA_ON_STACK_MATRIX3x3;
	code[1].mat3x3_value = Matrix3<float>(1, 2, 3, 4, 5, 6, 7, 8, 9);
	code[2].opcode = OpCode::RETURN;
	vm.addCompiledFunc(std::make_unique<CompiledFunction>(TYPE_MATRIX3x3, FunctionSignature("c", {}), code, nullptr));
	LangProgram p; // build() loads the program; here only the hand-made function is in it
	vm.build(p.builder, {}, false, false, false);
	// The constants are packed in instruction order: 8 bytes for the vec2 at offset 0, then 36 for
	// the matrix at offset 8. The operands checked next are these byte offsets.
	EXPECT_EQ(vm.constant_data.size(), 44u);
	EXPECT_EQ(vm.exec[0].operand.int_value, 0);
	EXPECT_EQ(vm.exec[1].operand.int_value, 8);
	Matrix3<float> m;
	VMState state;
	vm.runFunction(*vm.getFuncForSig(FunctionSignature("c", {})), state, nullptr, 0, &m);
	EXPECT_EQ(m.e[8], 9.0f);
	EXPECT_EQ(state.value_stack_len, 8); // the vec2 stays below the result
}

TEST(Bytecode, ConstantDataNodes)
{
	// Trees made outside the builder may hold constant-data nodes; they load into the program's constant data.
	LangProgram p;
	Reference<VMFunction> add = new add_TYPE_VEC3_TYPE_VEC3_TYPE_VEC3_VMFunction();
	add->children.push_back(new pushCData_VMFunction<Vec3<float>>(Vec3<float>(1, 2, 3)));
	add->children.push_back(new pushCData_VMFunction<Vec3<float>>(Vec3<float>(10, 20, 30)));
	Reference<VMFunction> e = new e1_TYPE_REAL_TYPE_MATRIX2x2_VMFunction();
	e->children.push_back(new pushCData_VMFunction<Matrix2<float>>(Matrix2<float>(1, 2, 3, 4)));
	p.builder.addFunction(new functionDef_VMFunction(TYPE_VEC3, FunctionSignature("c", {}), add));
	p.builder.addFunction(new functionDef_VMFunction(TYPE_REAL, FunctionSignature("m", {}), e));
	p.build({FunctionSignature("c", {}), FunctionSignature("m", {})});
	EXPECT_EQ(texts(p.vm.getFuncForSig(FunctionSignature("c", {}))->bytecode),
	          (std::vector<std::string>{"PUSH_CDATA_ON_STACK_VEC3", "PUSH_CDATA_ON_STACK_VEC3", "EXECUTE_PREDEFINED_OP",
	                                    "RETURN stack offset=0"}));
	// Two vec3 values of 12 bytes and one mat2x2 of 16 share a single block across both functions.
	// The second push in c therefore reads from offset 12.
	EXPECT_EQ(p.vm.constant_data.size(), 12u + 12u + 16u);
	EXPECT_EQ(p.vm.exec[1].operand.int_value, 12);
	const Vec3<float> v = runBytecode<Vec3<float>>(p.vm, FunctionSignature("c", {}));
	EXPECT_EQ(v.z, 33.0f);
	// Element numbering starts at 0, so e1 of the matrix made from 1, 2, 3, 4 is 2.
	EXPECT_EQ(runBytecode<float>(p.vm, FunctionSignature("m", {})), 2.0f);
	EXPECT_EQ(pushCData_VMFunction<Matrix3<float>>(Matrix3<float>::identity()).returnType(), TYPE_MATRIX3x3);
}

TEST(Bytecode, ConstantDataNodesInNativeCode)
{
	JITProgram p;
	Reference<VMFunction> e = new e5_TYPE_REAL_TYPE_MATRIX3x3_VMFunction();
	e->children.push_back(new pushCData_VMFunction<Matrix3<float>>(Matrix3<float>(1, 2, 3, 4, 5, 6, 7, 8, 9)));
	Reference<VMFunction> add = new add_TYPE_REAL_TYPE_REAL_TYPE_REAL_VMFunction();
	add->children.push_back(e);
	Reference<VMFunction> y = new e1_TYPE_REAL_TYPE_VEC2_VMFunction();
	y->children.push_back(new pushCData_VMFunction<Vec2<float>>(Vec2<float>(0.5f, 0.25f)));
	add->children.push_back(y);
	p.builder.addFunction(new functionDef_VMFunction(TYPE_REAL, FunctionSignature("c", {}), add));
	p.build({FunctionSignature("c", {})});
	VMState state;
	// Element 5 of the matrix is 6 and element 1 of the vec2 is 0.25. Both values and their sum
	// are exact in binary, so native code and bytecode can be compared for equality without a
	// tolerance.
	EXPECT_EQ(p.entry<float (*)(VMState*)>(FunctionSignature("c", {}))(&state), 6.25f);
	EXPECT_EQ(runBytecode<float>(p.vm, FunctionSignature("c", {})), 6.25f);
}
