#include "funcStateHarness.h"
#include <gtest/gtest.h>
#include <math.h>
#include <regex>
#include <sqdump.h>
#include <sqopcodes.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string.h>

namespace sqtest
{
namespace
{
void append_text(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }

} // namespace

std::string dump_text(SQFunctionProto *proto, int mark, bool recursive)
{
  std::string out;
  Dump(append_text, &out, proto, recursive, mark);
  return out;
}

std::string mask_addresses(const std::string &text)
{
  static const std::regex address("0x(0x[0-9a-fA-F]+|\\(nil\\))");
  return std::regex_replace(text, address, "0x@");
}

std::vector<std::string> code_lines(SQFunctionProto *proto)
{
  std::string out;
  const StreamCB s{append_text, &out};
  DumpInstructions(s, proto->_lineinfos, proto->_nlineinfos, proto->_instructions, proto->_ninstructions,
    proto->_literals, proto->_nliterals, proto->_functions, proto->_nfunctions, -1);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
  {
    const size_t cut = line.find("] ", line.find("[op "));
    std::string rest = cut == std::string::npos ? line : line.substr(cut + 2);
    std::string folded;
    for (char c : rest)
      if (c != ' ' || (!folded.empty() && folded.back() != ' '))
        folded += c;
    while (!folded.empty() && folded.back() == ' ')
      folded.pop_back();
    lines.push_back(folded);
  }
  return lines;
}

::testing::AssertionResult matches_golden(const std::string &name, const std::string &text)
{
  const std::string path = std::string(NIVLO_BYTECODE_GOLDEN_DIR) + "/" + name;
  const std::string masked = mask_addresses(text);
  const char *update = getenv("NIVLO_UPDATE_GOLDENS");
  if (update && strcmp(update, "1") == 0)
  {
    std::ofstream(path, std::ios::binary) << masked;
    return ::testing::AssertionSuccess() << "updated " << path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return ::testing::AssertionFailure() << "no golden file " << path << " (build the update target)";
  std::stringstream golden;
  golden << in.rdbuf();
  const std::string expected = golden.str();
  if (expected == masked)
    return ::testing::AssertionSuccess();
  // A line diff: the first differing line with its neighbours, then the counts.
  std::vector<std::string> a, b;
  std::string line;
  for (std::istringstream s(expected); std::getline(s, line);)
    a.push_back(line);
  for (std::istringstream s(masked); std::getline(s, line);)
    b.push_back(line);
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k])
    k++;
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << name << " differs from line " << (k + 1) << " (golden " << a.size() << " lines, now " << b.size() << ")\n";
  for (size_t j = k; j < k + 6; j++)
  {
    if (j < a.size())
      r << "- " << a[j] << "\n";
    if (j < b.size())
      r << "+ " << b[j] << "\n";
  }
  return r;
}

bool EvalValue::operator==(const EvalValue &o) const
{
  if (kind != o.kind)
    return false;
  switch (kind)
  {
    case INT:
    case BOOL: return i == o.i;
    case FLOAT: return memcmp(&f, &o.f, sizeof f) == 0 || f == o.f;
    default: return true;
  }
}

std::string EvalValue::str() const
{
  switch (kind)
  {
    case NUL: return "null";
    case INT: return "int(" + std::to_string(i) + ")";
    case FLOAT:
    {
      char buf[64];
      snprintf(buf, sizeof buf, "float(%1.9g)", double(f));
      return buf;
    }
    case BOOL: return i ? "true" : "false";
    default: return "other";
  }
}

EvalValue eval_int(SQInteger v)
{
  EvalValue e;
  e.kind = EvalValue::INT;
  e.i = v;
  return e;
}
EvalValue eval_float(SQFloat v)
{
  EvalValue e;
  e.kind = EvalValue::FLOAT;
  e.f = v;
  return e;
}

namespace
{
EvalValue eval_bool(bool b)
{
  EvalValue e;
  e.kind = EvalValue::BOOL;
  e.i = b;
  return e;
}

EvalValue from_object(const SQObjectPtr &o)
{
  switch (sq_type(o))
  {
    case OT_NULL: return EvalValue();
    case OT_INTEGER: return eval_int(_integer(o));
    case OT_FLOAT: return eval_float(_float(o));
    case OT_BOOL: return eval_bool(_integer(o) != 0);
    default:
    {
      EvalValue e;
      e.kind = EvalValue::OTHER;
      return e;
    }
  }
}

bool truthy(const EvalValue &v)
{
  switch (v.kind)
  {
    case EvalValue::NUL: return false;
    case EvalValue::INT:
    case EvalValue::BOOL: return v.i != 0;
    case EvalValue::FLOAT: return v.f != 0 && !isnan(v.f);
    default: return true;
  }
}

bool is_number(const EvalValue &v) { return v.kind == EvalValue::INT || v.kind == EvalValue::FLOAT; }
SQFloat as_float(const EvalValue &v) { return v.kind == EvalValue::INT ? SQFloat(v.i) : v.f; }

struct Evaluator
{
  SQFunctionProto *f;
  std::vector<EvalValue> r = std::vector<EvalValue>(256);
  std::string err;

  EvalValue k(SQInteger idx)
  {
    if (idx < 0 || idx >= f->_nliterals)
    {
      err = "literal index out of range";
      return EvalValue();
    }
    return from_object(f->_literals[idx]);
  }

  bool arith(int op, const EvalValue &a, const EvalValue &b, EvalValue &out)
  {
    if (!is_number(a) || !is_number(b))
      return err = "arith on non-numbers", false;
    if (a.kind == EvalValue::INT && b.kind == EvalValue::INT)
    {
      const SQInteger x = a.i, y = b.i;
      switch (op)
      {
        case _OP_ADD: out = eval_int(SQInteger(SQUnsignedInteger(x) + SQUnsignedInteger(y))); return true;
        case _OP_SUB: out = eval_int(SQInteger(SQUnsignedInteger(x) - SQUnsignedInteger(y))); return true;
        case _OP_MUL: out = eval_int(SQInteger(SQUnsignedInteger(x) * SQUnsignedInteger(y))); return true;
        case _OP_DIV:
        case _OP_MOD:
          if (y == 0)
            return err = op == _OP_DIV ? "division by zero" : "modulo by zero", false;
          if (y == -1 && x == INT64_MIN)
            return err = "integer overflow", false;
          out = eval_int(op == _OP_DIV ? x / y : x % y);
          return true;
        default: return err = "bad arith", false;
      }
    }
    const SQFloat x = as_float(a), y = as_float(b);
    switch (op)
    {
      case _OP_ADD: out = eval_float(x + y); return true;
      case _OP_SUB: out = eval_float(x - y); return true;
      case _OP_MUL: out = eval_float(x * y); return true;
      case _OP_DIV: out = eval_float(x / y); return true;
      case _OP_MOD: out = eval_float(fmodf(x, y)); return true;
      default: return err = "bad arith", false;
    }
  }

  bool bitw(int kind, const EvalValue &a, const EvalValue &b, EvalValue &out)
  {
    if (a.kind != EvalValue::INT || b.kind != EvalValue::INT)
      return err = "bitwise op on non-integers", false;
    const SQInteger x = a.i, y = b.i;
    auto shl = [](SQInteger v, SQInteger c) -> SQInteger {
      if (c >= 0)
        return c > 63 ? 0 : SQInteger(SQUnsignedInteger(v) << c);
      return -c > 63 ? (v < 0 ? -1 : 0) : v >> -c;
    };
    switch (kind)
    {
      case BW_AND: out = eval_int(x & y); return true;
      case BW_OR: out = eval_int(x | y); return true;
      case BW_XOR: out = eval_int(x ^ y); return true;
      case BW_SHIFTL: out = eval_int(shl(x, y)); return true;
      case BW_SHIFTR: out = eval_int(shl(x, -y)); return true;
      case BW_USHIFTR: out = eval_int(y < 0 || y > 63 ? 0 : SQInteger(SQUnsignedInteger(x) >> y)); return true;
      default: return err = "bad bitwise kind", false;
    }
  }

  // The comparison result as an integer: negative, 0 or positive.
  bool compare(const EvalValue &a, const EvalValue &b, SQInteger &res)
  {
    if (!is_number(a) || !is_number(b))
      return err = "comparison of non-numbers", false;
    if (a.kind == EvalValue::INT && b.kind == EvalValue::INT)
      res = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    else
    {
      const SQFloat x = as_float(a), y = as_float(b);
      res = x < y ? -1 : x > y ? 1 : 0;
    }
    return true;
  }
  bool cmpOp(int kind, const EvalValue &a, const EvalValue &b, EvalValue &out)
  {
    SQInteger c;
    if (!compare(a, b, c))
      return false;
    switch (kind)
    {
      case CMP_G: out = eval_bool(c > 0); return true;
      case CMP_GE: out = eval_bool(c >= 0); return true;
      case CMP_L: out = eval_bool(c < 0); return true;
      case CMP_LE: out = eval_bool(c <= 0); return true;
      case CMP_3W: out = eval_int(c); return true;
      default: return err = "bad comparison", false;
    }
  }
  bool equal(const EvalValue &a, const EvalValue &b)
  {
    if (is_number(a) && is_number(b))
      return as_float(a) == as_float(b) && (a.kind != EvalValue::INT || b.kind != EvalValue::INT || a.i == b.i);
    return a == b;
  }
};
} // namespace

EvalValue eval_proto(SQFunctionProto *f, const std::vector<EvalValue> &args, std::string *error, int steps)
{
  Evaluator e{f, std::vector<EvalValue>(256), std::string()};
  for (size_t a = 0; a < args.size(); a++)
    e.r[a + 1] = args[a];
  auto fail = [&](const std::string &why) {
    if (error)
      *error = "error: " + why;
    return EvalValue();
  };
  SQInteger pc = 0;
  while (steps-- > 0)
  {
    if (pc < 0 || pc >= f->_ninstructions)
      return fail("ran off the code at " + std::to_string(pc));
    const SQInstruction &ins = f->_instructions[pc];
    std::vector<EvalValue> &r = e.r;
    SQInteger next = pc + 1;
    EvalValue tmp;
    switch (ins.op)
    {
      case _OP_DATA_NOP: break;
      case _OP_LOAD: r[ins._arg0] = e.k(ins._arg1); break;
      case _OP_LOAD_MOVE:
        r[ins._arg0] = e.k(ins._arg1);
        r[ins._arg2] = r[ins._arg3];
        break;
      case _OP_LOADINT: r[ins._arg0] = eval_int(ins._arg1); break;
      case _OP_LOADFLOAT: r[ins._arg0] = eval_float(sq_float_of_bits(ins._arg1)); break;
      case _OP_LOADBOOL: r[ins._arg0] = eval_bool(ins._arg1 != 0); break;
      case _OP_DLOAD:
        r[ins._arg0] = e.k(ins._arg1);
        r[ins._arg2] = e.k(ins._arg3);
        break;
      case _OP_LOADNULLS:
        for (int k = 0; k < ins._arg1; k++)
          r[size_t(ins._arg0 + k) & 0xFF] = EvalValue();
        break;
      case _OP_MOVE: r[ins._arg0] = r[size_t(ins._arg1) & 0xFF]; break;
      case _OP_DMOVE:
        r[ins._arg0] = r[size_t(ins._arg1) & 0xFF];
        r[ins._arg2] = r[ins._arg3];
        break;
      case _OP_ADD:
      case _OP_SUB:
      case _OP_MUL:
      case _OP_DIV:
      case _OP_MOD:
        if (!e.arith(ins.op, r[ins._arg2], r[size_t(ins._arg1) & 0xFF], tmp))
          return fail(e.err);
        r[ins._arg0] = tmp;
        break;
      case _OP_ADDI:
        if (!e.arith(_OP_ADD, r[ins._arg2], eval_int(ins._arg1), tmp))
          return fail(e.err);
        r[ins._arg0] = tmp;
        break;
      case _OP_BITW:
        if (!e.bitw(ins._arg3, r[ins._arg2], r[size_t(ins._arg1) & 0xFF], tmp))
          return fail(e.err);
        r[ins._arg0] = tmp;
        break;
      case _OP_CMP:
        if (!e.cmpOp(ins._arg3, r[ins._arg2], r[size_t(ins._arg1) & 0xFF], tmp))
          return fail(e.err);
        r[ins._arg0] = tmp;
        break;
      case _OP_EQ:
      case _OP_NE:
      {
        const EvalValue right = ins._arg3 ? e.k(ins._arg1) : r[size_t(ins._arg1) & 0xFF];
        const bool eq = e.equal(r[ins._arg2], right);
        r[ins._arg0] = eval_bool(ins.op == _OP_EQ ? eq : !eq);
        break;
      }
      case _OP_NOT: r[ins._arg0] = eval_bool(!truthy(r[size_t(ins._arg1) & 0xFF])); break;
      case _OP_JMP: next += ins._arg1; break;
      case _OP_JZ:
        if (truthy(r[ins._arg0]) == (ins._arg2 != 0))
          next += ins._arg1;
        break;
      case _OP_JCMP:
      case _OP_JCMPI:
      case _OP_JCMPF:
      case _OP_JCMPK:
      {
        EvalValue right;
        SQInteger offset = ins._arg1;
        if (ins.op == _OP_JCMP)
          right = r[ins._arg0];
        else if (ins.op == _OP_JCMPK)
          right = e.k(ins._arg0);
        else
        {
          right = ins.op == _OP_JCMPI ? eval_int(ins._arg1) : eval_float(sq_float_of_bits(ins._arg1));
          offset = int8_t(ins._arg0);
        }
        if (!e.cmpOp(ins._arg3 & 7, r[ins._arg2], right, tmp))
          return fail(e.err);
        if (truthy(tmp) == ((ins._arg3 >> 3) != 0))
          next += offset;
        break;
      }
      case _OP_SAVE_STATIC_MEMO:
      {
        const SQInteger site = pc + 1 - sq_memo_distance(ins);
        if (site < 0 || site >= f->_ninstructions)
          return fail("memo site outside the code");
        r[f->_instructions[site]._arg0] = r[ins._arg0];
        break;
      }
      case _OP_RETURN: return ins._arg0 == SQ_NO_TARGET ? EvalValue() : r[size_t(ins._arg1) & 0xFF];
      default: return fail(std::string("opcode outside the subset: ") + (ins.op < SQ_OPCODE_COUNT ? g_InstrDesc[ins.op] : "?"));
    }
    if (!e.err.empty())
      return fail(e.err);
    pc = next;
  }
  return fail("step limit");
}
} // namespace sqtest
