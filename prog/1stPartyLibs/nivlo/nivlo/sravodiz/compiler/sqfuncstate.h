// The builder of one function prototype: code, literals, stack slots, locals, captured outer variables and
// line information of a function being compiled, with the merge rules applied as instructions arrive.
#pragma once
#include <sqfuncproto.h>
#include <sqopcodes.h>
#include <squtils.h>

#include <string.h>

struct SQSharedState;
struct SQTable;

// The 32-bit float an instruction operand carries as its bit pattern, and back.
inline SQFloat sq_float_of_bits(SQInt32 bits)
{
  SQFloat f;
  memcpy(&f, &bits, sizeof f);
  return f;
}
inline SQInt32 sq_bits_of_float(SQFloat f)
{
  SQInt32 bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

namespace SQCompilation
{
class SQCompilationContext;
class Expr;
class VarDecl;
} // namespace SQCompilation

// Compilation flag: no merge rules, no optimizer, no purity scan.
constexpr SQUnsignedInteger CF_DISABLE_OPTIMIZER = 0x200;

enum SQVarInfoFlags : uint8_t
{
  VIF_ASSIGNABLE = 0x01,
  VIF_STATIC_MEMO_INIT = 0x02,
  VIF_PARAMETER = 0x04,
  VIF_DESTRUCTURED = 0x08,
  VIF_FREEZE_INIT = 0x10,
  VIF_PURE_CALL_INIT = 0x20,
  VIF_TOP_LEVEL = 0x40,
};

// The compile-time record of a local or outer variable.
struct SQCompiletimeVarInfo
{
  uint8_t _flags = 0;
  SQUnsignedInteger32 _typeMask = 0xFFFFFFFFu;
  SQCompilation::Expr *_initializer = nullptr;
  SQCompilation::VarDecl *_forwardDecl = nullptr;
};

// One line entry while the function is built: the instruction count when it was added and the line.
struct SQLineInfo
{
  SQUnsignedInteger32 _op;
  SQUnsignedInteger32 _line : 31;
  SQUnsignedInteger32 _is_dbg_step : 1;
};

// Called for every statement-level line entry: (VM, source name, line).
typedef void (*SQCOMPILELINEHOOK)(SQVM *vm, const char *sourceName, SQInteger line);

constexpr SQUnsignedInteger32 SQ_LOCAL_CAPTURED = 0xFFFFFFFFu;
constexpr int SQ_MAX_STACK_SLOTS = 255;
constexpr SQInteger SQ_NO_LITERAL_LIMIT = 0x7FFFFFFF;

struct SQFuncState
{
  SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilation::SQCompilationContext &ctx);
  ~SQFuncState();
  SQFuncState(const SQFuncState &) = delete;
  SQFuncState &operator=(const SQFuncState &) = delete;

  // A popped child is kept with its arrays' room while none is kept yet and is the next one pushed: the
  // functions of one scope are compiled one after the other, so their states take no new memory.
  SQFuncState *PushChildState(SQSharedState *ss);
  void PopChildState();

  // Literals.
  SQInteger GetConstant(const SQObjectPtr &value, SQInteger maxIndex);
  SQInteger GetNumericConstant(SQInteger value);
  SQInteger GetNumericConstant(SQFloat value);
  SQObjectPtr CreateString(const char *text, SQInteger length = -1);

  // Slots and targets.
  SQInteger AllocStackPos();
  // Inline: the code generator pushes a target for every value it computes.
  SQInteger PushTarget(SQInteger slot = -1)
  {
    if (slot == -1)
      slot = AllocStackPos();
    _targetStack.push_back(slot);
    return slot;
  }
  SQInteger PopTarget();
  SQInteger TopTarget() { return _targetStack.back(); }
  SQInteger GetUpTarget(SQInteger n);
  void DiscardTarget();
  SQInteger GetStackSize() const { return SQInteger(_vlocals.size()); }
  void SetStackSize(SQInteger n);
  SQInteger CountOuters(SQInteger n) const;
  bool IsLocal(SQUnsignedInteger slot) const;

  // Variables.
  SQInteger PushLocalVariable(const HSQOBJECT &name, const SQCompiletimeVarInfo &info);
  void AddParameter(const HSQOBJECT &name, unsigned typeMask);
  SQInteger GetLocalVariable(const HSQOBJECT &name, SQCompiletimeVarInfo &info) const;
  SQInteger GetOuterVariable(const HSQOBJECT &name, SQCompiletimeVarInfo &info);
  void MarkLocalAsOuter(SQInteger slot);

  // Code.
  void AddInstruction(SQInstruction &i);
  void AddInstruction(SQOpcode op, SQInteger arg0 = 0, SQInteger arg1 = 0, SQInteger arg2 = 0, SQInteger arg3 = 0);
  void SetInstructionParams(SQInteger pos, SQInteger arg0, SQInteger arg1, SQInteger arg2, SQInteger arg3);
  void SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value);
  SQInteger GetCurrentPos() const { return SQInteger(_instructions.size()) - 1; }
  void AddLineInfos(SQInteger line, bool isDbgStep, bool force);
  void CheckForPurity();
  SQFunctionProto *BuildProto();

  SQUnsignedInteger _compileFlags;
  SQInteger _returnExpPos = 0;
  sqvector<SQLocalVarInfo> _vlocals;
  sqvector<SQCompiletimeVarInfo> _vlocalInfos;
  sqvector<SQInteger> _targetStack;
  SQInteger _stackSize = 0;
  bool _isVararg = false;
  bool _isGenerator = false;
  bool _isPure = false;
  bool _isNodiscard = false;
  bool _isAsync = false;
  sqvector<SQInteger> _unresolvedBreaks;
  sqvector<SQInteger> _unresolvedContinues;
  sqvector<SQInteger> _blockResultTargets;
  sqvector<SQObjectPtr> _functions;
  sqvector<SQObjectPtr> _parameters;
  sqvector<SQUnsignedInteger32> _paramTypeMasks;
  SQUnsignedInteger32 _resultTypeMask = 0xFFFFFFFFu;
  sqvector<SQOuterVar> _outerValues;
  sqvector<SQCompiletimeVarInfo> _outerInfos;
  sqvector<SQInstruction> _instructions;
  sqvector<SQLocalVarInfo> _localVarInfos;
  SQObjectPtr _literals;
  // Every literal in index order: the prototype is filled from it, and a function's first literals are found
  // by a scan of it (the table holds the literals only once a function has more, see GetConstant).
  sqvector<SQObjectPtr> _literalKeys;
  SQObjectPtr _name;
  SQObjectPtr _sourceName;
  SQInteger _literalCount = 0;
  sqvector<SQLineInfo> _lineInfos;
  SQFuncState *_parent;
  sqvector<SQInteger> _breakTargets;
  sqvector<SQInteger> _continueTargets;
  sqvector<SQInteger> _blockStackSizes;
  sqvector<SQInteger> _defaultParams;
  SQInteger _lastLine = 0;
  SQInteger _traps = 0;
  SQInteger _outers = 0;
  SQInteger _hoistingLevel = 0;
  SQInteger _nstaticmemos = 0;
  bool _mergeAllowed = true;
  SQSharedState *_sharedState;
  sqvector<SQFuncState *> _childStates;
  SQCompilation::SQCompilationContext &_context;
  // The VM's compile-line hook; inherited by child states. The code generator sets it from the VM.
  SQCOMPILELINEHOOK _compileLineHook = nullptr;

private:
  SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilation::SQCompilationContext &ctx, SQTable *literals);
  // Makes a popped state as new for `parent`, keeping the room of its arrays and of its literal table.
  void reopen(SQFuncState *parent);
  static void destroy(SQFuncState *state);
  template <typename F>
  void forEachArray(F &&f);
  static constexpr int ARRAY_COUNT = 20;

  SQFuncState *_spareChild = nullptr;

  SQInteger newSlot(const SQObjectPtr &name, const SQCompiletimeVarInfo &info, bool temporary);
  // The merge rules against the last instruction; true when `i` was absorbed (dropped).
  bool mergeWithPrevious(SQInstruction &i);
};

// Forgets the memoised static values of f and of its nested prototypes, so that each site evaluates anew.
void ResetStaticMemos(SQFunctionProto *f, SQSharedState *ss);
// What sq_reset_static_memos does with its value: a function prototype or a closure's prototype is reset;
// any other value is ignored.
void ResetStaticMemos(const tagSQObject &value, SQSharedState *ss);
