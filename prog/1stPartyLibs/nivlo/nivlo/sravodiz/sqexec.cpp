// The interpreter loop: one template, built with and without the debug hook's reports, with the trap
// instructions and the throw path.
#include "compiler/sqtypeparser.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqcallpath.h"
#include "sqclosure.h"
#include "sqdirectslot.h"
#include "sqgenerator.h"
#include "sqmembercache.h"
#include "sqopcodes.h"
#include "sqtable.h"
#include "sqtrace.h"
#include "sqtruth.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>
#include <math.h>
#include <string.h>

namespace
{
inline SQFloat sq_float_of(const tagSQObject &o)
{
  return sq_type(o) == OT_FLOAT ? _float(o) : (sq_type(o) == OT_INTEGER ? SQFloat(_integer(o)) : 0.0f);
}

inline SQFloat sq_float_bits(SQInt32 bits)
{
  SQFloat f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// The payload of a number or boolean as the handle's setters leave it, and the write of one over a handle
// that holds no counted value (nothing to drop).
inline SQRawObjectVal raw_of(SQInteger i)
{
  SQObjectValue v;
  v.raw = 0;
  v.nInteger = i;
  return v.raw;
}
inline SQRawObjectVal raw_of(SQFloat f)
{
  SQObjectValue v;
  v.raw = 0;
  v.fFloat = f;
  return v.raw;
}
inline SQRawObjectVal raw_of(bool b) { return b ? 1 : 0; }
inline void put_plain(tagSQObject &o, SQObjectType t, SQRawObjectVal raw)
{
  SQObjectValue v;
  v.raw = raw;
  sq_put_handle(o, uint64_t(uint32_t(t)), v);
}

// Wrap-around integer arithmetic, without undefined behaviour.
inline SQInteger wrap_add(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) + SQUnsignedInteger(b)); }
inline SQInteger wrap_sub(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) - SQUnsignedInteger(b)); }
inline SQInteger wrap_mul(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) * SQUnsignedInteger(b)); }

// Every opcode in number order: the threaded dispatch's table is built from it.
#define SQ_OPCODE_LIST(X)                                                                                            \
  X(_OP_DATA_NOP) X(_OP_LOAD) X(_OP_LOAD_MOVE) X(_OP_LOADINT) X(_OP_LOADFLOAT) X(_OP_DLOAD) X(_OP_TAILCALL)          \
  X(_OP_CALL) X(_OP_PREPCALL) X(_OP_PREPCALLK) X(_OP_GETK) X(_OP_MOVE) X(_OP_NEWSLOT) X(_OP_NEWSLOTK)              \
  X(_OP_DELETE) X(_OP_SET) X(_OP_SETK) X(_OP_SETI) X(_OP_GET) X(_OP_SET_LITERAL) X(_OP_GET_LITERAL) X(_OP_EQ)       \
  X(_OP_NE) X(_OP_ADD) X(_OP_ADDI) X(_OP_SUB) X(_OP_MUL) X(_OP_DIV) X(_OP_MOD) X(_OP_BITW) X(_OP_RETURN)            \
  X(_OP_LOADNULLS) X(_OP_LOADROOT) X(_OP_LOADBOOL) X(_OP_DMOVE) X(_OP_JMP) X(_OP_JCMP) X(_OP_JCMPI) X(_OP_JCMPF)     \
  X(_OP_JCMPK) X(_OP_JZ) X(_OP_SETOUTER) X(_OP_GETOUTER) X(_OP_NEWOBJ) X(_OP_APPENDARRAY) X(_OP_COMPARITH)          \
  X(_OP_COMPARITH_K) X(_OP_INC) X(_OP_INCL) X(_OP_PINC) X(_OP_PINCL) X(_OP_CMP) X(_OP_EXISTS) X(_OP_INSTANCEOF)     \
  X(_OP_AND) X(_OP_OR) X(_OP_NEG) X(_OP_NOT) X(_OP_BWNOT) X(_OP_CLOSURE) X(_OP_YIELD) X(_OP_RESUME)                 \
  X(_OP_PREFOREACH) X(_OP_POSTFOREACH) X(_OP_FOREACH) X(_OP_CLONE) X(_OP_TYPEOF) X(_OP_PUSHTRAP) X(_OP_POPTRAP)     \
  X(_OP_THROW) X(_OP_NEWSLOTA) X(_OP_GETBASE) X(_OP_CLOSE) X(_OP_NULLCOALESCE) X(_OP_NULLCALL) X(_OP_LOADCALLEE)   \
  X(_OP_PATCH_DOCOBJ) X(_OP_LOAD_STATIC_MEMO) X(_OP_SAVE_STATIC_MEMO) X(_OP_FREEZE) X(_OP_CHECK_TYPE)              \
  X(_OP_FASTCALL)

#define SQ_OPCODE_ENTRY(op) op,
constexpr SQOpcode OPCODE_ORDER[] = {SQ_OPCODE_LIST(SQ_OPCODE_ENTRY)};
#undef SQ_OPCODE_ENTRY
constexpr bool opcodes_in_order()
{
  for (int i = 0; i < SQ_OPCODE_COUNT; i++)
    if (OPCODE_ORDER[i] != i)
      return false;
  return true;
}
static_assert(sizeof(OPCODE_ORDER) == SQ_OPCODE_COUNT && opcodes_in_order(), "the opcode list follows the enum");

// The operators of ADD, SUB, MUL and DIV on two integers and on two floats. False: the case raises an error
// (a division by zero, the one integer quotient that overflows), which the general path reports.
#define SQ_ARITH_OPS(Name, intResult, floatResult)                                                                 \
  struct Name                                                                                                      \
  {                                                                                                                \
    static bool ints(SQInteger a, SQInteger b, SQInteger &r)                                                       \
    {                                                                                                              \
      r = intResult;                                                                                               \
      return true;                                                                                                 \
    }                                                                                                              \
    static bool floats(SQFloat a, SQFloat b, SQFloat &r)                                                           \
    {                                                                                                              \
      r = floatResult;                                                                                             \
      return true;                                                                                                 \
    }                                                                                                              \
  };
SQ_ARITH_OPS(ArithAdd, wrap_add(a, b), a + b)
SQ_ARITH_OPS(ArithSub, wrap_sub(a, b), a - b)
SQ_ARITH_OPS(ArithMul, wrap_mul(a, b), a * b)
#undef SQ_ARITH_OPS
struct ArithDiv
{
  static bool ints(SQInteger a, SQInteger b, SQInteger &r)
  {
    if (b == 0 || (b == -1 && a == INT64_MIN))
      return false;
    r = a / b;
    return true;
  }
  static bool floats(SQFloat a, SQFloat b, SQFloat &r)
  {
    if (b == 0.0f || isnan(b))
      return false;
    r = a / b;
    return true;
  }
};

// The integer compare-and-jumps without a call. A jump's flags byte (the operator in bits 0-2, the jump-if-true
// bit above) picks a nibble of this word: bit 3 set for the operators answered here, bits 0-2 whether the
// jump is taken when a < b, a == b and a > b (CMP_3W holds for unequal operands).
constexpr uint64_t int_jump_table()
{
  struct Holds
  {
    unsigned op, orders;
  };
  const Holds ops[] = {{CMP_G, 4}, {CMP_GE, 6}, {CMP_L, 1}, {CMP_LE, 3}, {CMP_3W, 5}};
  uint64_t t = 0;
  for (const Holds &h : ops)
  {
    t |= uint64_t(8 | (~h.orders & 7)) << (4 * h.op);
    t |= uint64_t(8 | h.orders) << (4 * (h.op | SQ_JCMP_JUMP_IF_TRUE));
  }
  return t;
}
constexpr uint64_t INT_JUMPS = int_jump_table();
static_assert(SQ_JCMP_JUMP_IF_TRUE == 8 && CMP_3W < 8, "a jump's operator and direction fit in four bits");
// The word's nibble for every flags byte, read by the byte itself: one load where the word took the constant,
// a mask and two shifts (the byte's bits above the nibble pick the same nibble, as the mask made them).
struct IntJumpNibbles
{
  uint8_t of[256];
  constexpr IntJumpNibbles() : of()
  {
    for (unsigned f = 0; f < 256; f++)
      of[f] = uint8_t((INT_JUMPS >> (4 * (f & 15))) & 15);
  }
};
constexpr IntJumpNibbles INT_JUMP_NIBBLES;

// Whether the compare-and-jump with flags byte f jumps for integers a and b; false for an operator code the
// slow path reports.
inline bool int_jump(uint8_t f, SQInteger a, SQInteger b, bool &jump)
{
  // The order picks bit 0, 1 or 2.
  const unsigned nibble = INT_JUMP_NIBBLES.of[f];
  if (!(nibble & 8))
    return false;
  jump = (nibble >> (unsigned(a > b) + unsigned(a >= b))) & 1;
  return true;
}

} // namespace

// GCC and Clang: each handler jumps to the next one through a table (labels as values); other compilers
// run the plain switch (SQ_SWITCH_DISPATCH asks for it under GCC and Clang too).
#if defined(__GNUC__) && !defined(SQ_SWITCH_DISPATCH)
#define SQ_THREADED_DISPATCH 1
#else
#define SQ_THREADED_DISPATCH 0
#endif

bool SQVM::Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
  ExecutionType et)
{
  return _debughook ? ExecuteImpl<true>(closure, nargs, stackbase, outres, raiseerror, et)
                    : ExecuteImpl<false>(closure, nargs, stackbase, outres, raiseerror, et);
}

template <bool DebugHook>
bool SQVM::ExecuteImpl(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
  bool raiseerror, ExecutionType et)
{
  if (_get_current_thread_id_func)
  {
    if (_nnativecalls == 0)
      _current_thread = _get_current_thread_id_func();
    else
      G_ASSERT_TEXT(_current_thread == _get_current_thread_id_func(), "_current_thread == _get_current_thread_id_func()");
  }
  if (NativeDepthFull())
  {
    Raise_Error("Native stack overflow");
    return false;
  }
  SQNativeDepth depth(this);
  SQInteger traps = 0;
  // outres may be a stack slot (a resumed generator's result slot): it is found again by its index, since
  // the stack may move while the code runs.
  const SQInteger outidx = (&outres >= _stack.begin() && &outres < _stack.end()) ? SQInteger(&outres - _stack.begin()) : -1;
#define OUTRES (outidx >= 0 ? _stack[uint32_t(outidx)] : outres)

  [[maybe_unused]] SQLineStep lines;
  switch (et)
  {
    case ET_CALL:
    {
      _temp_reg = closure;
      const SQInteger frames = _callsstacksize;
      // The result slot of a call that only makes a generator: the callee's first slot, caller-relative.
      const SQInteger target = stackbase - _stackbase;
      if (!StartCall<DebugHook>(_closure(_temp_reg), target, nargs, stackbase, false))
      {
        if (!ci)
          CallErrorHandler(_lasterror, SQObjectPtr());
        return false;
      }
      if (_callsstacksize == frames)
      {
        OUTRES = _stack[uint32_t(_stackbase + target)];
        return true;
      }
      ci->_root = SQTrue;
      break;
    }
    case ET_RESUME_GENERATOR:
    case ET_RESUME_THROW_GENERATOR:
      if (!_generator(closure)->Resume(this, outres))
        return false;
      ci->_root = SQTrue;
      traps += ci->_etraps;
      if (et == ET_RESUME_THROW_GENERATOR)
        goto exception_trap;
      break;
    case ET_RESUME_VM:
    case ET_RESUME_THROW_VM:
      traps = _suspended_traps;
      ci->_root = _suspended_root;
      _suspended = SQFalse;
      if (et == ET_RESUME_THROW_VM)
        goto exception_trap;
      break;
  }

  // ip: the next instruction's address, stored in the frame record where a handler needs it (SQ_SYNC_IP).
  // _i_: the instruction being run, read in place, so a handler moves ip only after its last operand read. Handlers that end
  // with NEXT jump by moving ip; every other handler works on ci->_ip and leaves by `continue`, which takes
  // the address from the frame record afresh. sb: the frame's first register; R() is for handlers before
  // anything that may move the stack, STK() reads the frame anew. NEXT reads sb again; NEXT_KEEP keeps it,
  // for a handler whose path called nothing that may move the stack or change the frame: its register
  // writes go through SQ_SET_R and the like, which read sb again after dropping a counted value (a release
  // hook may run). The debug build's line step reads it again, since the hook may run there.
  SQInstruction *ip;
#define _i_ (ip[-1])
  SQObjectPtr *sb;
#define arg0 (_i_._arg0)
#define arg1 (_i_._arg1)
#define arg2 (_i_._arg2)
#define arg3 (_i_._arg3)
#define STK(a) _stack[uint32_t(_stackbase + (a))]
#define TARGET STK(_i_._arg0)
#define R(a) sb[a]
#define SQ_READ_BASE() (sb = _stack.begin() + _stackbase)
  // ip is stored in the frame record at the start of a handler (for its calls, its errors and the loop's head,
  // which reads it back) rather than at each fetch; the quick handlers (QCASE) store it only before a path
  // that may call out, raise an error or leave by `continue`, such as a write that drops a counted value (its
  // release hook may run script code, which may read the frame's line). The debug build's line step stores it
  // itself before it reports.
#define SQ_SYNC_IP()                                                                                               \
  do                                                                                                               \
  {                                                                                                                \
    ci->_ip = ip;                                                                                                  \
  } while (0)
#define SQ_SET_R(a, how, v)                                                                                        \
  do                                                                                                               \
  {                                                                                                                \
    SQObjectPtr &w_ = R(a);                                                                                        \
    if (ISREFCOUNTED(sq_type(w_)))                                                                                 \
    {                                                                                                              \
      SQ_SYNC_IP();                                                                                                \
      w_.how(v);                                                                                                   \
      SQ_READ_BASE();                                                                                              \
    }                                                                                                              \
    else                                                                                                           \
      w_.how(v);                                                                                                   \
  } while (0)
#define SQ_SET_NUMBER_R(a, how, T, t, v)                                                                           \
  do                                                                                                               \
  {                                                                                                                \
    SQObjectPtr &w_ = R(a);                                                                                        \
    const T v_ = (v);                                                                                              \
    if (ISREFCOUNTED(sq_type(w_)))                                                                                 \
    {                                                                                                              \
      SQ_SYNC_IP();                                                                                                \
      w_.how(v_);                                                                                                  \
      SQ_READ_BASE();                                                                                              \
    }                                                                                                              \
    else                                                                                                           \
      put_plain(w_, t, raw_of(v_));                                                                                \
  } while (0)
#define SQ_SET_INT_R(a, v) SQ_SET_NUMBER_R(a, setInteger, SQInteger, OT_INTEGER, v)
#define SQ_SET_FLOAT_R(a, v) SQ_SET_NUMBER_R(a, setFloat, SQFloat, OT_FLOAT, v)
#define SQ_SET_BOOL_R(a, v) SQ_SET_NUMBER_R(a, setBool, bool, OT_BOOL, v)
  // The line step of the debug build with a hook set, once the instruction was fetched: the hook sees the
  // frame at it, and the register base is read again after it (the hook may run script code).
#define SQ_LINE_STEP()                                                                                             \
  do                                                                                                               \
  {                                                                                                                \
    ci->_ip = ip;                                                                                                  \
    if (!(ip - 1 >= lines.from && ip - 1 < lines.to))                                                              \
      reportLine(lines);                                                                                           \
    SQ_READ_BASE();                                                                                                \
  } while (0)
#if SQ_THREADED_DISPATCH
  // The debug build's line step is an entry of the dispatch table of its own (see SQ_DISPATCH).
#define SQ_FETCH_KEEP() (ip++)
#else
#define SQ_FETCH_KEEP()                                                                                            \
  do                                                                                                               \
  {                                                                                                                \
    ip++;                                                                                                          \
    if constexpr (DebugHook)                                                                                       \
      if (_debughook)                                                                                              \
        SQ_LINE_STEP();                                                                                            \
  } while (0)
#endif
#define SQ_FETCH()                                                                                                 \
  do                                                                                                               \
  {                                                                                                                \
    SQ_FETCH_KEEP();                                                                                               \
    SQ_READ_BASE();                                                                                                \
  } while (0)
#if SQ_THREADED_DISPATCH
  // Opcodes past the table are skipped, as the plain switch does. The upper half is the debug build's: while
  // a hook is set the hook flag's word names it (see SQDebugHookFlag), and an opcode goes to the line step,
  // one copy for each opcode that jumps straight to its handler. So a fetch with no hook costs the plain
  // build's (the table's address read from the word where the plain build forms it), and a hook set or
  // removed anywhere moves the next fetch.
#define SQ_LABEL_ADDR(op) &&L##op,
#define SQ_LINE_STEP_ADDR(op) (op == _OP_RETURN ? &&return_line_step : &&LS##op),
#define SQ_REP2(x) x, x
#define SQ_REP8(x) SQ_REP2(x), SQ_REP2(x), SQ_REP2(x), SQ_REP2(x)
#define SQ_REP32(x) SQ_REP8(x), SQ_REP8(x), SQ_REP8(x), SQ_REP8(x)
#define SQ_REP128(x) SQ_REP32(x), SQ_REP32(x), SQ_REP32(x), SQ_REP32(x)
#define SQ_SKIP(to) SQ_REP128(&&to), SQ_REP32(&&to), SQ_REP8(&&to), SQ_REP2(&&to), SQ_REP2(&&to), SQ_REP2(&&to)
  // The plain build's table holds the handlers alone: nothing refers to the line steps there, so they go
  // with the code behind them, and no jump of the plain build may lead to them. The debug build's is bound to
  // the hook flag's word here, as each activation starts.
  const void *const *dispatch;
  if constexpr (DebugHook)
  {
    alignas(SQDebugHookFlag::TABLE_ALIGN) static const void *const table[768] = {
      SQ_OPCODE_LIST(SQ_LABEL_ADDR) SQ_SKIP(skip_instruction),
      SQ_OPCODE_LIST(SQ_LINE_STEP_ADDR) SQ_SKIP(line_step_skip), SQ_REP128(&&call_event), SQ_REP128(&&call_event)};
    _debughook.bindTable(table);
    dispatch = table;
  }
  else
  {
    static const void *const table[256] = {SQ_OPCODE_LIST(SQ_LABEL_ADDR) SQ_SKIP(skip_instruction)};
    dispatch = table;
  }
  static_assert(SQ_OPCODE_COUNT + 128 + 32 + 8 + 6 == 256 && SQDebugHookFlag::HOOKED == 256 * sizeof(void *),
    "one entry for every opcode byte, and the line step's for each above them");
#undef SQ_SKIP
#undef SQ_REP128
#undef SQ_REP32
#undef SQ_REP8
#undef SQ_REP2
#undef SQ_LINE_STEP_ADDR
#undef SQ_LABEL_ADDR
#define SQ_DISPATCH() goto *(DebugHook ? _debughook.dispatchTable() : dispatch)[_i_.op]
#define QCASE(op)                                                                                                  \
  case op:                                                                                                         \
  L##op:
#define CASE(op)                                                                                                   \
  QCASE(op)                                                                                                        \
  SQ_SYNC_IP();
  // The next instruction from a handler that holds no value of its own (those leave by `continue`).
#define NEXT                                                                                                       \
  do                                                                                                               \
  {                                                                                                                \
    SQ_FETCH();                                                                                                    \
    SQ_DISPATCH();                                                                                                 \
  } while (0)
#define NEXT_KEEP                                                                                                  \
  do                                                                                                               \
  {                                                                                                                \
    SQ_FETCH_KEEP();                                                                                               \
    SQ_DISPATCH();                                                                                                 \
  } while (0)
#else
#define QCASE(op) case op:
#define CASE(op)                                                                                                   \
  QCASE(op)                                                                                                        \
  SQ_SYNC_IP();
  // The loop's head fetches from the frame record, so the address a handler moved ip to is stored there.
#define NEXT                                                                                                       \
  {                                                                                                                \
    ci->_ip = ip;                                                                                                  \
    continue;                                                                                                      \
  }
#define NEXT_KEEP NEXT
#endif

exception_restore:
  if constexpr (DebugHook)
  {
    lines.lastLine = -1;
    lines.hint = 0;
  }
  for (;;)
  {
    if constexpr (DebugHook)
      lines.to = nullptr;
#if SQ_THREADED_DISPATCH
    if (false)
    {
    skip_instruction:
      SQ_SYNC_IP();
      continue;
    line_step_skip: __attribute__((unused)); // the debug build's table only, as the labels below
      if constexpr (DebugHook)
        SQ_LINE_STEP();
      goto skip_instruction;
#define SQ_LINE_STEP_BLOCK(op)                                                                                     \
  LS##op : __attribute__((unused));                                                                                \
  if constexpr (DebugHook)                                                                                         \
    SQ_LINE_STEP();                                                                                                \
  goto L##op;
      SQ_OPCODE_LIST(SQ_LINE_STEP_BLOCK)
#undef SQ_LINE_STEP_BLOCK
    // The call event of a frame the debug build's call path entered with a hook set (the table's part above
    // its upper half, see callDispatchTable), its first instruction fetched: then the fetch goes on as any
    // other.
    call_event: __attribute__((unused));
      if constexpr (DebugHook)
      {
        CallDebugHook('c');
        SQ_READ_BASE();
      }
      SQ_DISPATCH();
    // The return's own: after the step it takes the path that reports the return.
    return_line_step: __attribute__((unused));
      if constexpr (DebugHook)
      {
        SQ_LINE_STEP();
        goto return_hooked;
      }
      goto L_OP_RETURN;
    }
#endif
    ip = ci->_ip;
    SQ_FETCH();
    // The debug build's table skips such an opcode after the line step.
    if (!(SQ_THREADED_DISPATCH && DebugHook) && _i_.op >= SQ_OPCODE_COUNT)
    {
      SQ_SYNC_IP();
      continue;
    }
#if SQ_THREADED_DISPATCH
    SQ_DISPATCH();
#endif
    switch (SQOpcode(_i_.op))
    {
      CASE(_OP_DATA_NOP) continue;
      CASE(_OP_LOAD) R(arg0) = ci->_literals[arg1]; NEXT;
      CASE(_OP_LOAD_MOVE)
        R(arg0) = ci->_literals[arg1];
        STK(arg2) = STK(arg3);
        NEXT;
      QCASE(_OP_LOADINT) SQ_SET_INT_R(arg0, arg1); NEXT_KEEP;
      QCASE(_OP_LOADFLOAT) SQ_SET_FLOAT_R(arg0, sq_float_bits(arg1)); NEXT_KEEP;
      CASE(_OP_DLOAD)
        R(arg0) = ci->_literals[arg1];
        STK(arg2) = ci->_literals[arg3];
        NEXT;
      QCASE(_OP_MOVE) SQ_SET_R(arg0, operator=, R(arg1)); NEXT_KEEP;
      CASE(_OP_DMOVE)
        R(arg0) = R(arg1);
        STK(arg2) = STK(arg3);
        NEXT;
      CASE(_OP_LOADNULLS)
        G_ASSERT_TEXT(arg1 >= 1, "n>=0");
        for (SQInt32 n = arg1 - 1; n >= 0; n--)
          STK(arg0 + n).Null();
        NEXT;
      CASE(_OP_LOADROOT) TARGET = _roottable; NEXT;
      QCASE(_OP_LOADBOOL) SQ_SET_BOOL_R(arg0, arg1 != 0); NEXT_KEEP;
      QCASE(_OP_LOADCALLEE)
      {
        // A script frame's record holds its closure, a counted value: its count is raised without a test, and
        // the old value's reference dropped after the write, as an assignment does (the base read again only
        // when that frees the value, since a release hook may move the stack).
        const uint64_t head = sq_handle_head(ci->_closure);
        const SQObjectValue self = ci->_closure._unVal;
        self.pRefCounted->_uiRef++;
        SQObjectPtr &w = R(arg0);
        const tagSQObject old = w;
        sq_put_handle(w, head, self);
        if (ISREFCOUNTED(sq_type(old)) && --old._unVal.pRefCounted->_uiRef == 0)
        {
          SQ_SYNC_IP();
          sq_release_object(old._unVal.pRefCounted, sq_type(old) != OT_STRING && sq_type(old) != OT_WEAKREF);
          SQ_READ_BASE();
        }
        if (arg2)
          SQ_SET_R(arg2, operator=, R(arg3));
        NEXT_KEEP;
      }
      CASE(_OP_GETBASE)
      {
        SQClosure *c = _closure(ci->_closure);
        if (c->_base)
          TARGET = SQObjectPtr(c->_base);
        else
          TARGET.Null();
        continue;
      }
      QCASE(_OP_JMP) ip += arg1; NEXT_KEEP;
      QCASE(_OP_JZ)
        if ((arg2 == 0) == sq_is_false(R(arg0)))
          ip += arg1;
        NEXT_KEEP;
      CASE(_OP_AND)
        if (sq_is_false(STK(arg2)))
        {
          TARGET = STK(arg2);
          ip += arg1;
        }
        NEXT;
      CASE(_OP_OR)
        if (!sq_is_false(STK(arg2)))
        {
          TARGET = STK(arg2);
          ip += arg1;
        }
        NEXT;
      CASE(_OP_NULLCOALESCE)
        if (sq_type(STK(arg2)) != OT_NULL)
        {
          TARGET = STK(arg2);
          ip += arg1;
        }
        NEXT;
      QCASE(_OP_NOT) SQ_SET_BOOL_R(arg0, sq_is_false(R(arg1))); NEXT_KEEP;
      CASE(_OP_BWNOT)
        if (sq_type(STK(arg1)) != OT_INTEGER)
        {
          Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        R(arg0).setInteger(~_integer(R(arg1)));
        NEXT;
      CASE(_OP_FREEZE)
      {
        SQObjectPtr v = STK(arg1);
        if (ISREFCOUNTED(sq_type(v)))
          v._flags |= SQOBJ_FLAG_IMMUTABLE;
        STK(arg1) = v;
        TARGET = v;
        continue;
      }
      CASE(_OP_CHECK_TYPE)
      {
        const SQUnsignedInteger32 m = SQUnsignedInteger32(arg1);
        const SQObjectPtr &v = STK(arg0);
        const bool fits = sq_type(v) == OT_NULL ? (m & 1) : (SQUnsignedInteger32(sq_type(v)) & m);
        if (!fits)
        {
          char expected[160];
          sq_stringify_type_mask(expected, sizeof(expected), m);
          Raise_Error("type '%s' differs from the declared type '%s'", GetTypeName(v), expected);
          goto exception_trap;
        }
        NEXT;
      }

      // Two integers or two floats: each operator's own straight path. Everything else, and what raises an
      // error, takes the shared path below.
#define SQ_ARITH_CASE(op, Ops)                                                                                     \
  QCASE(op)                                                                                                        \
  {                                                                                                                \
    const SQObjectPtr &l = R(arg2), &r = R(arg1);                                                                  \
    if ((SQUnsignedInteger32(sq_type(l)) | SQUnsignedInteger32(sq_type(r))) == OT_INTEGER)                         \
    {                                                                                                              \
      SQInteger res;                                                                                               \
      if (Ops::ints(_integer(l), _integer(r), res))                                                                \
      {                                                                                                            \
        SQ_SET_INT_R(arg0, res);                                                                                   \
        NEXT_KEEP;                                                                                                 \
      }                                                                                                            \
    }                                                                                                              \
    else if (sq_type(l) == OT_FLOAT && sq_type(r) == OT_FLOAT)                                                     \
    {                                                                                                              \
      SQFloat res;                                                                                                 \
      if (Ops::floats(_float(l), _float(r), res))                                                                  \
      {                                                                                                            \
        SQ_SET_FLOAT_R(arg0, res);                                                                                 \
        NEXT_KEEP;                                                                                                 \
      }                                                                                                            \
    }                                                                                                              \
    goto arith_general;                                                                                            \
  }
      SQ_ARITH_CASE(_OP_ADD, ArithAdd)
      SQ_ARITH_CASE(_OP_SUB, ArithSub)
      SQ_ARITH_CASE(_OP_MUL, ArithMul)
      SQ_ARITH_CASE(_OP_DIV, ArithDiv)
#undef SQ_ARITH_CASE
      arith_general:
      {
        SQ_SYNC_IP();
        const SQObjectPtr &l = R(arg2), &r = R(arg1);
        const SQUnsignedInteger32 u = SQUnsignedInteger32(sq_type(l)) | SQUnsignedInteger32(sq_type(r));
        // An integer and a float (or null, as zero) in floats.
        if ((u & ~SQUnsignedInteger32(_RT_INTEGER)) == OT_FLOAT)
        {
          const SQFloat a = sq_float_of(l), b = sq_float_of(r);
          SQFloat res;
          const bool done = _i_.op == _OP_ADD   ? ArithAdd::floats(a, b, res)
                            : _i_.op == _OP_SUB ? ArithSub::floats(a, b, res)
                            : _i_.op == _OP_MUL ? ArithMul::floats(a, b, res)
                                                : ArithDiv::floats(a, b, res);
          if (done)
          {
            R(arg0).setFloat(res);
            NEXT;
          }
        }
        // `s = s + t` of two strings, as StringCat would try it first.
        if (_i_.op == _OP_ADD && arg0 == arg2 && sq_type(l) == OT_STRING && sq_type(r) == OT_STRING &&
            _sharedstate->_stringtable->AppendInPlace(R(arg0), _string(r)))
          NEXT;
        // The division errors, strings, metamethods.
        const SQUnsignedInteger opc = _i_.op == _OP_ADD ? '+' : _i_.op == _OP_SUB ? '-' : _i_.op == _OP_MUL ? '*' : '/';
        if (!ARITH_OP(opc, TARGET, l, r))
          goto exception_trap;
        continue;
      }
      QCASE(_OP_ADDI)
      {
        const SQObjectPtr &l = R(arg2);
        if (sq_type(l) == OT_INTEGER)
        {
          SQ_SET_INT_R(arg0, wrap_add(_integer(l), arg1));
          NEXT_KEEP;
        }
        if (sq_type(l) == OT_NULL)
        {
          SQ_SET_INT_R(arg0, SQInteger(arg1));
          NEXT_KEEP;
        }
        if (sq_type(l) == OT_FLOAT)
        {
          SQ_SET_FLOAT_R(arg0, _float(l) + SQFloat(arg1));
          NEXT_KEEP;
        }
        // arg3 = 1: the compiler made `x - k` into x + (-k); the slow path (strings, metamethods) must see
        // the subtraction as written.
        SQ_SYNC_IP();
        if (arg3 == 1 ? !ARITH_OP('-', TARGET, l, SQObjectPtr(-SQInteger(arg1)))
                      : !ARITH_OP('+', TARGET, l, SQObjectPtr(SQInteger(arg1))))
          goto exception_trap;
        continue;
      }
      QCASE(_OP_INCL)
      {
        SQObjectPtr &l = R(arg1);
        const SQInteger step = int8_t(arg3);
        if (sq_type(l) == OT_INTEGER)
          _integer(l) = wrap_add(_integer(l), step);
        else if (sq_type(l) == OT_FLOAT)
          _float(l) = _float(l) + SQFloat(step);
        else if (sq_type(l) == OT_NULL)
          l.setInteger(step);
        else
        {
          SQ_SYNC_IP();
          if (!ARITH_OP('+', l, l, SQObjectPtr(step)))
            goto exception_trap;
          continue;
        }
        NEXT_KEEP;
      }
      QCASE(_OP_PINCL)
      {
        SQObjectPtr &l = R(arg1);
        if (sq_type(l) != OT_INTEGER)
        {
          SQ_SYNC_IP();
          if (!PLOCAL_INC('+', TARGET, l, SQObjectPtr(SQInteger(int8_t(arg3)))))
            goto exception_trap;
          continue;
        }
        // The old value's drop may move the stack: the register is found again after it.
        SQ_SET_R(arg0, operator=, l);
        _integer(R(arg1)) = wrap_add(_integer(R(arg1)), int8_t(arg3));
        NEXT_KEEP;
      }
      CASE(_OP_TAILCALL)
      {
        SQObjectPtr t = STK(arg1);
        if (sq_type(t) == OT_CLOSURE && !_closure(t)->_function->_bgenerator)
        {
          const SQInteger last_top = _top;
          if (_openouters)
            CloseOuters(&STK(0));
          for (SQInteger i = 0; i < arg3; i++)
            STK(i) = STK(arg2 + i);
          if (!StartCall<DebugHook>(_closure(t), ci->_target, arg3, _stackbase, true))
            goto exception_trap;
          if (last_top >= _top)
            _top = last_top;
          continue;
        }
      }
        [[fallthrough]];
      CASE(_OP_FASTCALL)
      {
        const SQObjectPtr &f = STK(arg1);
        if (sq_type(f) == OT_NATIVECLOSURE && _nativeclosure(f)->_fastcall)
        {
          SQObjectPtr hold = f;
          if (!FastCall(_nativeclosure(hold), arg0 == SQ_NO_TARGET ? -1 : arg0, _stackbase + arg2, arg3))
            goto exception_trap;
          continue;
        }
      }
        [[fallthrough]];
      // The null call's label first: the call's own, which the table and the fall-through above lead to, then
      // starts the block itself rather than a jump to it.
      QCASE(_OP_NULLCALL)
      CASE(_OP_CALL)
      {
        // A script function called with what it declares enters its frame here.
        if (sq_type(R(arg1)) == OT_CLOSURE)
        {
          SQClosure *callee = _closure(R(arg1));
          const SQInteger base = _stackbase + arg2;
          if (sq_plain_call(this, callee, arg3, base))
          {
            // The debug build's call event is sent from the dispatch table (call_event), where the hook is
            // tested anyway.
            if (!EnterScriptFrame<false>(callee, arg0 == SQ_NO_TARGET ? -1 : arg0, base, false))
              goto exception_trap;
            ip = ci->_ip;
#if SQ_THREADED_DISPATCH
            if constexpr (DebugHook)
            {
              lines.to = nullptr;
              SQ_FETCH();
              goto *_debughook.callDispatchTable()[_i_.op];
            }
#else
            if constexpr (DebugHook)
            {
              lines.to = nullptr;
              if (_debughook)
                CallDebugHook('c');
            }
#endif
            NEXT;
          }
        }
        SQObjectPtr clo = STK(arg1);
        const SQInteger target = arg0 == SQ_NO_TARGET ? -1 : arg0;
        const SQInteger base = _stackbase + arg2;
        switch (sq_type(clo))
        {
          case OT_CLOSURE:
            if (!StartCall<DebugHook>(_closure(clo), target, arg3, base, false))
              goto exception_trap;
            continue;
          case OT_NATIVECLOSURE:
          {
            bool suspend, tailcall;
            SQObjectPtr ret;
            if (!CallNative(_nativeclosure(clo), arg3, base, ret, SQInt32(target), suspend, tailcall, target == -1))
              goto exception_trap;
            if (suspend)
            {
              _suspended = SQTrue;
              _suspended_root = ci->_root;
              _suspended_target = target;
              _suspended_traps = traps;
              OUTRES = ret;
              return true;
            }
            if (target != -1 && !tailcall)
              STK(target) = std::move(ret);
            continue;
          }
          case OT_CLASS:
          {
            SQClass *cls = _class(clo);
            if (cls->_builtin)
            {
              if (cls->_constructoridx == -1)
              {
                Raise_Error("built-in type '%s' has no constructor", IdType2Name(cls->_builtintype));
                goto exception_trap;
              }
              SQObjectPtr ctor = cls->_methods[uint32_t(cls->_constructoridx)].val;
              G_ASSERT_TEXT(sq_type(ctor) == OT_NATIVECLOSURE, "sq_type(ctor) == OT_NATIVECLOSURE");
              STK(arg2).Null();
              bool suspend, tailcall;
              SQObjectPtr ret;
              if (sq_type(ctor) != OT_NATIVECLOSURE ||
                  !CallNative(_nativeclosure(ctor), arg3, base, ret, SQInt32(target), suspend, tailcall, target == -1))
                goto exception_trap;
              if (target != -1)
                STK(target) = std::move(ret);
              continue;
            }
            SQObjectPtr inst, ctor;
            if (!CreateClassInstance(cls, inst, ctor))
              goto exception_trap;
            if (target != -1)
              STK(target) = inst;
            switch (sq_type(ctor))
            {
              case OT_CLOSURE:
                STK(arg2) = inst;
                if (!StartCall<DebugHook>(_closure(ctor), -1, arg3, base, false))
                  goto exception_trap;
                continue;
              case OT_NATIVECLOSURE:
              {
                STK(arg2) = inst;
                bool suspend, tailcall;
                SQObjectPtr ret;
                if (!CallNative(_nativeclosure(ctor), arg3, base, ret, -1, suspend, tailcall, true))
                  goto exception_trap;
                continue;
              }
              case OT_NULL:
                if (arg3 > 1)
                {
                  Raise_Error("cannot call default constructor with arguments");
                  goto exception_trap;
                }
                continue;
              default:
                G_ASSERT_TEXT(false, "!\"invalid constructor type\"");
                Raise_Error("invalid constructor type %s", GetTypeName(ctor));
                goto exception_trap;
            }
          }
          case OT_TABLE:
          case OT_USERDATA:
          case OT_INSTANCE:
          {
            SQObjectPtr mm;
            if (_delegable(clo)->_delegate && _delegable(clo)->GetMetaMethod(this, MT_CALL, mm))
            {
              const SQInteger need = _top + arg3 + 1 + SQ_METAMETHOD_STACK_MARGIN;
              if (need > SQInteger(_stack.size()) && _nmetamethodscall == 0)
                ResizeStack(need + SQ_STACK_GROWTH_STEP);
              Push(clo);
              for (SQInteger i = 0; i < arg3; i++)
                Push(STK(arg2 + i));
              SQObjectPtr ret;
              if (!CallMetaMethod(mm, MT_CALL, arg3 + 1, ret))
                goto exception_trap;
              if (target != -1)
                STK(target) = std::move(ret);
              continue;
            }
          }
            [[fallthrough]];
          default:
            if (_i_.op == _OP_NULLCALL && sq_type(clo) == OT_NULL)
            {
              if (target != -1)
                STK(target).Null();
              continue;
            }
            Raise_Error("attempt to call '%s'", GetTypeName(clo));
            goto exception_trap;
        }
      }
      case _OP_RETURN:
#if SQ_THREADED_DISPATCH
      L_OP_RETURN:
#endif
        // The debug build takes the inline return while no hook is set: no event to report. With threaded
        // dispatch it comes here only from a fetch with no hook (its line step goes to return_hooked), and
        // nothing runs between the two.
        if (SQReturnPoint to; !(DebugHook && !SQ_THREADED_DISPATCH && _debughook) && arg0 != 0xFF &&
                                returnToScript(R(arg1), to))
        {
          if constexpr (DebugHook)
            lines.to = nullptr;
          ip = to.ip;
          sb = to.base;
          NEXT_KEEP;
        }
      return_hooked: __attribute__((unused)); // only the debug build's line step comes here
        SQ_SYNC_IP();
        if (ci->_generator)
          ci->_generator->Kill();
        // The debug build reports the frame's returns here, where the line step may know the line.
        if constexpr (DebugHook)
          if (_debughook)
            reportReturn(lines);
        if (Return<false>(arg0, arg1, _temp_reg))
        {
          G_ASSERT_TEXT(traps == 0, "traps==0");
          OUTRES = std::move(_temp_reg);
          return true;
        }
        // The span stays where it covers the caller's next instruction: it was found in the frame just left,
        // while the caller's function was alive too, so it lies in that very function.
        if constexpr (DebugHook)
          if (!(ci->_ip >= lines.from && ci->_ip < lines.to))
            lines.to = nullptr;
        ip = ci->_ip;
        NEXT;
      CASE(_OP_CLOSURE)
      {
        SQFunctionProto *f = _funcproto(_closure(ci->_closure)->_function->_functions[arg1]);
        if (!CLOSURE_OP(TARGET, f))
          goto exception_trap;
        continue;
      }
      CASE(_OP_GETOUTER)
      {
        SQOuter *o = _outer(_closure(ci->_closure)->_outervalues[arg1]);
        TARGET = *o->_valptr;
        if (arg2)
          STK(arg2) = STK(arg3);
        NEXT;
      }
      CASE(_OP_SETOUTER)
      {
        SQOuter *o = _outer(_closure(ci->_closure)->_outervalues[arg1]);
        *o->_valptr = STK(arg2);
        if (arg0 != SQ_NO_TARGET)
          TARGET = STK(arg2);
        NEXT;
      }
      CASE(_OP_CLOSE)
        if (_openouters)
          CloseOuters(&STK(arg1));
        continue;
      CASE(_OP_NEWOBJ)
        switch (arg3)
        {
          case NOT_TABLE: TARGET = SQObjectPtr(SQTable::Create(_sharedstate, arg1 ? arg1 + 1 : 0)); continue;
          case NOT_ARRAY:
          {
            SQArray *a = SQArray::Create(_sharedstate, 0);
            a->_values.reserve(uint32_t(arg1 ? arg1 : 4));
            TARGET = SQObjectPtr(a);
            continue;
          }
          case NOT_CLASS:
            if (!CLASS_OP(TARGET, arg1))
              goto exception_trap;
            continue;
          default: G_ASSERT_TEXT(false, "invalid NEWOBJ kind"); continue;
        }
      CASE(_OP_APPENDARRAY)
      {
        SQObjectPtr val;
        switch (arg2)
        {
          case AAT_STACK: val = STK(arg1); break;
          case AAT_LITERAL: val = ci->_literals[arg1]; break;
          case AAT_INT: val = SQObjectPtr(SQInteger(arg1)); break;
          case AAT_FLOAT: val = SQObjectPtr(sq_float_bits(arg1)); break;
          case AAT_BOOL: val = SQObjectPtr(arg1 != 0); break;
          default: G_ASSERT_TEXT(false, "invalid APPENDARRAY kind"); continue;
        }
        _array(STK(arg0))->_values.push_back(std::move(val));
        continue;
      }
      CASE(_OP_INSTANCEOF)
        if (sq_type(STK(arg1)) != OT_CLASS)
        {
          Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(STK(arg1)), GetTypeName(STK(arg2)));
          goto exception_trap;
        }
        TARGET = SQObjectPtr(IsInstanceOf(STK(arg2), _class(STK(arg1))));
        continue;
      CASE(_OP_YIELD)
      {
        if (!ci->_generator)
        {
          Raise_Error("trying to yield a '%s', only generator can be yielded", GetTypeName(ci->_closure));
          goto exception_trap;
        }
        if (arg1 != SQ_NO_TARGET)
          _temp_reg = STK(arg1);
        if (_openouters)
          CloseOuters(&STK(0));
        SQGenerator *gen = ci->_generator;
        const SQInteger frametraps = ci->_etraps;
        if (!gen->Yield(this, arg1, arg2))
          goto exception_trap;
        traps -= frametraps;
        if (arg1 != SQ_NO_TARGET)
          STK(arg1).swap(_temp_reg);
        if (Return<DebugHook>(arg0, arg1, _temp_reg))
        {
          G_ASSERT_TEXT(traps == 0, "traps == 0");
          OUTRES = std::move(_temp_reg);
          return true;
        }
        continue;
      }
      CASE(_OP_RESUME)
      {
        if (sq_type(STK(arg1)) != OT_GENERATOR)
        {
          Raise_Error("trying to resume a '%s', only genenerator can be resumed", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        SQObjectPtr gen = STK(arg1);
        if (!_generator(gen)->Resume(this, TARGET))
          goto exception_trap;
        traps += ci->_etraps;
        continue;
      }
      CASE(_OP_PUSHTRAP)
      {
        SQExceptionTrap trap;
        if (arg3)
        {
          if (sq_type(STK(arg2)) != OT_CLASS)
          {
            Raise_Error("catch type must be a class, got %s", GetTypeName(STK(arg2)));
            goto exception_trap;
          }
          trap.catchclass = STK(arg2);
        }
        trap.savedbase = _stackbase;
        trap.savedtop = _top;
        trap.handlerip = ci->_ip + arg1;
        trap.errorslot = arg0;
        _etraps.push_back(std::move(trap));
        traps++;
        ci->_etraps++;
        continue;
      }
      CASE(_OP_POPTRAP)
        for (int i = 0; i < arg0; i++)
        {
          _etraps.pop_back();
          traps--;
          ci->_etraps--;
        }
        continue;
      CASE(_OP_THROW) Raise_Error(STK(arg0)); goto exception_trap;

      QCASE(_OP_PREPCALL)
      CASE(_OP_PREPCALLK)
      {
        // A member the receiver holds itself, by a literal name: through the call site's member cache.
        if (_i_.op == _OP_PREPCALLK && sqmembercache::get_own_member(R(arg2), ci->_literals[arg1], ip, _temp_reg))
        {
          STK(arg3) = STK(arg2);
          TARGET.swap(_temp_reg);
          NEXT;
        }
        // The values held here are dropped before the jump to the next handler, which would skip their
        // destructors.
        {
          const SQObjectPtr key = _i_.op == _OP_PREPCALLK ? ci->_literals[arg1] : STK(arg1);
          const SQObjectPtr o = STK(arg2);
          if (GetImpl(o, key, _temp_reg, 0) != 0)
            goto exception_trap;
          STK(arg3) = o;
          TARGET.swap(_temp_reg);
        }
        NEXT;
      }
      QCASE(_OP_GET)
      CASE(_OP_GETK)
      {
        {
          // An array element by an integer index in range, or a key the table itself holds: found whatever
          // the lookup flags (a table's delegate is asked only for keys it lacks), but for type methods only.
          const SQObjectPtr &a = R(arg2), &k = _i_.op == _OP_GETK ? ci->_literals[arg1] : R(arg1);
          if (const tagSQObject *v = arg3 & 8 ? nullptr : sq_direct_slot(a, k))
          {
            // The value is whole before it is stored: dropping the target's old value may run a release
            // hook, which may move the stack.
            tagSQObject value = sq_realval(*v);
            value._flags |= a._flags & SQOBJ_FLAG_IMMUTABLE;
            SQ_SET_R(arg0, operator=, value);
            NEXT_KEEP;
          }
        }
        {
          const SQObjectPtr key = _i_.op == _OP_GETK ? ci->_literals[arg1] : STK(arg1);
          const SQObjectPtr o = STK(arg2);
          SQInteger flags = (arg3 & 1) ? 0 : GET_NO_TYPE_METHODS;
          if (arg3 & 8)
            flags |= GET_TYPE_METHODS_ONLY;
          if (!(arg3 & 2))
          {
            if (GetImpl(o, key, _temp_reg, flags) != 0)
              goto exception_trap;
            TARGET.swap(_temp_reg);
          }
          else
          {
            const SQInteger r = GetImpl(o, key, _temp_reg, flags | GET_NO_ERROR);
            if (r == 2)
              goto exception_trap;
            if (r == 1)
            {
              if (!(arg3 & 4))
                TARGET.Null();
            }
            else
              TARGET.swap(_temp_reg);
          }
        }
        NEXT;
      }
      QCASE(_OP_GET_LITERAL)
      CASE(_OP_SET_LITERAL)
      {
        // The cache word after the instruction is skipped in the frame record before the lookup, which may call
        // a metamethod; ip steps over it last, since the operands are read through it.
        SQInstruction *word = ip;
        ci->_ip = ip + 1;
        if (_i_.op == _OP_GET_LITERAL && sqmembercache::get_cached_field(R(arg2), word, _temp_reg, TARGET))
        {
          ip++;
          NEXT;
        }
        {
          SQUnsignedInteger w;
          memcpy(&w, word, sizeof(w));
          const SQUnsignedInteger w0 = w;
          const SQObjectPtr o = STK(arg2);
          bool ok;
          if (_i_.op == _OP_GET_LITERAL)
            ok = LiteralGet(o, ci->_literals[arg1], w);
          else
          {
            const SQObjectPtr val = STK(arg3);
            ok = LiteralSet(o, ci->_literals[arg1], val, w);
          }
          if (w != w0)
            memcpy(word, &w, sizeof(w));
          if (!ok)
            goto exception_trap;
          if (_i_.op == _OP_GET_LITERAL)
            TARGET.swap(_temp_reg);
          else if (arg0 != SQ_NO_TARGET)
            TARGET = STK(arg3);
        }
        // o is dropped above, before the jump to the next handler (which would skip its destructor).
        ip++;
        NEXT;
      }
      QCASE(_OP_SET)
      QCASE(_OP_SETK)
      CASE(_OP_SETI)
      {
        {
          // An element of an array that is not frozen, by an integer index in range, or a key that a table
          // that is not frozen holds itself: written in place (a table's delegate and _set are asked only
          // for keys it lacks).
          const SQObjectPtr &a = R(arg2);
          if (!(a._flags & SQOBJ_FLAG_IMMUTABLE))
          {
            const tagSQObject k = _i_.op == _OP_SETK   ? static_cast<const tagSQObject &>(ci->_literals[arg1])
                                  : _i_.op == _OP_SETI ? sq_integer_key(arg1)
                                                       : static_cast<const tagSQObject &>(R(arg1));
            if (SQObjectPtr *v = sq_direct_slot(a, k))
            {
              // The element's old value may be counted: its drop may move the stack.
              const bool counted = ISREFCOUNTED(sq_type(*v));
              *v = R(arg3);
              if (counted)
                SQ_READ_BASE();
              if (arg0 != SQ_NO_TARGET)
                SQ_SET_R(arg0, operator=, R(arg3));
              NEXT_KEEP;
            }
          }
        }
        const SQObjectPtr key = _i_.op == _OP_SETK ? ci->_literals[arg1]
                                : _i_.op == _OP_SETI ? SQObjectPtr(SQInteger(arg1))
                                                     : STK(arg1);
        const SQObjectPtr o = STK(arg2), val = STK(arg3);
        if (!Set(o, key, val))
          goto exception_trap;
        if (arg0 != SQ_NO_TARGET)
          TARGET = val;
        continue;
      }
      QCASE(_OP_NEWSLOT)
      CASE(_OP_NEWSLOTK)
      {
        const SQObjectPtr key = _i_.op == _OP_NEWSLOTK ? ci->_literals[arg1] : STK(arg1);
        const SQObjectPtr o = STK(arg2), val = STK(arg3);
        if (!NewSlot(o, key, val, false))
          goto exception_trap;
        if (arg0 != SQ_NO_TARGET)
          TARGET = val;
        continue;
      }
      CASE(_OP_NEWSLOTA)
      {
        const SQObjectPtr o = STK(arg1), key = STK(arg2), val = STK(arg3);
        if (!NewSlot(o, key, val, (arg0 & 2) != 0))
          goto exception_trap;
        continue;
      }
      CASE(_OP_DELETE)
      {
        const SQObjectPtr o = STK(arg1), key = STK(arg2);
        SQObjectPtr res;
        if (!DeleteSlot(o, key, res))
          goto exception_trap;
        TARGET = std::move(res);
        continue;
      }
      QCASE(_OP_EQ)
      CASE(_OP_NE)
      {
        const SQObjectPtr &a = R(arg2), &b = arg3 ? ci->_literals[arg1] : R(arg1);
        const bool eq = (sq_type(a) == sq_type(b) && sq_type(a) != OT_FLOAT) ? _rawval(a) == _rawval(b) : IsEqual(a, b);
        SQ_SET_BOOL_R(arg0, _i_.op == _OP_EQ ? eq : !eq);
        NEXT_KEEP;
      }
      CASE(_OP_MOD)
      {
        const SQObjectPtr &l = R(arg2), &r = R(arg1);
        // -2^63 % -1 would trap: any remainder by -1 is 0; a zero divisor takes the path with the error.
        if (sq_type(l) == OT_INTEGER && sq_type(r) == OT_INTEGER && _integer(r) != 0)
        {
          SQ_SET_INT_R(arg0, _integer(r) == -1 ? 0 : _integer(l) % _integer(r));
          NEXT_KEEP;
        }
        if (!ARITH_OP('%', TARGET, l, r))
          goto exception_trap;
        continue;
      }
      CASE(_OP_BITW)
      {
        const SQObjectPtr &l = R(arg2), &r = R(arg1);
        if (sq_type(l) == OT_INTEGER && sq_type(r) == OT_INTEGER && (arg3 == BW_AND || arg3 == BW_OR || arg3 == BW_XOR))
        {
          const SQInteger a = _integer(l), b = _integer(r);
          SQ_SET_INT_R(arg0, arg3 == BW_AND ? (a & b) : arg3 == BW_OR ? (a | b) : (a ^ b));
          NEXT_KEEP;
        }
        if (!BW_OP(arg3, TARGET, l, r))
          goto exception_trap;
        continue;
      }
      QCASE(_OP_JCMP)
      QCASE(_OP_JCMPK)
      {
        {
          const SQObjectPtr &a = R(arg2), &b = _i_.op == _OP_JCMPK ? ci->_literals[arg0] : R(arg0);
          bool jump;
          if (sq_type(a) == OT_INTEGER && sq_type(b) == OT_INTEGER && int_jump(arg3, _integer(a), _integer(b), jump))
          {
            if (jump)
              ip += arg1;
            NEXT_KEEP;
          }
        }
        SQ_SYNC_IP();
        SQInt32 r;
        if (!CMP_OP_RES(arg3 & 7, STK(arg2), _i_.op == _OP_JCMPK ? ci->_literals[arg0] : STK(arg0), r))
          goto exception_trap;
        if ((r != 0) == ((arg3 & SQ_JCMP_JUMP_IF_TRUE) != 0))
          ci->_ip += arg1;
        continue;
      }
      QCASE(_OP_JCMPI)
      {
        bool jump;
        if (sq_type(R(arg2)) == OT_INTEGER && int_jump(arg3, _integer(R(arg2)), arg1, jump))
        {
          if (jump)
            ip += int8_t(arg0);
          NEXT_KEEP;
        }
      }
        [[fallthrough]];
      CASE(_OP_JCMPF)
      {
        SQInt32 r;
        const bool ok = _i_.op == _OP_JCMPI ? CMP_OP_RESI(arg3 & 7, STK(arg2), SQInteger(arg1), r)
                                            : CMP_OP_RESF(arg3 & 7, STK(arg2), sq_float_bits(arg1), r);
        if (!ok)
          goto exception_trap;
        if ((r != 0) == ((arg3 & SQ_JCMP_JUMP_IF_TRUE) != 0))
          ci->_ip += int8_t(arg0);
        continue;
      }
      QCASE(_OP_COMPARITH)
      CASE(_OP_COMPARITH_K)
      {
        const SQUnsignedInteger32 regs = SQUnsignedInteger32(arg1);
        const SQObjectPtr &key = _i_.op == _OP_COMPARITH_K ? ci->_literals[arg2] : STK(arg2);
        if (!DerefInc(arg3, TARGET, STK(regs >> 16), key, STK(regs & 0xFFFF), false))
          goto exception_trap;
        continue;
      }
      QCASE(_OP_INC)
      CASE(_OP_PINC)
        if (!DerefInc('+', TARGET, STK(arg1), STK(arg2), SQObjectPtr(SQInteger(int8_t(arg3))), _i_.op == _OP_PINC))
          goto exception_trap;
        continue;
      CASE(_OP_CMP)
        if (!CMP_OP(arg3, STK(arg2), STK(arg1), TARGET))
          goto exception_trap;
        continue;
      CASE(_OP_EXISTS)
      {
        SQObjectPtr probe;
        const SQObjectPtr o = STK(arg1), key = STK(arg2);
        TARGET = SQObjectPtr(GetImpl(o, key, probe, GET_NO_ERROR | GET_NO_TYPE_METHODS) == 0);
        continue;
      }
      CASE(_OP_NEG)
      {
        const SQObjectPtr a = STK(arg1);
        if (!NEG_OP(TARGET, a))
          goto exception_trap;
        continue;
      }
      QCASE(_OP_PREFOREACH)
      CASE(_OP_FOREACH)
      {
        const bool isGenerator = sq_type(STK(arg0)) == OT_GENERATOR;
        if (_i_.op == _OP_PREFOREACH)
        {
          STK(arg2).Null();
          STK(arg2 + 1).Null();
          STK(arg2 + 2).Null();
        }
        else if (isGenerator)
          ci->_ip += arg1 - 1; // back to the POSTFOREACH, where the yielded value arrives
        int tojump;
        SQObjectPtr container = STK(arg0);
        if (!FOREACH_OP(container, STK(arg2), STK(arg2 + 1), STK(arg2 + 2), 2, tojump))
          goto exception_trap;
        if (_i_.op == _OP_FOREACH)
          G_ASSERT_TEXT((tojump == 0 && isGenerator) || (tojump != 0 && !isGenerator),
            "(tojump == 0 && isGenerator) || (tojump != 0 && !isGenerator)");
        if (tojump == 0)
          traps += ci->_etraps;
        else if (_i_.op == _OP_PREFOREACH)
          ci->_ip += tojump == 1 ? 1 : arg1;
        else if (tojump == 1)
          ci->_ip += arg1;
        continue;
      }
      CASE(_OP_POSTFOREACH)
        G_ASSERT_TEXT(sq_type(STK(arg0)) == OT_GENERATOR, "sq_type(STK(arg0)) == OT_GENERATOR");
        if (sq_type(STK(arg0)) == OT_GENERATOR && _generator(STK(arg0))->_state == SQGenerator::eDead)
          ci->_ip += arg1;
        continue;
      CASE(_OP_CLONE)
      {
        const SQObjectPtr src = STK(arg1);
        SQObjectPtr res;
        if (!Clone(src, res))
          goto exception_trap;
        TARGET = std::move(res);
        continue;
      }
      CASE(_OP_TYPEOF)
      {
        const SQObjectPtr src = STK(arg1);
        SQObjectPtr res;
        if (!TypeOf(src, res))
          goto exception_trap;
        TARGET = std::move(res);
        continue;
      }
      CASE(_OP_PATCH_DOCOBJ) PatchDocObject(STK(arg0), arg1); continue;
      CASE(_OP_LOAD_STATIC_MEMO)
        TARGET = _closure(ci->_closure)->_function->_staticmemos[arg1];
        ci->_ip += sq_memo_distance(_i_);
        continue;
      CASE(_OP_SAVE_STATIC_MEMO) SaveStaticMemo(ci->_ip - sq_memo_distance(_i_), arg0, arg1); continue;

      default:
        // Every opcode of the table has its handler above; this is only reached with a corrupt opcode byte.
        if (sq_op_has_cache_slot(_i_.op))
          ci->_ip++;
        Raise_Error("instruction %s is not supported by this VM", g_InstrDesc[_i_.op]);
        goto exception_trap;
    }
#undef TARGET
#undef STK
#undef R
#undef NEXT
#undef NEXT_KEEP
#undef CASE
#undef QCASE
#undef SQ_SYNC_IP
#undef SQ_FETCH
#undef SQ_FETCH_KEEP
#undef SQ_LINE_STEP
#undef SQ_DISPATCH
#undef SQ_SET_R
#undef SQ_SET_NUMBER_R
#undef SQ_SET_INT_R
#undef SQ_SET_FLOAT_R
#undef SQ_SET_BOOL_R
#undef SQ_READ_BASE
#undef _i_
#undef arg0
#undef arg1
#undef arg2
#undef arg3
  }

exception_trap:
{
  SQObjectPtr currerror = _lasterror;
  const SQInteger last_top = _top;
  // The trace is kept for errors that leave an async function (its runtime shows it); for a null error only
  // the nearest root frame is looked at.
  if (sq_type(_lasterrortrace) == OT_NULL && ci)
    for (SQInteger level = _callsstacksize - 1; level >= 0; level--)
    {
      const CallInfo &rec = _callsstack[level];
      if (!rec._root)
        continue;
      if (sq_type(rec._closure) == OT_CLOSURE && _closure(rec._closure)->_function &&
          _closure(rec._closure)->_function->_async)
      {
        _lasterrortrace = sq_capture_error_trace(this);
        break;
      }
      if (sq_type(currerror) == OT_NULL)
        break;
    }
  bool caught = false;
  for (SQInteger i = 0; i < traps && !caught; i++)
    caught = trapMatches(_etraps[uint32_t(SQInteger(_etraps.size()) - 1 - i)], currerror);
  if (sq_type(currerror) != OT_NULL && (_sharedstate->_notifyallexceptions || (!caught && raiseerror)))
  {
    SQObjectPtr trace = std::move(_lasterrortrace);
    _lasterrortrace.Null();
    Push(trace);
    CallErrorHandler(currerror, SQObjectPtr());
    Pop();
    _lasterrortrace = std::move(trace);
  }
  while (ci)
  {
    while (ci->_etraps > 0)
    {
      SQExceptionTrap &et = _etraps.back();
      const bool match = trapMatches(et, currerror);
      if (match)
      {
        ci->_ip = et.handlerip;
        _top = et.savedtop;
        _stackbase = et.savedbase;
        _stack[uint32_t(_stackbase + et.errorslot)] = currerror;
      }
      _etraps.pop_back();
      traps--;
      ci->_etraps--;
      if (match)
      {
        for (SQInteger k = last_top; k >= _top; k--)
          _stack[uint32_t(k)].Null();
        _lasterrortrace.Null();
        goto exception_restore;
      }
    }
    if (_debughook)
      for (SQInteger n = 0; n < ci->_ncalls; n++)
        CallDebugHook('r');
    if (ci->_generator)
      ci->_generator->Kill();
    const bool mustbreak = ci->_root != 0;
    LeaveFrame();
    if (mustbreak)
      break;
  }
  _lasterror = currerror;
  return false;
}
#undef OUTRES
}

template bool SQVM::ExecuteImpl<false>(SQObjectPtr &, SQInteger, SQInteger, SQObjectPtr &, bool, ExecutionType);
template bool SQVM::ExecuteImpl<true>(SQObjectPtr &, SQInteger, SQInteger, SQObjectPtr &, bool, ExecutionType);
