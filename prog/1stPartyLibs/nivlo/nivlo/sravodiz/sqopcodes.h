// The instruction set: the 82 opcodes in number order, the operand codes they share and the table of
// their names. Compiler, interpreter and bytecode listing all read this one header.
#pragma once
#include "sqinstruction.h"

enum SQOpcode : uint8_t
{
  _OP_DATA_NOP = 0,
  _OP_LOAD = 1,
  _OP_LOAD_MOVE = 2,
  _OP_LOADINT = 3,
  _OP_LOADFLOAT = 4,
  _OP_DLOAD = 5,
  _OP_TAILCALL = 6,
  _OP_CALL = 7,
  _OP_PREPCALL = 8,
  _OP_PREPCALLK = 9,
  _OP_GETK = 10,
  _OP_MOVE = 11,
  _OP_NEWSLOT = 12,
  _OP_NEWSLOTK = 13,
  _OP_DELETE = 14,
  _OP_SET = 15,
  _OP_SETK = 16,
  _OP_SETI = 17,
  _OP_GET = 18,
  _OP_SET_LITERAL = 19,
  _OP_GET_LITERAL = 20,
  _OP_EQ = 21,
  _OP_NE = 22,
  _OP_ADD = 23,
  _OP_ADDI = 24,
  _OP_SUB = 25,
  _OP_MUL = 26,
  _OP_DIV = 27,
  _OP_MOD = 28,
  _OP_BITW = 29,
  _OP_RETURN = 30,
  _OP_LOADNULLS = 31,
  _OP_LOADROOT = 32,
  _OP_LOADBOOL = 33,
  _OP_DMOVE = 34,
  _OP_JMP = 35,
  _OP_JCMP = 36,
  _OP_JCMPI = 37,
  _OP_JCMPF = 38,
  _OP_JCMPK = 39,
  _OP_JZ = 40,
  _OP_SETOUTER = 41,
  _OP_GETOUTER = 42,
  _OP_NEWOBJ = 43,
  _OP_APPENDARRAY = 44,
  _OP_COMPARITH = 45,
  _OP_COMPARITH_K = 46,
  _OP_INC = 47,
  _OP_INCL = 48,
  _OP_PINC = 49,
  _OP_PINCL = 50,
  _OP_CMP = 51,
  _OP_EXISTS = 52,
  _OP_INSTANCEOF = 53,
  _OP_AND = 54,
  _OP_OR = 55,
  _OP_NEG = 56,
  _OP_NOT = 57,
  _OP_BWNOT = 58,
  _OP_CLOSURE = 59,
  _OP_YIELD = 60,
  _OP_RESUME = 61,
  _OP_PREFOREACH = 62,
  _OP_POSTFOREACH = 63,
  _OP_FOREACH = 64,
  _OP_CLONE = 65,
  _OP_TYPEOF = 66,
  _OP_PUSHTRAP = 67,
  _OP_POPTRAP = 68,
  _OP_THROW = 69,
  _OP_NEWSLOTA = 70,
  _OP_GETBASE = 71,
  _OP_CLOSE = 72,
  _OP_NULLCOALESCE = 73,
  _OP_NULLCALL = 74,
  _OP_LOADCALLEE = 75,
  _OP_PATCH_DOCOBJ = 76,
  _OP_LOAD_STATIC_MEMO = 77,
  _OP_SAVE_STATIC_MEMO = 78,
  _OP_FREEZE = 79,
  _OP_CHECK_TYPE = 80,
  _OP_FASTCALL = 81,
};

constexpr int SQ_OPCODE_COUNT = 82;

// A destination operand of 0xFF drops the result (only where the opcode allows it).
constexpr uint8_t SQ_NO_TARGET = 0xFF;

// Comparison codes of JCMP*, CMP and the compiler (the low three bits of arg3 of the jumps).
enum SQCmpOp : uint8_t
{
  CMP_G = 0,
  CMP_GE = 2,
  CMP_L = 3,
  CMP_LE = 4,
  CMP_3W = 5,
};
// Bit 3 of a compare-and-jump's arg3: jump when the comparison holds (set) or fails (clear).
constexpr uint8_t SQ_JCMP_JUMP_IF_TRUE = 0x08;

// Operation codes of BITW (arg3).
enum SQBitwiseOp : uint8_t
{
  BW_AND = 0,
  BW_OR = 2,
  BW_XOR = 3,
  BW_SHIFTL = 4,
  BW_SHIFTR = 5,
  BW_USHIFTR = 6,
};

// Kinds of NEWOBJ (arg3).
enum SQNewObjectType : uint8_t
{
  NOT_TABLE = 0,
  NOT_ARRAY = 1,
  NOT_CLASS = 2,
};

// Value kinds of APPENDARRAY (arg2).
enum SQAppendArrayType : uint8_t
{
  AAT_STACK = 0,
  AAT_LITERAL = 1,
  AAT_INT = 2,
  AAT_FLOAT = 3,
  AAT_BOOL = 4,
};

// Bit 15 of a SAVE_STATIC_MEMO's memo slot: a container value is not kept (evaluated on every run).
constexpr SQInt32 SQ_STATIC_MEMO_NOT_KEPT = 0x8000;

// "_OP_" and the opcode's name, indexed by opcode; read by the bytecode listing.
extern const char *const g_InstrDesc[SQ_OPCODE_COUNT];

// SET_LITERAL and GET_LITERAL are followed by a 64-bit cache word that is never executed: whatever
// walks an instruction stream steps over it.
inline bool sq_op_has_cache_slot(int op) { return op == _OP_SET_LITERAL || op == _OP_GET_LITERAL; }
inline int sq_instruction_slots(int op) { return sq_op_has_cache_slot(op) ? 2 : 1; }

// A jump's destination: the instruction after the jump plus the signed offset.
inline SQInteger sq_jump_target(SQInteger jump_pos, SQInteger offset) { return jump_pos + 1 + offset; }

// The 16-bit forward distance of the static-memo instructions: arg2 the high byte, arg3 the low byte.
inline int sq_memo_distance(const SQInstruction &i) { return (int(i._arg2) << 8) | int(i._arg3); }
inline void sq_set_memo_distance(SQInstruction &i, int distance)
{
  i._arg2 = uint8_t((distance >> 8) & 0xFF);
  i._arg3 = uint8_t(distance & 0xFF);
}
