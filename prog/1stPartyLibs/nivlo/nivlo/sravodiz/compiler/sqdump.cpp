/*
 * Turns a compiled function prototype into readable text and pushes it piece by piece into a
 * caller's print callback. The entry points wrap callback and user pointer in a stream, and one
 * routine prints a function's tables in a fixed order before handing its code to the instruction
 * loop. That loop writes the raw operands of an instruction, then asks a small helper holding the
 * code, literal and nested function arrays for the explanation at the line's end. The prototype is
 * only read. A line usually reaches the callback in several calls, so a sink must not take one
 * call for one line.
 */
#include "sqdump.h"
#include "sqfuncstate.h"
#include <debug/tmv_fatal.h>
#include <sqarray.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqopcodes.h>
#include <sqtable.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Counts the terminating zero. A string literal too long for it also loses the closing quote and
// parenthesis that DumpLiteral puts after the text.
constexpr int DUMP_BUFFER_SIZE = 4096;
const char *const RULE = "--------------------------------------------------------------------";

// The type is tested before the string is read, because a function or local without a name holds
// some other type here.
const char *name_of(const SQObjectPtr &name) { return sq_type(name) == OT_STRING ? _stringval(name) : "<null-name>"; }

const char *cmp_name(int kind)
{
  switch (kind)
  {
    case CMP_G: return ">";
    case CMP_GE: return ">=";
    case CMP_L: return "<";
    case CMP_LE: return "<=";
    case CMP_3W: return "<=>";
    default: return "?";
  }
}

const char *bitw_name(int kind)
{
  switch (kind)
  {
    case BW_AND: return "&";
    case BW_OR: return "|";
    case BW_XOR: return "^";
    case BW_SHIFTL: return "<<";
    case BW_SHIFTR: return ">>";
    case BW_USHIFTR: return ">>>";
    default: return "?";
  }
}

// The absolute index a jump offset leads to; malformed offsets wrap instead of overflowing.
int jump_index(int i, SQInt32 offset) { return int(SQUnsignedInteger32(i) + SQUnsignedInteger32(offset) + 1u); }

// The condition under which a compare-and-jump jumps.
const char *jump_cmp_name(int arg3)
{
  // The low three bits hold the comparison kind; the bits above choose the sense. With those at
  // zero the jump is taken when the comparison fails, so the opposite operator is printed: CMP_L
  // alone gives ">=", CMP_L with 8 added gives "<".
  const int kind = arg3 & 7;
  // Has to come before the sense is looked at: a three-way result has no opposite operator to
  // print.
  if (kind == CMP_3W)
    return "<=>";
  if ((arg3 >> 3) == 0)
  {
    switch (kind)
    {
      case CMP_G: return "<=";
      case CMP_GE: return "<";
      case CMP_L: return ">=";
      case CMP_LE: return ">";
      default: return "?";
    }
  }
  return kind == 1 ? "?" : cmp_name(kind);
}

// The listing of one instruction stream: literal access guarded by the counts.
struct Lister
{
  // The stream and the arrays below are borrowed, so a Lister must not outlive the call that was
  // given them. DumpInstructions fills the fields by position: swapping two of the same type, such
  // as literals and functions, would still compile and list the wrong table.
  const StreamCB &s;
  const SQInstruction *code;
  int n;
  const SQObjectPtr *literals;
  int nliterals;
  const SQObjectPtr *functions;
  int nfunctions;

  // A literal of the header: an index past the table is an internal fault.
  void headerLiteral(SQInteger idx) const
  {
    // The assertion reports the bad index; if execution goes on, literal() tests the range again
    // and prints "?" instead of reading past the table.
    G_ASSERT_TEXT(idx >= 0 && idx < nliterals, "lidx < _nliterals");
    literal(idx);
  }
  void literal(SQInteger idx) const
  {
    // Used directly for operands in the trailing comments, where an index out of range is shown as
    // "?" without an assertion.
    if (idx >= 0 && idx < nliterals)
      DumpLiteral(s, literals[idx]);
    else
      streamprintf(s, "?");
  }
  // Whether the data-nop at i is a static-memo site (its save lies ahead and points back to it).
  bool isMemoSite(int i) const
  {
    // A data-nop with four zero operands is plain filler, so it is ruled out before any distance
    // is taken from it.
    const SQInstruction &ins = code[i];
    if ((ins._arg0 | ins._arg1 | ins._arg2 | ins._arg3) == 0)
      return false;
    // Both directions must agree. For a site at 10 with distance 5 the save is expected at 15, and
    // that save must carry distance 6, since 15 + 1 - 6 = 10. The range tests on m stand before
    // code[m] is read, and m != i rejects a zero distance.
    const int m = i + sq_memo_distance(ins);
    return m > 0 && m < n && m != i && code[m].op == _OP_SAVE_STATIC_MEMO && m + 1 - sq_memo_distance(code[m]) == i;
  }
  void comment(int i) const;
};

void Lister::comment(int i) const
{
  // Operands are copied into wider integers here; cases that need a signed byte cast back to
  // int8_t themselves.
  const SQInstruction &ins = code[i];
  const int a0 = ins._arg0, a2 = ins._arg2, a3 = ins._arg3;
  const SQInt32 a1 = ins._arg1;
  // Worked out for each instruction, even where arg1 is a register, a literal index or float bits,
  // which is why jump_index has to tolerate arbitrary values. For a real jump at 10 with offset -4
  // the result is 7, as offsets count from the next instruction.
  const int j = jump_index(i, a1);
  // For instructions that store, this marker in arg0 means that the result goes to no register, so
  // the arrow is dropped. RETURN and YIELD use the same marker to say that the value is null.
  const bool noTarget = a0 == SQ_NO_TARGET;
  switch (ins.op)
  {
    case _OP_LOAD:
    case _OP_LOADINT:
    case _OP_LOADFLOAT:
    case _OP_LOADBOOL:
    case _OP_LOADROOT:
    case _OP_LOADCALLEE: streamprintf(s, "  // -> r%d", a0); break;
    case _OP_LOAD_MOVE: streamprintf(s, "  // -> r%d, r%d -> r%d", a0, a3, a2); break;
    // Two loads in one instruction: arg1 is the literal for register arg0, and arg3 the literal
    // for register arg2.
    case _OP_DLOAD:
      streamprintf(s, "  //");
      literal(a1);
      streamprintf(s, " -> r%d, ", a0);
      literal(a3);
      streamprintf(s, " -> r%d", a2);
      break;
    case _OP_MOVE: streamprintf(s, "  // r%d -> r%d", a1, a0); break;
    case _OP_DMOVE: streamprintf(s, "  // r%d -> r%d, r%d -> r%d", a1, a0, a3, a2); break;
    // arg1 is a count, not a register: arg0 = 4 with arg1 = 3 prints the inclusive range r4 .. r6.
    case _OP_LOADNULLS: streamprintf(s, "  // null -> [r%d .. r%d]", a0, int(SQInteger(a0) + a1 - 1)); break;
    case _OP_GET: streamprintf(s, "  // r%d[r%d] -> r%d", a2, a1, a0); break;
    case _OP_GETK:
    case _OP_GET_LITERAL:
      streamprintf(s, "  // r%d.[", a2);
      literal(a1);
      streamprintf(s, "] -> r%d", a0);
      break;
    case _OP_SET:
      if (noTarget)
        streamprintf(s, "  // r%d[r%d] = r%d", a2, a1, a3);
      else
        streamprintf(s, "  // r%d[r%d] = r%d -> r%d", a2, a1, a3, a0);
      break;
    case _OP_SETK:
    case _OP_SET_LITERAL:
      streamprintf(s, "  // r%d[", a2);
      literal(a1);
      if (noTarget)
        streamprintf(s, "] = r%d", a3);
      else
        streamprintf(s, "] = r%d -> r%d", a3, a0);
      break;
    case _OP_SETI:
      if (noTarget)
        streamprintf(s, "  // r%d[%d] = r%d", a2, a1, a3);
      else
        streamprintf(s, "  // r%d[%d] = r%d -> r%d", a2, a1, a3, a0);
      break;
    case _OP_NEWSLOT: streamprintf(s, "  // r%d[r%d] <- r%d", a2, a1, a3); break;
    case _OP_NEWSLOTK:
      streamprintf(s, "  // r%d[", a2);
      literal(a1);
      streamprintf(s, "] <- r%d", a3);
      break;
    // The operands sit differently from NEWSLOT: here the object is in arg1 and the key in arg2,
    // while arg0 carries flags, of which bit 0x02 marks a static member.
    case _OP_NEWSLOTA: streamprintf(s, "  // r%d[r%d] <- r%d %s", a1, a2, a3, (a0 & 0x02) ? " static" : ""); break;
    case _OP_DELETE: streamprintf(s, "  // delete r%d[r%d] -> r%d", a1, a2, a0); break;
    case _OP_GETOUTER: streamprintf(s, "  // outer[%d] -> r%d", a1, a0); break;
    case _OP_SETOUTER:
      if (noTarget)
        streamprintf(s, "  // r%d -> outer[%d]", a2, a1);
      else
        streamprintf(s, "  // r%d -> outer[%d] -> r%d", a2, a1, a0);
      break;
    case _OP_EQ:
    case _OP_NE:
    {
      const char *opName = ins.op == _OP_EQ ? "==" : "!=";
      // A nonzero arg3 turns arg1 from a register number into a literal index.
      if (a3 != 0)
      {
        streamprintf(s, "  // r%d %s ", a2, opName);
        literal(a1);
        streamprintf(s, " -> r%d", a0);
      }
      else
        streamprintf(s, "  // r%d %s r%d -> r%d", a2, opName, a1, a0);
      break;
    }
    case _OP_CMP: streamprintf(s, "  // r%d %s r%d -> r%d", a2, cmp_name(a3), a1, a0); break;
    case _OP_BITW: streamprintf(s, "  // r%d %s r%d -> r%d", a2, bitw_name(a3), a1, a0); break;
    case _OP_ADD: streamprintf(s, "  // r%d + r%d -> r%d", a2, a1, a0); break;
    case _OP_SUB: streamprintf(s, "  // r%d - r%d -> r%d", a2, a1, a0); break;
    case _OP_MUL: streamprintf(s, "  // r%d * r%d -> r%d", a2, a1, a0); break;
    case _OP_DIV: streamprintf(s, "  // r%d / r%d -> r%d", a2, a1, a0); break;
    case _OP_MOD: streamprintf(s, "  // r%d %% r%d -> r%d", a2, a1, a0); break;
    case _OP_ADDI: streamprintf(s, "  // r%d + %d -> r%d", a2, a1, a0); break;
    case _OP_EXISTS: streamprintf(s, "  // r%d in r%d -> r%d", a2, a1, a0); break;
    case _OP_INSTANCEOF: streamprintf(s, "  // r%d instanceof r%d -> r%d", a2, a1, a0); break;
    case _OP_NEG: streamprintf(s, "  // -r%d -> r%d", a1, a0); break;
    case _OP_NOT: streamprintf(s, "  // !r%d -> r%d", a1, a0); break;
    case _OP_BWNOT: streamprintf(s, "  // ~r%d -> r%d", a1, a0); break;
    case _OP_CLONE: streamprintf(s, "  // clone r%d -> r%d", a1, a0); break;
    case _OP_TYPEOF: streamprintf(s, "  // typeof r%d -> r%d", a1, a0); break;
    case _OP_RESUME: streamprintf(s, "  // resume r%d -> r%d", a1, a0); break;
    case _OP_FREEZE: streamprintf(s, "  // freeze r%d -> r%d", a1, a0); break;
    case _OP_COMPARITH:
      // arg1 packs two registers, the object in the upper 16 bits and the right-hand value in the
      // lower 16, and arg3 is the operator as a character. With arg1 = 0x00030005, arg2 = 7 and
      // arg3 = '+' the text starts "r3[r7] += r5".
      streamprintf(s, "  // r%d[r%d] %c= r%d -> r%d", a1 >> 16, a2, char(a3), a1 & 0xFFFF, a0);
      break;
    case _OP_COMPARITH_K:
      streamprintf(s, "  // r%d.[", a1 >> 16);
      literal(a2);
      streamprintf(s, "] %c= r%d -> r%d", char(a3), a1 & 0xFFFF, a0);
      break;
    // The step is a signed byte kept in arg3, so a stored 255 is printed as -1. The same holds for
    // the three cases that follow.
    case _OP_INC: streamprintf(s, "  // r%d[r%d] += %d -> r%d", a1, a2, int(int8_t(a3)), a0); break;
    case _OP_INCL: streamprintf(s, "  // r%d += %d", a1, int(int8_t(a3))); break;
    case _OP_PINC: streamprintf(s, "  // r%d[r%d] (old -> r%d) += %d", a1, a2, a0, int(int8_t(a3))); break;
    case _OP_PINCL: streamprintf(s, "  // r%d (old -> r%d) += %d", a1, a0, int(int8_t(a3))); break;
    case _OP_NEWOBJ:
    {
      const char *kind = a3 == NOT_TABLE ? "table" : a3 == NOT_ARRAY ? "array" : a3 == NOT_CLASS ? "class" : "unknown";
      streamprintf(s, "  // new %s -> r%d", kind, a0);
      break;
    }
    case _OP_APPENDARRAY:
      streamprintf(s, "  // r%d.append(", a0);
      // arg2 decides how arg1 is read: as a register, a literal index, the integer itself, the bit
      // pattern of a float, or a truth value.
      switch (a2)
      {
        case AAT_STACK: streamprintf(s, "r%d", a1); break;
        case AAT_LITERAL: literal(a1); break;
        case AAT_INT: streamprintf(s, "%d", a1); break;
        // Nine significant digits are enough to tell any two 32-bit floats apart.
        case AAT_FLOAT: streamprintf(s, "%1.9g", double(sq_float_of_bits(a1))); break;
        case AAT_BOOL: streamprintf(s, "%s", a1 ? "true" : "false"); break;
        default: streamprintf(s, "unknown"); break;
      }
      streamprintf(s, ")");
      break;
    case _OP_GETBASE: streamprintf(s, "  // base -> r%d", a0); break;
    case _OP_CHECK_TYPE: streamprintf(s, "  // check r%d type mask=0x%X", a0, unsigned(a1)); break;
    case _OP_PATCH_DOCOBJ: streamprintf(s, "  // patch docobj r%d", a0); break;
    case _OP_PREPCALL: streamprintf(s, "  // r%d[r%d] -> func=r%d, this=r%d", a2, a1, a0, a3); break;
    case _OP_PREPCALLK:
      streamprintf(s, "  // r%d[", a2);
      literal(a1);
      streamprintf(s, "] -> func=r%d, this=r%d", a0, a3);
      break;
    case _OP_CALL: streamprintf(s, "  // (call r%d) -> r%d", a1, a0); break;
    case _OP_TAILCALL: streamprintf(s, "  // tailcall r%d(%d args) -> r%d", a1, a3, a0); break;
    case _OP_FASTCALL: streamprintf(s, "  // (fastcall r%d) -> r%d", a1, a0); break;
    case _OP_NULLCALL: streamprintf(s, "  // (if r%d then call r%d) -> r%d", a1, a1, a0); break;
    case _OP_CLOSURE:
      streamprintf(s, "  // closure ");
      // Index, type and name are each checked before the next is used; if one fails, only the
      // target register is printed.
      if (a1 >= 0 && a1 < nfunctions && sq_type(functions[a1]) == OT_FUNCPROTO &&
          sq_type(_funcproto(functions[a1])->_name) == OT_STRING)
        streamprintf(s, "%s", _stringval(_funcproto(functions[a1])->_name));
      streamprintf(s, " -> r%d", a0);
      break;
    case _OP_RETURN:
      if (noTarget)
        streamprintf(s, "  // return null");
      else
        streamprintf(s, "  // return r%d", a1);
      break;
    case _OP_YIELD:
      if (noTarget)
        streamprintf(s, "  // yield null");
      else
        streamprintf(s, "  // yield r%d", a1);
      break;
    case _OP_JZ:
      // A nonzero arg2 reverses the test, so the jump is taken on a true value. Both format
      // strings must keep the same arguments in the same order.
      streamprintf(s, a2 ? "  // if r%d jump to %d" : "  // if not r%d jump to %d", a0, j);
      break;
    case _OP_JCMP: streamprintf(s, "  // if r%d %s r%d jump to %d", a2, jump_cmp_name(a3), a0, j); break;
    case _OP_JCMPI:
      // arg1 is taken by the constant, so the jump offset moves to arg0 as a signed byte, which
      // limits it to -128 .. 127. At instruction 20 an arg0 of 250 means -6 and leads to 15. JCMPF
      // works the same way, while JCMPK keeps the offset in arg1 and puts its literal index in
      // arg0.
      streamprintf(s, "  // if r%d %s %d jump to %d", a2, jump_cmp_name(a3), a1, i + 1 + int8_t(a0));
      break;
    case _OP_JCMPF:
      streamprintf(s, "  // if r%d %s %g jump to %d", a2, jump_cmp_name(a3), double(sq_float_of_bits(a1)),
        i + 1 + int8_t(a0));
      break;
    case _OP_JCMPK:
      streamprintf(s, "  // if r%d %s ", a2, jump_cmp_name(a3));
      literal(a0);
      streamprintf(s, " jump to %d", j);
      break;
    case _OP_AND: streamprintf(s, "  // if r%d is false: r%d -> r%d, jump to %d", a2, a2, a0, j); break;
    case _OP_OR: streamprintf(s, "  // if r%d is true: r%d -> r%d, jump to %d", a2, a2, a0, j); break;
    case _OP_NULLCOALESCE: streamprintf(s, "  // if r%d != null: r%d -> r%d, jump to %d", a2, a2, a0, j); break;
    case _OP_PREFOREACH:
      // The loop owns three consecutive registers starting at arg2; FOREACH below names the first
      // two as key and value.
      streamprintf(s, "  // init iter r%d -> [r%d..r%d], if empty jump to %d", a0, a2, a2 + 2, j);
      break;
    case _OP_POSTFOREACH: streamprintf(s, "  // if iter r%d dead jump to %d", a0, j); break;
    case _OP_FOREACH:
      streamprintf(s, "  // iter r%d next -> key=r%d, val=r%d, jump to %d", a0, a2, a2 + 1, j);
      break;
    case _OP_PUSHTRAP: streamprintf(s, "  // catch -> r%d, jump to %d", a0, j); break;
    case _OP_POPTRAP: streamprintf(s, "  // pop %d trap(s)", a0); break;
    case _OP_THROW: streamprintf(s, "  // throw r%d", a0); break;
    case _OP_CLOSE: streamprintf(s, "  // close outers from r%d", a1); break;
    case _OP_LOAD_STATIC_MEMO:
    {
      // The distance counts from the next instruction. At 10 with distance 5 the target is 16,
      // just past the matching save at 15.
      const int t = i + 1 + sq_memo_distance(ins);
      streamprintf(s, "  // staticmemo[%d] -> r%d, jump to ", a1, a0);
      if (t < n)
        streamprintf(s, "%d", t);
      else
        streamprintf(s, "?");
      break;
    }
    case _OP_SAVE_STATIC_MEMO:
    {
      // Points back to the site that this save rewrites, the reverse of the step in isMemoSite.
      // The second destination register is read from that site's own arg0, hence the range test
      // before code[m].
      const int m = i + 1 - sq_memo_distance(ins);
      // The slot number is the low 15 bits of arg1; the not-kept flag is tested separately and
      // shown as "(auto)".
      streamprintf(s, "  // r%d -> staticmemo[%d], r%d -> ", a0, a1 & 0x7FFF, a0);
      if (m >= 0 && m < n)
        streamprintf(s, "r%d, modify instr at %d", code[m]._arg0, m);
      else
        streamprintf(s, "r?, modify instr at ?");
      streamprintf(s, "%s", (a1 & SQ_STATIC_MEMO_NOT_KEPT) ? " (auto)" : "");
      break;
    }
    case _OP_DATA_NOP:
      // A memo site that is still a data-nop already carries the operands of the load, so the
      // listing shows that load. Other data-nops get no comment.
      if (isMemoSite(i))
        streamprintf(s, "  // LOAD_STATIC_MEMO: staticmemo[%d] -> r%d, jump to %d%s", a1 & 0x7FFF, a0,
          i + sq_memo_distance(ins) + 1, (a1 & SQ_STATIC_MEMO_NOT_KEPT) ? " (auto)" : "");
      break;
    // Opcodes without a case get no explanation here; the target of JMP is printed by
    // DumpInstructions.
    default: break;
  }
}
} // namespace

void streamprintf(const StreamCB &stream, const char *format, ...)
{
  char buffer[DUMP_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // The finished text is passed on as data and not as a format, so percent signs inside script
  // strings come out unchanged.
  stream.print(buffer, stream.user);
}

// Has the signature of SQDUMPPRINT so that it can serve as the callback for standard output. fputs
// adds no newline, which lets a line be built from several pieces.
void sq_stream_write_file(const char *text, void *file) { fputs(text, static_cast<FILE *>(file)); }

void DumpLiteral(const StreamCB &s, const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    case OT_NULL: streamprintf(s, "null"); break;
    case OT_BOOL: streamprintf(s, "bool(%s)", _integer(v) ? "true" : "false"); break;
    case OT_INTEGER: streamprintf(s, "int(%ld)", long(_integer(v))); break;
    case OT_FLOAT: streamprintf(s, "float(%1.9g)", double(_float(v))); break;
    case OT_STRING: streamprintf(s, "string(\"%s\")", _stringval(v)); break;
    case OT_ARRAY: streamprintf(s, "array(0x%p size=%d)", (void *)_array(v), int(_array(v)->Size())); break;
    case OT_TABLE: streamprintf(s, "table(0x%p size=%d)", (void *)_table(v), int(_table(v)->CountUsed())); break;
    case OT_CLOSURE:
    {
      // The address shown is that of the prototype, not of the closure, so two closures of one
      // function print the same address.
      SQFunctionProto *f = _closure(v)->_function;
      streamprintf(s, "%s(0x%p \"%s\")", GetTypeName(v), (void *)f, f ? name_of(f->_name) : "<null-name>");
      break;
    }
    case OT_NATIVECLOSURE:
      streamprintf(s, "%s(0x%p \"%s\")", GetTypeName(v), (void *)_nativeclosure(v), name_of(_nativeclosure(v)->_name));
      break;
    case OT_GENERATOR:
    {
      // A generator's name is reached through its closure; if that slot holds no closure, or one
      // without a function, the placeholder name is printed.
      const SQObjectPtr &c = _generator(v)->_closure;
      const char *name = sq_type(c) == OT_CLOSURE && _closure(c)->_function ? name_of(_closure(c)->_function->_name) : "<null-name>";
      streamprintf(s, "%s(0x%p \"%s\")", GetTypeName(v), (void *)_generator(v), name);
      break;
    }
    case OT_FUNCPROTO:
      streamprintf(s, "%s(0x%p \"%s\")", GetTypeName(v), (void *)_funcproto(v), name_of(_funcproto(v)->_name));
      break;
    default: streamprintf(s, "%s(0x%p)", GetTypeName(v), (void *)_rawval(v)); break;
  }
}

void DumpInstructions(const StreamCB &s, SQLineInfosHeader *lineInfos, int nlineinfos, const SQInstruction *code,
  int n, const SQObjectPtr *literals, int nliterals, const SQObjectPtr *functions, int nfunctions, int mark)
{
  const Lister lister{s, code, n, literals, nliterals, functions, nfunctions};
  // Lives outside the loop so that what GetLine leaves in it reaches the lookup for the next
  // instruction.
  int hint = 0;
  for (int i = 0; i < n; i++)
  {
    const SQInstruction &ins = code[i];
    bool step = false;
    // Without line information the table is not touched, and the line is shown as 000 with no step
    // mark.
    const int line = nlineinfos > 0 ? SQFunctionProto::GetLine(lineInfos, nlineinfos, i, &hint, &step) : 0;
    const char lc = step ? '-' : ' ';
    const char mc = i == mark ? '>' : ' ';
    // An opcode with a cache slot is followed by a word of data. Only the preceding opcode reveals
    // this, so the test comes before the word is formatted as an instruction.
    const bool dataWord = i > 0 && sq_op_has_cache_slot(code[i - 1].op);
    // The bound keeps an unknown opcode from reading past the name table; such an opcode ends in
    // the last branch below, which prints its number.
    const char *name = ins.op < SQ_OPCODE_COUNT ? g_InstrDesc[ins.op] : "";
    if (dataWord)
    {
      uint64_t word;
      // Copies eight bytes into an integer instead of casting the pointer, which would break the
      // aliasing rules. This needs an SQInstruction of at least eight bytes.
      memcpy(&word, &ins, sizeof word);
      streamprintf(s, "[line%c%03d]%c[op %03d] HINT (0x%lx)", lc, line, mc, i, (unsigned long)word);
    }
    else if (ins.op == _OP_LOAD || ins.op == _OP_DLOAD || ins.op == _OP_PREPCALLK || ins.op == _OP_GETK)
    {
      streamprintf(s, "[line%c%03d]%c[op %03d] %15s %d ", lc, line, mc, i, name, ins._arg0);
      // In these four opcodes arg1 is a literal index, so the value is printed in place of the
      // number; DLOAD does the same for arg3.
      lister.headerLiteral(ins._arg1);
      if (ins.op == _OP_DLOAD)
      {
        streamprintf(s, " %d ", ins._arg2);
        lister.headerLiteral(ins._arg3);
      }
      else
        streamprintf(s, " %d %d", ins._arg2, ins._arg3);
    }
    else if (ins.op == _OP_LOADFLOAT || ins.op == _OP_JCMPF)
      streamprintf(s, "[line%c%03d]%c[op %03d] %15s %d %1.9g %d %d", lc, line, mc, i, name, ins._arg0,
        double(sq_float_of_bits(ins._arg1)), ins._arg2, ins._arg3);
    else if (ins.op < SQ_OPCODE_COUNT)
      streamprintf(s, "[line%c%03d]%c[op %03d] %15s %d %d %d %d", lc, line, mc, i, name, ins._arg0, ins._arg1,
        ins._arg2, ins._arg3);
    else
      streamprintf(s, "[line%c%03d]%c[op %03d] INVALID INSTRUNCTION (%d)", lc, line, mc, i, ins.op);
    if (ins.op == _OP_JMP)
      streamprintf(s, "  // jump to %d", jump_index(i, ins._arg1));
    lister.comment(i);
    streamprintf(s, "\n");
  }
}

void DumpImpl(const StreamCB &s, SQFunctionProto *f, bool recursive, int mark)
{
  // Nested functions are listed in full before this one prints its first line, so their listings
  // never split it.
  if (recursive)
    for (SQInt32 k = 0; k < f->_nfunctions; k++)
    {
      const SQObjectPtr &child = f->_functions[k];
      G_ASSERT_TEXT(sq_type(child) == OT_FUNCPROTO, "sq_isfunction(f)");
      // Children get -1 because mark is an instruction index into the outer function's code and
      // would flag an unrelated line in theirs. A child of another type is reported by the
      // assertion above and then skipped.
      if (sq_type(child) == OT_FUNCPROTO)
        DumpImpl(s, _funcproto(child), true, -1);
    }
  streamprintf(s, "SQInstruction sizeof %d\n", int(sizeof(SQInstruction)));
  streamprintf(s, "SQObject sizeof %d\n", int(sizeof(tagSQObject)));
  streamprintf(s, "%s\n", RULE);
  streamprintf(s, "*****FUNCTION [%s]\n", sq_type(f->_name) == OT_STRING ? _stringval(f->_name) : "unknown");
  streamprintf(s, "-----LITERALS\n");
  for (SQInt32 k = 0; k < f->_nliterals; k++)
  {
    streamprintf(s, "[%d] ", int(k));
    DumpLiteral(s, f->_literals[k]);
    streamprintf(s, "\n");
  }
  streamprintf(s, "-----STATIC MEMOS\n");
  for (SQInt32 k = 0; k < f->_nstaticmemos; k++)
  {
    streamprintf(s, "[%d] ", int(k));
    DumpLiteral(s, f->_staticmemos[k]);
    streamprintf(s, "\n");
  }
  streamprintf(s, "-----RESULT TYPE MASK = 0x%X\n", unsigned(f->_result_type_mask));
  if (f->_async)
    streamprintf(s, "-----ASYNC\n");
  streamprintf(s, "-----PARAMS\n");
  if (f->_varparams)
    streamprintf(s, "<<VARPARAMS>>\n");
  for (SQInt32 k = 0; k < f->_nparameters; k++)
  {
    streamprintf(s, "[%d] ", int(k));
    DumpLiteral(s, f->_parameters[k]);
    // The type masks run parallel to the parameter names, so one index serves both arrays.
    streamprintf(s, ", type mask = 0x%X\n", unsigned(f->_param_type_masks[k]));
  }
  streamprintf(s, "-----LOCALS\n");
  for (SQInt32 k = 0; k < f->_nlocalvarinfos; k++)
  {
    const SQLocalVarInfo &lv = f->_localvarinfos[k];
    // Columns are the register, the name, and the first and last instruction index recorded for
    // the variable.
    streamprintf(s, "[%d] %s \t%d %d\n", int(lv._pos), name_of(lv._name), int(lv._start_op), int(lv._end_op));
  }
  streamprintf(s, "-----LINE INFO\n");
  for (SQInt32 k = 0; k < f->_nlineinfos; k++)
    streamprintf(s, "op [%d] line [%d]%s\n", int(f->_lineinfos->entryOp(k)), f->_lineinfos->entryLine(k),
      f->_lineinfos->entryStep(k) ? " dbgstep" : "");
  streamprintf(s, "-----dump\n");
  DumpInstructions(s, f->_lineinfos, f->_nlineinfos, f->_instructions, f->_ninstructions, f->_literals,
    f->_nliterals, f->_functions, f->_nfunctions, mark);
  streamprintf(s, "-----\n");
  streamprintf(s, "stack size[%d]\n", int(f->_stacksize));
  streamprintf(s, "%s\n\n", RULE);
}

void Dump(SQDUMPPRINT print, void *user, SQFunctionProto *proto, bool recursive, int mark)
{
  // The temporary stream lives until this statement ends, which covers the whole recursion that
  // refers to it.
  DumpImpl(StreamCB{print, user}, proto, recursive, mark);
}

void Dump(SQFunctionProto *proto, int mark) { Dump(sq_stream_write_file, stdout, proto, false, mark); }

void DumpValue(SQDUMPPRINT print, void *user, const tagSQObject &value, int mark)
{
  SQFunctionProto *f = nullptr;
  if (sq_type(value) == OT_FUNCPROTO)
    f = _funcproto(value);
  else if (sq_type(value) == OT_CLOSURE)
    f = _closure(value)->_function;
  // Reached with null by values of other types and by a closure that has no function; both get the
  // message instead of a listing.
  if (!f)
  {
    print("Object is not a FunctionProto", user);
    return;
  }
  Dump(print, user, f, true, mark);
}
