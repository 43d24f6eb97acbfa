/*
 * Collects the parts of a function in vectors and turns them into a prototype in one go. op()
 * appends instructions and starts line entries, while jump() also leaves a fixup, so a label may
 * be bound after the jumps that use it. build() first resolves the fixups, then checks every
 * operand against the table below, and only then allocates and fills the prototype. All checks
 * share one failed flag that is never reset: after a single mistake each build() answers null.
 */
#include "proto_builder.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <sqstate.h>

namespace
{
// Operand kinds of arg0, arg1, arg2, arg3 by opcode: r register, t register or 0xFF, k literal, j jump
// offset, f nested prototype, o outer, m static memo, e register or literal (by arg3), v value register
// unless arg0 is 0xFF, - not checked.
const char *const operand_kinds[SQ_OPCODE_COUNT] = {
  "----", "rk--", "rkrr", "r---", "r---", "rkrk", "trr-", "trr-", "rrrr", "rkrr", // 0-9
  "rkr-", "rr--", "trrr", "tkrr", "rrr-", "trrr", "tkrr", "t-rr", "rrr-", "tkrr", // 10-19
  "rkr-", "rer-", "rer-", "rrr-", "r-r-", "rrr-", "rrr-", "rrr-", "rrr-", "rrr-", // 20-29
  "-v--", "r---", "r---", "r---", "rrrr", "-j--", "rjr-", "j-r-", "j-r-", "kjr-", // 30-39
  "rj--", "tor-", "rorr", "r---", "r---", "r-r-", "r-k-", "rrr-", "-r--", "rrr-", // 40-49
  "rr--", "rrr-", "rrr-", "rrr-", "rjr-", "rjr-", "rr--", "rr--", "rr--", "rf--", // 50-59
  "-r--", "rr--", "rjr-", "rj--", "rjr-", "rr--", "rr--", "rjr-", "----", "r---", // 60-69
  "-rrr", "r---", "-r--", "rjr-", "trr-", "r-rr", "r---", "rm--", "rm--", "rr--", // 70-79
  "r---", "trr-"};                                                               // 80-81
} // namespace

ProtoBuilder::ProtoBuilder(SQSharedState *ss_, const char *name_, const char *source_) :
  ss(ss_), name(name_ ? name_ : ""), source(source_ ? source_ : "")
{}

ProtoBuilder &ProtoBuilder::stackSize(int n)
{
  stacksize = n;
  return *this;
}
ProtoBuilder &ProtoBuilder::langFeatures(SQUnsignedInteger32 f)
{
  features = f;
  return *this;
}
// Names and masks are parallel vectors joined by index in build(), so they must grow together.
ProtoBuilder &ProtoBuilder::param(const char *n, SQInt32 mask)
{
  params.push_back(n);
  masks.push_back(mask);
  return *this;
}
ProtoBuilder &ProtoBuilder::defaultParam(SQInt32 slot)
{
  defaults.push_back(slot);
  return *this;
}
ProtoBuilder &ProtoBuilder::variadic(bool on)
{
  isVariadic = on;
  return *this;
}
ProtoBuilder &ProtoBuilder::generator(bool on)
{
  isGenerator = on;
  return *this;
}
ProtoBuilder &ProtoBuilder::async(bool on)
{
  isAsync = on;
  return *this;
}
ProtoBuilder &ProtoBuilder::pure(bool on)
{
  isPure = on;
  return *this;
}
ProtoBuilder &ProtoBuilder::nodiscard(bool on)
{
  isNodiscard = on;
  return *this;
}
ProtoBuilder &ProtoBuilder::resultMask(SQInt32 mask)
{
  resultTypeMask = mask;
  return *this;
}
ProtoBuilder &ProtoBuilder::staticMemos(int n)
{
  nmemos = n;
  return *this;
}
ProtoBuilder &ProtoBuilder::outer(const char *n, SQUnsignedInteger32 type, SQInteger src)
{
  outers.push_back({n, type, src});
  return *this;
}
ProtoBuilder &ProtoBuilder::local(const char *n, SQUnsignedInteger32 pos, SQUnsignedInteger32 startOp, SQUnsignedInteger32 endOp)
{
  locals.push_back({n, pos, startOp, endOp});
  return *this;
}

int ProtoBuilder::literal(const SQObjectPtr &v)
{
  literals.push_back(v);
  return int(literals.size() - 1);
}
int ProtoBuilder::literal(const char *s) { return literal(SQObjectPtr(ss, s, -1)); }

// On a wrong object the 0 is only a filler index: the failed flag keeps build() from producing a
// prototype with it.
int ProtoBuilder::nested(const SQObjectPtr &proto)
{
  if (!check("a nested function is a prototype", sq_type(proto) == OT_FUNCPROTO, -1))
    return 0;
  functions.push_back(proto);
  return int(functions.size() - 1);
}

// Nothing is recorded until the next op(). Of two calls with no instruction between them, only the
// second leaves an entry.
ProtoBuilder &ProtoBuilder::line(int l, bool step)
{
  curLine = l;
  curStep = step;
  lineDue = true;
  return *this;
}

int ProtoBuilder::op(SQOpcode o, int arg0, SQInt32 arg1, int arg2, int arg3)
{
  // The check does not stop the emission. An operand of 256 would be cut to 0 below, but build()
  // then answers null.
  check("operand fields are bytes", arg0 >= 0 && arg0 <= 255 && arg2 >= 0 && arg2 <= 255 && arg3 >= 0 && arg3 <= 255,
    int(code.size()));
  const int pos = int(code.size());
  // The first instruction gets an entry even if line() was never called, so the table starts at
  // instruction 0 and build() can read lines[0].
  if (lineDue || lines.empty())
  {
    lines.push_back({pos, curLine, curStep});
    lineDue = false;
  }
  SQInstruction i;
  i._arg1 = arg1;
  i.op = uint8_t(o);
  i._arg0 = uint8_t(arg0);
  i._arg2 = uint8_t(arg2);
  i._arg3 = uint8_t(arg3);
  code.push_back(i);
  cacheWord.push_back(false);
  // The cache word takes an index of its own. After such an opcode at 4 the next instruction is at
  // 6, so positions should be taken from op()'s answer and not counted by hand. cacheWord keeps
  // one flag per slot of code.
  if (sq_op_has_cache_slot(o))
  {
    code.push_back(SQInstruction{0, 0, 0, 0, 0});
    cacheWord.push_back(true);
  }
  return pos;
}

ProtoBuilder::Label ProtoBuilder::label()
{
  labels.push_back(-1);
  return Label{int(labels.size() - 1)};
}

void ProtoBuilder::bind(Label l)
{
  // The range test comes first, so a default Label with id -1 is reported and does not index the
  // vector.
  if (check("a label is bound once", l.id >= 0 && l.id < int(labels.size()) && labels[l.id] < 0, int(code.size())))
    labels[l.id] = int(code.size());
}

// The field that holds the offset is overwritten in build(), so a value passed for it here is
// lost. For JCMPI and JCMPF that is arg0, and arg1 stays as the caller gave it.
int ProtoBuilder::jump(SQOpcode o, Label to, int arg0, SQInt32 arg1, int arg2, int arg3)
{
  const int pos = op(o, arg0, arg1, arg2, arg3);
  fixups.push_back({pos, to.id, o == _OP_JCMPI || o == _OP_JCMPF});
  return pos;
}

// The failure is not fatal to the test: the caller goes on and may report more mistakes. A
// position of -1 stands for the function as a whole and is left out of the message.
bool ProtoBuilder::check(const char *what, bool ok, int pos)
{
  if (!ok)
  {
    ADD_FAILURE() << "bytecode builder (" << name << "): " << what << (pos >= 0 ? " at instruction " : "")
                  << (pos >= 0 ? std::to_string(pos) : std::string());
    failed = true;
  }
  return ok;
}

// The collected parts are not used up. A second call patches the same offsets again and creates
// another prototype.
SQObjectPtr ProtoBuilder::build()
{
  const int n = int(code.size());
  check("the function has instructions", n > 0, -1);
  check("the variadic flag needs a parameter", !isVariadic || !params.empty(), -1);
  check("defaults belong to parameters", defaults.size() <= params.size(), -1);
  for (const Fixup &f : fixups)
  {
    const bool bound = f.label >= 0 && f.label < int(labels.size()) && labels[f.label] >= 0;
    if (!check("a jump's label is bound", bound, f.pos))
      continue;
    const int target = labels[f.label];
    // A label bound after the last instruction has target n and is refused here. The size test
    // must come first, as cacheWord has no entry n.
    check("a jump lands inside the function", target < n && !cacheWord[target], f.pos);
    // Offsets count from the slot after the jump. From 2 to 7 it is 7 - 3 = 4, and back from 7 to
    // 2 it is 2 - 8 = -6.
    const int offset = target - (f.pos + 1);
    if (f.inArg0)
    {
      // The offset is stored as a signed byte: -6 becomes 250 in the unsigned field.
      if (check("a short jump fits 8 bits", offset >= -128 && offset <= 127, f.pos))
        code[f.pos]._arg0 = uint8_t(int8_t(offset));
    }
    else
      code[f.pos]._arg1 = offset;
  }
  if (failed)
    return SQObjectPtr(); // a bad label is reported once, not again as a bad offset
  // This pass runs after the patching, so it sees final offsets, including those passed straight
  // to op() without a label.
  for (int pos = 0; pos < n; pos++)
  {
    if (cacheWord[pos])
      continue;
    const SQInstruction &i = code[pos];
    if (i.op >= SQ_OPCODE_COUNT)
      continue; // opcodes past the table are skipped by the VM: tests emit them on purpose
    const char *kinds = operand_kinds[i.op];
    const int args[4] = {i._arg0, i._arg1, i._arg2, i._arg3};
    for (int a = 0; a < 4; a++)
    {
      const int v = args[a];
      switch (kinds[a])
      {
        case 'r': check("a register below the stack size", v >= 0 && v < stacksize, pos); break;
        // 0xFF means there is no target, so it passes whatever the stack size is.
        case 't': check("a target register below the stack size", v == 0xFF || (v >= 0 && v < stacksize), pos); break;
        case 'k': check("a literal index", v >= 0 && v < int(literals.size()), pos); break;
        case 'f': check("a nested function index", v >= 0 && v < int(functions.size()), pos); break;
        case 'o': check("an outer index", v >= 0 && v < int(outers.size()), pos); break;
        // Only the low 15 bits are the slot number: 0x8002 is checked as slot 2.
        case 'm': check("a static memo slot", (v & 0x7FFF) < nmemos, pos); break;
        case 'e':
          if (i._arg3)
            check("a literal index", v >= 0 && v < int(literals.size()), pos);
          else
            check("a register below the stack size", v >= 0 && v < stacksize, pos);
          break;
        case 'v':
          if (i._arg0 != 0xFF)
            check("a register below the stack size", v >= 0 && v < stacksize, pos);
          break;
        case 'j':
          if (a == 1 || i.op == _OP_JCMPI || i.op == _OP_JCMPF)
          {
            // Reverses the byte cast made when patching: 250 reads as -6 again. An offset in arg1
            // is used as it is.
            const int offset = (a == 1) ? v : int(int8_t(uint8_t(v)));
            const int target = pos + 1 + offset;
            check("a jump lands inside the function", target >= 0 && target < n && !cacheWord[target], pos);
          }
          break;
        default: break;
      }
    }
    // The checks from here on cover operands that the table's single letters cannot express:
    // ranges, packed pairs and fields whose meaning depends on another one. For LOADNULLS,
    // register 2 with count 3 fills 2 to 4 and just fits a stack size of 5.
    if (i.op == _OP_LOADNULLS)
      check("LOADNULLS stays below the stack size", i._arg1 >= 1 && i._arg0 + i._arg1 <= stacksize, pos);
    if (i.op == _OP_YIELD)
      check("YIELD keeps at most the stack size", i._arg2 <= stacksize, pos);
    // Three registers in a row are used from arg2 on, so with a stack size of 6 the highest start
    // is 3.
    if (i.op == _OP_PREFOREACH || i.op == _OP_FOREACH)
      check("foreach registers below the stack size", i._arg2 + 2 < stacksize, pos);
    // arg1 packs two registers, one in the upper and one in the lower 16 bits.
    if (i.op == _OP_COMPARITH || i.op == _OP_COMPARITH_K)
      check("registers below the stack size", (i._arg1 >> 16) < stacksize && (i._arg1 & 0xFFFF) < stacksize, pos);
    if (i.op == _OP_APPENDARRAY && i._arg2 == AAT_STACK)
      check("a register below the stack size", i._arg1 >= 0 && i._arg1 < stacksize, pos);
    if (i.op == _OP_APPENDARRAY && i._arg2 == AAT_LITERAL)
      check("a literal index", i._arg1 >= 0 && i._arg1 < int(literals.size()), pos);
    // arg2 is the first argument's register and arg3 the count, so the sum is one past the last
    // and may equal the stack size.
    if (i.op == _OP_CALL || i.op == _OP_TAILCALL || i.op == _OP_NULLCALL || i.op == _OP_FASTCALL)
      check("call arguments below the stack size", i._arg2 + i._arg3 <= stacksize, pos);
  }
  for (const Local &l : locals)
    check("a local's slot below the stack size", int(l.pos) < stacksize, -1);
  if (failed)
    return SQObjectPtr();

  // Compressed exactly when every entry starts below instruction 256 and the lines span at most 127.
  int minLine = lines[0].line, maxLine = lines[0].line, maxOp = 0;
  // lines[0] exists here: an empty function has already failed, and the first op() adds an entry.
  for (const LineEntry &e : lines)
  {
    minLine = std::min(minLine, e.line);
    maxLine = std::max(maxLine, e.line);
    maxOp = std::max(maxOp, e.op);
  }
  const bool compressed = maxOp < 256 && maxLine - minLine <= 127;

  // The counts fix the size of each array in the prototype, so the loops below must run over the
  // same vectors.
  SQFunctionProto *p = SQFunctionProto::Create(ss, features, n, SQInteger(literals.size()), SQInteger(params.size()),
    SQInteger(functions.size()), SQInteger(outers.size()), SQInteger(lines.size()), compressed,
    SQInteger(locals.size()), SQInteger(defaults.size()), nmemos);
  // Holds a reference from here on, while the names and other strings are still being created.
  SQObjectPtr proto(p);
  p->_name = SQObjectPtr(ss, name.c_str(), -1);
  p->_sourcename = SQObjectPtr(ss, source.c_str(), -1);
  p->_stacksize = stacksize;
  p->_varparams = isVariadic ? 1 : 0;
  p->_bgenerator = isGenerator;
  p->_async = isAsync;
  p->_purefunction = isPure;
  p->_nodiscard = isNodiscard;
  p->_result_type_mask = resultTypeMask;
  for (int i = 0; i < n; i++)
    p->_instructions[i] = code[i];
  for (size_t i = 0; i < literals.size(); i++)
    p->_literals[i] = literals[i];
  for (size_t i = 0; i < functions.size(); i++)
    p->_functions[i] = functions[i];
  for (size_t i = 0; i < params.size(); i++)
  {
    p->_parameters[i] = SQObjectPtr(ss, params[i].c_str(), -1);
    p->_param_type_masks[i] = masks[i];
  }
  for (size_t i = 0; i < defaults.size(); i++)
    p->_defaultparams[i] = defaults[i];
  for (size_t i = 0; i < outers.size(); i++)
  {
    p->_outervalues[i]._type = outers[i].type;
    p->_outervalues[i]._name = SQObjectPtr(ss, outers[i].name.c_str(), -1);
    p->_outervalues[i]._src = SQObjectPtr(outers[i].src);
  }
  for (size_t i = 0; i < locals.size(); i++)
  {
    p->_localvarinfos[i]._name = SQObjectPtr(ss, locals[i].name.c_str(), -1);
    p->_localvarinfos[i]._pos = locals[i].pos;
    p->_localvarinfos[i]._start_op = locals[i].startOp;
    p->_localvarinfos[i]._end_op = locals[i].endOp;
  }
  p->_lineinfos->_header = SQUnsignedInteger32(minLine) | (compressed ? 0x80000000u : 0);
  for (size_t i = 0; i < lines.size(); i++)
    p->_lineinfos->setEntry(SQInteger(i), lines[i].op, lines[i].line, lines[i].step);
  // Comes last, when instructions and literals are in place.
  p->notePlainCalls();
  return proto;
}
