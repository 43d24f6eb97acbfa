// One thread of script execution: the value stack every frame lives on, the call frames, the try traps, the
// open outer cells, the thread's hooks and its error state.
#pragma once
#include "sqframes.h"
#include "sqopcodes.h"
#include "sqstate.h"
#include <atomic>
#include <bit>

struct SQClosure;
struct SQNativeClosure;
struct SQClass;
struct SQFunctionProto;

#define MAX_NATIVE_CALLS 100
// The most native calls and interpreter entries of all threads of one shared state nested on its C stack
// (SQSharedState::_cstackcalls). Twice one thread's limit, so a thread called at any depth has room of its
// own; a chain at this limit takes some 120 KB of C stack in an optimized build and 700 KB under
// AddressSanitizer, far below the 8 MB the main thread gets, where the runner and the launcher run scripts.
#define MAX_CSTACK_CALLS 200
#define SQ_STACK_LIMIT 100000
#define SQ_STACK_INITIAL_SLACK 512
#define SQ_STACK_GROWTH_MARGIN 511
#define SQ_STACK_GROWTH_STEP 1024
#define SQ_METAMETHOD_STACK_MARGIN 15
// The slots past SQ_STACK_LIMIT that the error handler may use: an overflow leaves the stack at the limit,
// and the handler still needs room to report it.
#define SQ_ERROR_HANDLER_STACK_ROOM 4096

struct SQOuter;

// The debug build's line events in one activation of the interpreter loop: the last line reported (or
// passed) and the line-table search hint, shared by every frame of the activation and reset at each
// (re)start of the loop. from..to are the instructions of the current frame's function that share the entry
// looked up last: fetching one of them reports nothing new, so the lookup is skipped. The span is dropped
// (`to` set to null, below every instruction, which leaves it empty whatever `from` holds) wherever the
// activation may change frames (calls, returns, every handler that leaves by `continue`, errors).
struct SQLineStep
{
  int lastLine = -1;
  int hint = 0;
  const SQInstruction *from = nullptr;
  const SQInstruction *to = nullptr;
};

// A field written only by the thread that runs the VM and read from any thread (whether a VM may be used
// from the calling thread): relaxed loads and stores, which cost what plain ones do.
class SQOwnerField
{
public:
  constexpr SQOwnerField(SQInteger v = 0) : value(v) {}
  SQOwnerField(const SQOwnerField &o) : value(SQInteger(o)) {}
  SQOwnerField &operator=(const SQOwnerField &o) { return *this = SQInteger(o); }
  operator SQInteger() const { return value.load(std::memory_order_relaxed); }
  SQOwnerField &operator=(SQInteger v)
  {
    value.store(v, std::memory_order_relaxed);
    return *this;
  }
  void operator++(int) { *this = SQInteger(*this) + 1; }
  void operator--(int) { *this = SQInteger(*this) - 1; }

private:
  std::atomic<SQInteger> value;
};

// Whether a debug hook is installed, kept as the address the debug build's threaded dispatch jumps through:
// its table (aligned to 4096 bytes: the handlers' 256 entries, then the line steps', then the call events')
// with the HOOKED bit (the byte offset of the line steps' part) set while a hook is installed and clear with
// none. The flag is the bit, so every write of it moves the next fetch to the right part, even in the middle
// of an activation. The table's address is the same for every VM and is bound by each activation of the
// debug build as it starts (until then the word holds the bit alone, which nothing jumps through). So a fetch
// reads the table's address where the plain build forms it, and adds nothing to the opcode.
class SQDebugHookFlag
{
public:
  static constexpr uintptr_t HOOKED = 256 * sizeof(void *);
  static constexpr uintptr_t TABLE_ALIGN = 2 * HOOKED;

  // The bit set or cleared in place, in the byte that holds it.
  SQDebugHookFlag &operator=(bool on)
  {
    unsigned char &b = reinterpret_cast<unsigned char *>(&word)[HOOKED_BYTE];
    if (on)
      b |= HOOKED_BIT;
    else
      b &= ~HOOKED_BIT;
    return *this;
  }
  operator bool() const { return (word & HOOKED) != 0; }
  // The table's half for the next fetch: the lower with no hook, the upper with one.
  const void *const *dispatchTable() const { return reinterpret_cast<const void *const *>(word); }
  // The part for the first fetch of a frame the call path entered: the lower half with no hook, the part
  // above the upper half with one (the call event, then the fetch as any other).
  const void *const *callDispatchTable() const { return reinterpret_cast<const void *const *>(word + (word & HOOKED)); }
  void bindTable(const void *const *table) { word = reinterpret_cast<uintptr_t>(table) | (word & HOOKED); }

private:
  static constexpr int HOOKED_SHIFT = std::countr_zero(HOOKED);
  static constexpr unsigned HOOKED_BYTE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                                            ? HOOKED_SHIFT / 8
                                            : unsigned(sizeof(uintptr_t)) - 1 - HOOKED_SHIFT / 8;
  static constexpr unsigned char HOOKED_BIT = 1u << (HOOKED_SHIFT % 8);
  uintptr_t word = 0;
};
static_assert(sizeof(SQDebugHookFlag) == sizeof(SQUnsignedInteger), "the flag fills the word the old flag held");

// Where the interpreter goes on after a frame's return: its caller's next instruction and first register.
struct SQReturnPoint
{
  SQInstruction *ip;
  SQObjectPtr *base;
};

// Lookup flags of Get / GetImpl.
#define GET_RAW 1
#define GET_NO_ERROR 2
#define GET_NO_TYPE_METHODS 4
#define GET_TYPE_METHODS_ONLY 8

enum
{
  FALLBACK_OK = 0,
  FALLBACK_NO_MATCH = 1,
  FALLBACK_ERROR = 2
};

struct SQVM : public SQCollectable
{
  typedef SQCallInfo CallInfo;

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;

  // Sizes the stack (stacksize + 512 slots) and the frame records; takes the friend's root table and hooks,
  // or makes a new root table. Always true.
  bool Init(SQVM *friendvm, SQInteger stacksize);
  void Release() override;
  SQObjectType GetType() override { return OT_THREAD; }
  void Mark(SQCollectable **chain) override;
  // Reports 'x' to the debug hook, calls the release hook, closes the outers and drops every reference.
  void Finalize() override;

  // The stack operations check no bounds: EnterFrame has reserved the room.
  void Push(const SQObjectPtr &o) { _stack[uint32_t(_top++)] = o; }
  void Push(SQObjectPtr &&o) { _stack[uint32_t(_top++)] = std::move(o); }
  void PushNull() { _stack[uint32_t(_top++)].Null(); }
  void Pop() { _stack[uint32_t(--_top)].Null(); }
  void Pop(SQInteger n)
  {
    for (SQInteger i = 0; i < n; i++)
      _stack[uint32_t(--_top)].Null();
  }
  SQObjectPtr &PopGet() { return _stack[uint32_t(--_top)]; }
  SQObjectPtr &Top() { return _stack[uint32_t(_top - 1)]; }
  SQObjectPtr &GetUp(SQInteger n) { return _stack[uint32_t(_top + n)]; }
  SQObjectPtr &GetAt(SQInteger n) { return _stack[uint32_t(n)]; }
  // n < 0 from the top, n >= 1 from the frame's base (1 is its first slot).
  void Remove(SQInteger n);

  // Pushes a frame (or folds a tail call into the current one) and makes room on the stack. On failure
  // everything it changed is undone and the error is raised.
  bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall);
  void LeaveFrame();
  // Makes target the open outer cell of *stackindex (shared with earlier captures of the same slot).
  void FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex);
  // Closes every open outer at or above stackindex.
  void CloseOuters(SQObjectPtr *stackindex);
  // Repoints the open outers after the stack moved.
  void RelocateOuters();
  // What a native function returns to suspend the VM: SQ_SUSPEND_FLAG, or SQ_ERROR with the reason.
  SQInteger Suspend();
  // Grows the stack to `size` slots (new slots null) and relocates the outers.
  void ResizeStack(SQInteger size);

  // Errors: each sets _lasterror.
  void Raise_Error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void Raise_Error(const SQObjectPtr &desc) { _lasterror = desc; }
  // A short interned description of a value: numbers and strings with their type, others by type name.
  SQObjectPtr PrintObjVal(const SQObjectPtr &o);
  void Raise_IdxError(const SQObjectPtr &key);
  void Raise_CompareError(const SQObjectPtr &a, const SQObjectPtr &b);
  void Raise_MetamethodError(const char *name);
  // fname may be null; the expected types are listed by the mask's bits 0 to 15.
  void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type, const char *fname);

  enum ExecutionType
  {
    ET_CALL = 0,
    ET_RESUME_GENERATOR = 1,
    ET_RESUME_THROW_GENERATOR = 2,
    ET_RESUME_VM = 3,
    ET_RESUME_THROW_VM = 4
  };
  // The interpreter: runs closure (ET_CALL) or resumes a generator or the suspended VM until the entered
  // frame returns or yields, or the VM suspends. False when an error escaped (in _lasterror).
  bool Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
    ExecutionType et = ET_CALL);
  template <bool DebugHook>
  bool ExecuteImpl(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
    ExecutionType et);

  // Calls. target is caller-relative (-1: the result is discarded).
  template <bool DebugHook>
  bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  // Leaves the frame handing its result on; true when the frame left was a root frame (sqcallpath.h).
  template <bool DebugHook>
  bool Return(SQInteger mode, SQInteger slot, SQObjectPtr &retval);
  // The frame of a script call whose arguments are in place (sqcallpath.h).
  template <bool DebugHook>
  bool EnterScriptFrame(SQClosure *closure, SQInteger target, SQInteger stackbase, bool tailcall);
  void leaveFrameInline();
  // The return of a script frame to the script frame below it in this activation that keeps its result,
  // with no generator to end: the result's write and the frame's exit, as Return does them, where neither
  // frees an object on its first steps (sqcallpath.h). False, nothing done: Return takes it.
  // to: the caller's next instruction and first register, from the values at hand where nothing was called
  // on the way (so the next fetch does not wait for them to be stored and read again).
  bool returnToScript(const SQObjectPtr &result, SQReturnPoint &to);
  // Nulls the slots from `from` down to the top, highest first, dropping their references. Out of line: in
  // the interpreter's body the loop's counter would live in memory.
  void nullSlotsDown(SQInteger from);
  // The same from the first slot whose release frees an object on.
  void nullSlotsDownReleasing(SQInteger from);
  bool TailCall(SQClosure *closure, SQInteger parambase, SQInteger nparams);
  // Calls any callable value with nparams arguments at stackbase; keepResult: the caller uses the result
  // (a nodiscard native may be called).
  bool Call(SQObjectPtr &callee, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
    bool keepResult = true);
  bool CallNative(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval, SQInt32 target,
    bool &suspend, bool &tailcall, bool discarded);
  // Whether one more native call or interpreter entry would pass this thread's limit (MAX_NATIVE_CALLS) or
  // the one of the C stack all threads of its state share (MAX_CSTACK_CALLS): it is refused with "Native
  // stack overflow".
  bool NativeDepthFull() const
  {
    return _nnativecalls + 1 > MAX_NATIVE_CALLS || _sharedstate->_cstackcalls + 1 > MAX_CSTACK_CALLS;
  }
  bool CheckNativeResult(SQNativeClosure *nc, SQObjectType type, bool discarded);
  // The native's parameter count and type masks, with their messages.
  bool CheckNativeParams(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase);
  // Runs a fast native without a frame on the arguments at base; target is frame-relative (-1: dropped).
  bool FastCall(SQNativeClosure *nc, SQInteger target, SQInteger base, SQInteger n);
  void RaiseFastcallError(SQNativeClosure *nc, SQInteger from, SQInteger to, SQInteger code);
  bool CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func);
  bool CLASS_OP(SQObjectPtr &target, SQInteger baseclass);
  bool CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor);
  static bool IsInstanceOf(const SQObjectPtr &v, const SQClass *c);
  static bool trapMatches(const SQExceptionTrap &trap, const SQObjectPtr &e);
  // Slot access (lookup flags GET_*; fallback results FALLBACK_*). dest may be any slot but self or key.
  bool Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQInteger flags);
  // 0 found, 1 not found (the index error raised unless GET_NO_ERROR), 2 a metamethod failed.
  SQInteger GetImpl(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQInteger flags);
  SQInteger FallBackGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest);
  // Finds (does not call) the type method `key` of self's built-in type class.
  bool InvokeTypeMethod(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest);
  SQClass *GetBuiltInClassForType(SQObjectType type);
  bool Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val);
  SQInteger FallBackSet(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val);
  bool NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
  bool DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res);
  // Calls a metamethod whose nparams arguments (the receiver first) the caller has pushed, and pops them.
  bool CallMetaMethod(SQObjectPtr &closure, SQMetaMethod mm, SQInteger nparams, SQObjectPtr &outres);

  // Operators: op is the operator character ('+', '-', '*', '/', '%') or the BW_* / CMP_* code.
  bool ARITH_OP(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b);
  bool ArithMetaMethod(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target);
  bool NEG_OP(SQObjectPtr &target, const SQObjectPtr &a);
  bool BW_OP(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b);
  bool ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res);
  bool ObjCmpI(const SQObjectPtr &a, SQInteger b, SQInteger &res);
  bool ObjCmpF(const SQObjectPtr &a, SQFloat b, SQInteger &res);
  bool CMP_OP(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target);
  bool CMP_OP_RES(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQInt32 &res);
  bool CMP_OP_RESI(SQInteger op, const SQObjectPtr &a, SQInteger b, SQInt32 &res);
  bool CMP_OP_RESF(SQInteger op, const SQObjectPtr &a, SQFloat b, SQInt32 &res);
  static bool IsEqual(const SQObjectPtr &a, const SQObjectPtr &b);
  static bool IsFalse(const SQObjectPtr &a);
  bool ToString(const SQObjectPtr &o, SQObjectPtr &res);
  bool StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest);
  bool PLOCAL_INC(SQInteger op, SQObjectPtr &target, SQObjectPtr &a, const SQObjectPtr &incr);
  bool DerefInc(SQInteger op, SQObjectPtr &target, const SQObjectPtr &self, const SQObjectPtr &key,
    const SQObjectPtr &incr, bool postfix);

  // Iteration, cloning and type queries. jump: 0 a generator was resumed, 1 a pair produced, exitcode at
  // the end.
  bool FOREACH_OP(SQObjectPtr &o, SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQInteger exitcode,
    int &jump);
  bool Clone(const SQObjectPtr &self, SQObjectPtr &target);
  bool TypeOf(const SQObjectPtr &obj1, SQObjectPtr &dest);

  // Literal-key access through an instruction's cache word w (rewritten on a miss); a read lands in
  // _temp_reg.
  bool LiteralGet(const SQObjectPtr &self, const SQObjectPtr &key, SQUnsignedInteger &w);
  bool LiteralSet(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, SQUnsignedInteger &w);
  // Keeps register reg's value in memo slot (bit 15: containers not kept) and turns the placeholder into a
  // LOAD_STATIC_MEMO.
  void SaveStaticMemo(SQInstruction *placeholder, SQInteger reg, SQInt32 slot);
  // Moves the docstring filed under id to the object's address.
  void PatchDocObject(const SQObjectPtr &obj, SQInt32 id);

  // Hands an unhandled error to the native debug hook ('e') and the error handler.
  void CallErrorHandler(SQObjectPtr &error, const SQObjectPtr &trace);

  // The debug hook's event, the line from the current frame unless forcedline is non-zero. The hook is
  // off while it runs; nothing of it can fail the caller.
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
  // The debug build's step at each instruction, once it was fetched: reports 'l' when the instruction (the one
  // before ci->_ip) is a step point on another line than the last one, and records its line and the span of
  // the instructions that share its line entry (see SQLineStep).
  void reportLine(SQLineStep &step);
  // The return events of the current script frame at its returning instruction ('r' once for each call the
  // frame stands for), as Return reports them; the line is the one the line step found when it covered that
  // instruction in a table in instruction order.
  void reportReturn(const SQLineStep &step);

  sqvector<SQObjectPtr> _stack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  SQOuter *_openouters = nullptr; // by descending stack address
  SQObjectPtr _roottable;
  SQObjectPtr _lasterror;
  SQObjectPtr _lasterrortrace;
  SQObjectPtr _errorhandler;
  SQDebugHookFlag _debughook;
  SQDEBUGHOOK _debughook_native = nullptr;
  SQObjectPtr _debughook_closure;
  SQOwnerField _current_thread = -1;
  SQGETTHREADIDFUNC _get_current_thread_id_func = nullptr;
  SQCOMPILELINEHOOK _compile_line_hook = nullptr;
  SQWATCHDOGHOOK _watchdog_hook = nullptr;
  SQObjectPtr _temp_reg;
  CallInfo *_callsstack = nullptr;
  SQInteger _callsstacksize = 0;
  SQInteger _alloccallsstacksize = 0;
  sqvector<CallInfo> _callstackdata;
  sqvector<SQExceptionTrap> _etraps;
  CallInfo *ci = nullptr;
  SQUserPointer _foreignptr = nullptr;
  // _sharedstate: the collectable's own field.
  SQOwnerField _nnativecalls = 0;
  SQInteger _nmetamethodscall = 0;
  // The most slots the stack may grow to: SQ_STACK_LIMIT, raised by SQ_ERROR_HANDLER_STACK_ROOM while the
  // error handler runs.
  SQInteger _stacklimit = SQ_STACK_LIMIT;
  SQRELEASEHOOK _releasehook = nullptr;
  SQBool _suspended = SQFalse;
  SQBool _suspended_root = SQFalse;
  SQInteger _suspended_target = -1;
  SQInteger _suspended_traps = -1;
  SQInteger _threadaccesslimit = 0;

private:
  void callScriptDebugHook(SQInteger type, const SQObjectPtr &source, SQInteger line, const SQObjectPtr &name);
  // The script hook's call for the frame described by p (null: no script frame), kept out of the native
  // hook's path.
  void callScriptDebugHook(SQInteger type, const SQFunctionProto *p, SQInteger line);
  // Reports the event to the hook with the frame described by p (null: no script frame) at line.
  void callDebugHook(SQInteger type, const SQFunctionProto *p, SQInteger line);
};

// One native call or interpreter entry of a thread in progress, counted on the thread and on its state's
// C stack until the scope is left, by whatever way.
class SQNativeDepth
{
public:
  explicit SQNativeDepth(SQVM *v) : thread(v->_nnativecalls), cstack(v->_sharedstate->_cstackcalls)
  {
    thread++;
    cstack++;
  }
  ~SQNativeDepth()
  {
    thread--;
    cstack--;
  }
  SQNativeDepth(const SQNativeDepth &) = delete;
  SQNativeDepth &operator=(const SQNativeDepth &) = delete;

private:
  SQOwnerField &thread;
  SQInteger &cstack;
};

#define _thread_ss(v) ((v)->_sharedstate)
