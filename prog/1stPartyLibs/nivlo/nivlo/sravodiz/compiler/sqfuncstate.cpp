/*
 * Builds the bytecode of one function while it is being compiled, then copies the result into a
 * prototype. Named locals and temporaries share one slot stack, and a second stack of targets says
 * which slot the next value goes to. Instructions arrive through AddInstruction, which first tries
 * to fold each one into its predecessor; that test asks the slot stack whether an operand is a
 * named local, so slots must be up to date before code is emitted. Names unknown here are looked
 * up through the parent chain, which must outlive the child. CheckForPurity has to run before
 * BuildProto, while ResetStaticMemos works on finished prototypes.
 */
#include "sqfuncstate.h"
#include "compilationcontext.h"
#include <debug/tmv_fatal.h>
#include <sqclosure.h>
#include <sqstate.h>
#include <sqtable.h>
#include <algorithm>
#include <string.h>

using SQCompilation::SQCompilationContext;

namespace
{
bool is_string(const tagSQObject &o) { return sq_type(o) == OT_STRING; }
// Comparing the pointers is enough because strings are interned; the type tests come first so that
// a null name never matches.
bool same_string(const tagSQObject &a, const tagSQObject &b)
{
  return is_string(a) && is_string(b) && _string(a) == _string(b);
}
} // namespace

// Starts with a new, empty literal table. reopen calls the private constructor instead, to pass on
// the table it has kept.
SQFuncState::SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilationContext &ctx) :
  SQFuncState(ss, parent, ctx, SQTable::Create(ss, 0))
{}

// Flags and line hook are copied from the parent at this moment, so a later change in the parent
// does not reach a child that is already open. A root state takes the shared state's default flags
// and has no hook.
SQFuncState::SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilationContext &ctx, SQTable *literals) :
  _compileFlags(parent ? parent->_compileFlags : ss->_default_lang_features),
  _vlocals(ss->_alloc_ctx),
  _vlocalInfos(ss->_alloc_ctx),
  _targetStack(ss->_alloc_ctx),
  _unresolvedBreaks(ss->_alloc_ctx),
  _unresolvedContinues(ss->_alloc_ctx),
  _blockResultTargets(ss->_alloc_ctx),
  _functions(ss->_alloc_ctx),
  _parameters(ss->_alloc_ctx),
  _paramTypeMasks(ss->_alloc_ctx),
  _outerValues(ss->_alloc_ctx),
  _outerInfos(ss->_alloc_ctx),
  _instructions(ss->_alloc_ctx),
  _localVarInfos(ss->_alloc_ctx),
  _literals(literals),
  _literalKeys(ss->_alloc_ctx),
  _lineInfos(ss->_alloc_ctx),
  _parent(parent),
  _breakTargets(ss->_alloc_ctx),
  _continueTargets(ss->_alloc_ctx),
  _blockStackSizes(ss->_alloc_ctx),
  _defaultParams(ss->_alloc_ctx),
  _sharedState(ss),
  _childStates(ss->_alloc_ctx),
  _context(ctx),
  _compileLineHook(parent ? parent->_compileLineHook : nullptr)
{}

SQFuncState::~SQFuncState()
{
  // The first child popped here may be parked in _spareChild instead of being destroyed, so the
  // spare has to be dealt with after the loop.
  while (!_childStates.empty())
    PopChildState();
  if (_spareChild)
    destroy(_spareChild);
}

void SQFuncState::destroy(SQFuncState *state)
{
  // The allocation context is read before the destructor runs, since the member is gone
  // afterwards. The size must match the sq_vm_malloc call in PushChildState.
  SQAllocContextT *ctx = state->_sharedState->_alloc_ctx;
  state->~SQFuncState();
  sq_vm_free(ctx, state, sizeof(SQFuncState));
}

// Visits the arrays in a fixed order, which is how reopen matches saved storage to the right
// array. An array added here needs ARRAY_COUNT raised too, because reopen writes one room entry
// for each visit before it checks the count.
template <typename F>
void SQFuncState::forEachArray(F &&f)
{
  f(_vlocals);
  f(_vlocalInfos);
  f(_targetStack);
  f(_unresolvedBreaks);
  f(_unresolvedContinues);
  f(_blockResultTargets);
  f(_functions);
  f(_parameters);
  f(_paramTypeMasks);
  f(_outerValues);
  f(_outerInfos);
  f(_instructions);
  f(_localVarInfos);
  f(_literalKeys);
  f(_lineInfos);
  f(_breakTargets);
  f(_continueTargets);
  f(_blockStackSizes);
  f(_defaultParams);
  f(_childStates);
}

// Destroys and rebuilds the object in the same memory, so that each field gets its initial value
// without being listed here. The steps take the reusable storage out, run the destructor and
// constructor, and put the storage back.
void SQFuncState::reopen(SQFuncState *parent)
{
  while (!_childStates.empty())
    PopChildState();
  // Detached so that the destructor below does not destroy the spare; it is handed back at the
  // end.
  SQFuncState *spare = _spareChild;
  _spareChild = nullptr;
  // Each array's storage, emptied, survives the state; so does the literal table, cleared.
  struct Room
  {
    void *vals;
    SQUnsignedInteger32 allocated;
  } room[ARRAY_COUNT];
  int n = 0;
  forEachArray([&](auto &a) {
    a.resize(0);
    room[n++] = {a._vals, a._allocated};
    // With the pointer cleared, the destructor finds nothing to free and the storage saved in room
    // stays valid.
    a._vals = nullptr;
    a._allocated = 0;
  });
  G_ASSERT_TEXT(n == ARRAY_COUNT, "n == ARRAY_COUNT");
  // This extra reference keeps the table alive while the destructor drops the one held by
  // _literals.
  const SQObjectPtr literals(_literals);
  _table(literals)->Clear(false);
  // Copied to locals because the members cannot be read once the destructor has run.
  SQSharedState *ss = _sharedState;
  SQCompilationContext &ctx = _context;
  this->~SQFuncState();
  new (this) SQFuncState(ss, parent, ctx, _table(literals));
  n = 0;
  // The new arrays are empty, so only pointer and capacity need restoring. Their allocation
  // context is the same one, as the shared state has not changed.
  forEachArray([&](auto &a) {
    a._vals = static_cast<decltype(a._vals)>(room[n].vals);
    a._allocated = room[n++].allocated;
  });
  _spareChild = spare;
}

// The returned child belongs to this state until it is popped. After that the pointer must not be
// used, since the object may be destroyed or reopened for another function.
SQFuncState *SQFuncState::PushChildState(SQSharedState *ss)
{
  SQFuncState *child = _spareChild;
  // The spare's arrays were allocated from its own shared state's context, so it is reused for
  // that same shared state and otherwise left parked.
  if (child && child->_sharedState == ss)
  {
    _spareChild = nullptr;
    child->reopen(this);
  }
  else
  {
    void *mem = sq_vm_malloc(ss->_alloc_ctx, sizeof(SQFuncState));
    child = new (mem) SQFuncState(ss, this, _context);
  }
  _childStates.push_back(child);
  return child;
}

// Needs at least one open child and closes the newest. A parked child is not emptied here: it
// holds on to its literals and nested prototypes until it is reopened or destroyed.
void SQFuncState::PopChildState()
{
  SQFuncState *child = _childStates.back();
  _childStates.pop_back();
  if (_spareChild)
    destroy(child);
  else
    _spareChild = child;
}

// ---- literals

// A function's first literals are found by a scan of their keys; the table takes over past them, when a
// scan would cost more than a lookup. Either way a literal keeps the index it was given first.
static constexpr SQInteger SCANNED_LITERALS = 16;

// Returns the index of an equal literal, or adds the value and returns its new index. The answer
// is -1 when the index would not suit maxIndex, and the caller must then use another way to encode
// the value; a literal found past the limit is not added twice.
SQInteger SQFuncState::GetConstant(const SQObjectPtr &value, SQInteger maxIndex)
{
  if (_literalCount <= SCANNED_LITERALS)
  {
    for (SQUnsignedInteger32 k = 0; k < _literalKeys.size(); k++)
      if (sq_keys_equal(_literalKeys[k], value))
        return SQInteger(k) > maxIndex ? -1 : SQInteger(k);
  }
  else
  {
    SQObjectPtr found;
    if (_table(_literals)->Get(value, found))
    {
      const SQInteger idx = _integer(found);
      return idx > maxIndex ? -1 : idx;
    }
  }
  if (_literalCount >= maxIndex)
  {
    // Callers that pass no limit use the result without checking for -1, so running out is
    // reported as an error here.
    if (maxIndex == SQ_NO_LITERAL_LIMIT)
      _context.throwError("internal compiler error: too many literals");
    return -1;
  }
  // Moves to the table when the 17th literal arrives: the 16 scanned keys are entered with indices
  // 0 to 15, then the new value goes in with index 16. From then on _literalCount is above 16 and
  // lookups use the table.
  if (_literalCount == SCANNED_LITERALS)
    for (SQUnsignedInteger32 k = 0; k < _literalKeys.size(); k++)
      _table(_literals)->NewSlot(_literalKeys[k], SQObjectPtr(SQInteger(k)));
  if (_literalCount >= SCANNED_LITERALS)
    _table(_literals)->NewSlot(value, SQObjectPtr(_literalCount));
  // _literalKeys and _literalCount must grow together, because BuildProto copies the keys by index
  // and instructions refer to those indices.
  _literalKeys.push_back(value);
  return _literalCount++;
}

SQInteger SQFuncState::GetNumericConstant(SQInteger value) { return GetConstant(SQObjectPtr(value), SQ_NO_LITERAL_LIMIT); }
SQInteger SQFuncState::GetNumericConstant(SQFloat value) { return GetConstant(SQObjectPtr(value), SQ_NO_LITERAL_LIMIT); }

SQObjectPtr SQFuncState::CreateString(const char *text, SQInteger length) { return SQObjectPtr(_sharedState, text, length); }

// ---- slots and targets

SQInteger SQFuncState::newSlot(const SQObjectPtr &name, const SQCompiletimeVarInfo &info, bool temporary)
{
  // The new slot is the current depth. Slots 0 to 254 can be used; at depth 255 the function
  // reports an error, worded differently for a temporary and a local.
  const SQInteger pos = GetStackSize();
  if (pos > SQ_MAX_STACK_SLOTS - 1)
  {
    if (temporary)
      _context.throwError("too many function stack slots: bytecode supports at most %d slots per function; slot %d "
                          "cannot be encoded because 0x%02X is reserved",
        SQ_MAX_STACK_SLOTS, int(pos), SQ_MAX_STACK_SLOTS);
    _context.throwError(
      "too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports at most %d slots "
      "per function",
      is_string(name) ? _stringval(name) : "<anonymous>", int(pos), SQ_MAX_STACK_SLOTS);
  }
  SQLocalVarInfo lv;
  // A temporary keeps a null name. IsLocal, PopTarget and SetStackSize tell temporaries from
  // locals by that alone.
  if (!temporary)
  {
    lv._name = name;
    // The local becomes live at the next instruction to be emitted, whose index is the present
    // count.
    lv._start_op = SQUnsignedInteger32(_instructions.size());
    lv._pos = SQUnsignedInteger32(pos);
    lv._flags = info._flags;
  }
  _vlocals.push_back(std::move(lv));
  // Kept in step with _vlocals: both arrays are indexed by slot and are pushed and popped
  // together.
  _vlocalInfos.push_back(temporary ? SQCompiletimeVarInfo() : info);
  // _stackSize is a high-water mark that never shrinks, and BuildProto stores it as the frame size
  // of the function.
  if (GetStackSize() > _stackSize)
    _stackSize = GetStackSize();
  return pos;
}

// The short path for temporaries, doing what newSlot does without building a named entry. The two
// must stay alike in their limit and in how they raise _stackSize.
SQInteger SQFuncState::AllocStackPos()
{
  const SQInteger pos = GetStackSize();
  if (pos > SQ_MAX_STACK_SLOTS - 1)
    return newSlot(SQObjectPtr(), SQCompiletimeVarInfo(), true); // raises the error
  _vlocals.push_back(SQLocalVarInfo());
  _vlocalInfos.push_back(SQCompiletimeVarInfo());
  if (pos + 1 > _stackSize)
    _stackSize = pos + 1;
  return pos;
}

// Takes the top target and, if its slot is a temporary, frees that slot. It is the last slot that
// gets removed, so a temporary target has to be on top of the slot stack when it is popped. A
// named local keeps its slot until SetStackSize closes it.
SQInteger SQFuncState::PopTarget()
{
  const SQInteger npos = _targetStack.back();
  G_ASSERT_TEXT(SQUnsignedInteger(npos) < _vlocals.size(), "npos < _vlocals.size()");
  _targetStack.pop_back();
  if (SQUnsignedInteger(npos) < _vlocals.size() && sq_type(_vlocals[SQUnsignedInteger32(npos)]._name) == OT_NULL)
  {
    _vlocals.pop_back();
    _vlocalInfos.pop_back();
  }
  return npos;
}

// Counts down from the top: n = 0 is the same target as TopTarget.
SQInteger SQFuncState::GetUpTarget(SQInteger n) { return _targetStack[SQUnsignedInteger32(_targetStack.size() - 1 - n)]; }

// Pops a target whose value nobody wants. If the last instruction is one of those below and wrote
// its result there, it is told to store no result at all.
void SQFuncState::DiscardTarget()
{
  const SQInteger t = PopTarget();
  if (_instructions.empty() || !_mergeAllowed)
    return;
  SQInstruction &pi = _instructions.back();
  switch (pi.op)
  {
    case _OP_CALL:
    case _OP_NEWSLOT:
    case _OP_NEWSLOTK:
    case _OP_SET:
    case _OP_SETK:
    case _OP_SETI:
    case _OP_SETOUTER:
    case _OP_NULLCALL:
    case _OP_FASTCALL:
      if (pi._arg0 == t)
        pi._arg0 = SQ_NO_TARGET;
      break;
    default: break;
  }
}

// Closes the slots from the top down to n and leaves a debug record for each named local. Nothing
// happens if the stack is already that low.
void SQFuncState::SetStackSize(SQInteger n)
{
  while (GetStackSize() > n)
  {
    SQLocalVarInfo &lv = _vlocals.back();
    if (sq_type(lv._name) != OT_NULL)
    {
      // The capture mark sits in _end_op, so it must be tested on the old entry; the record built
      // below gets the real end instead.
      if (lv._end_op == SQ_LOCAL_CAPTURED)
        _outers--;
      SQLocalVarInfo closed;
      closed._name = lv._name;
      closed._start_op = lv._start_op;
      // The last instruction emitted so far is the last one in the local's range: with 12
      // instructions the range ends at 11.
      closed._end_op = SQUnsignedInteger32(_instructions.size()) - 1;
      closed._pos = lv._pos;
      closed._flags = lv._flags;
      _localVarInfos.push_back(std::move(closed));
    }
    _vlocals.pop_back();
    _vlocalInfos.pop_back();
  }
}

// Counts captured slots from n upwards. A local captured by two nested functions counts once,
// since the mark belongs to the slot.
SQInteger SQFuncState::CountOuters(SQInteger n) const
{
  SQInteger outers = 0;
  for (SQInteger k = GetStackSize() - 1; k >= n; k--)
    if (_vlocals[SQUnsignedInteger32(k)]._end_op == SQ_LOCAL_CAPTURED)
      outers++;
  return outers;
}

// A slot at or above the current depth is not a local. mergeWithPrevious depends on this, because
// an operand's temporary has often been popped by the time the instruction that reads it arrives.
bool SQFuncState::IsLocal(SQUnsignedInteger slot) const
{
  return slot < _vlocals.size() && sq_type(_vlocals[SQUnsignedInteger32(slot)]._name) != OT_NULL;
}

// ---- variables

SQInteger SQFuncState::PushLocalVariable(const HSQOBJECT &name, const SQCompiletimeVarInfo &info)
{
  return newSlot(SQObjectPtr(name), info, false);
}

// The parameter takes a slot like other locals. Its name and type mask go into two arrays that
// must stay the same length, as BuildProto copies them pairwise.
void SQFuncState::AddParameter(const HSQOBJECT &name, unsigned typeMask)
{
  SQCompiletimeVarInfo info;
  info._flags = VIF_ASSIGNABLE | VIF_PARAMETER;
  info._typeMask = typeMask;
  PushLocalVariable(name, info);
  _parameters.push_back(SQObjectPtr(name));
  _paramTypeMasks.push_back(typeMask);
}

SQInteger SQFuncState::GetLocalVariable(const HSQOBJECT &name, SQCompiletimeVarInfo &info) const
{
  if (!is_string(name))
    return -1;
  // Names are interned: the same name is the same string.
  const SQString *const s = _string(name);
  // Searching from the top lets an inner declaration hide an outer one of the same name. info is
  // written on a match and left alone otherwise.
  for (SQInteger k = GetStackSize() - 1; k >= 0; k--)
    if (const SQObjectPtr &n = _vlocals[SQUnsignedInteger32(k)]._name; n._unVal.pString == s && is_string(n))
    {
      info = _vlocalInfos[SQUnsignedInteger32(k)];
      return k;
    }
  return -1;
}

// Finds or adds a captured variable and returns its index here, or -1 if no enclosing function
// declares it. Functions in between get an entry as well. If f holds x in slot 3 and h, inside g,
// inside f, uses it, g gets an entry of type 0 with source 3, and h one of type 1 whose source is
// g's index.
SQInteger SQFuncState::GetOuterVariable(const HSQOBJECT &name, SQCompiletimeVarInfo &info)
{
  for (SQUnsignedInteger32 k = 0; k < _outerValues.size(); k++)
    if (same_string(_outerValues[k]._name, name))
    {
      info = _outerInfos[k];
      return k;
    }
  if (!_parent)
    return -1;
  SQOuterVar ov;
  const SQInteger slot = _parent->GetLocalVariable(name, info);
  if (slot >= 0)
  {
    // The parent's slot must carry the mark before it is closed, as SetStackSize and CountOuters
    // read it.
    _parent->MarkLocalAsOuter(slot);
    ov._type = 0;
    ov._src = SQObjectPtr(slot);
  }
  else
  {
    const SQInteger idx = _parent->GetOuterVariable(name, info);
    // Returning before the push means that a failed lookup leaves no entry behind at this level,
    // nor at those above.
    if (idx < 0)
      return -1;
    ov._type = 1;
    ov._src = SQObjectPtr(idx);
  }
  ov._flags = info._flags;
  ov._name = SQObjectPtr(name);
  _outerValues.push_back(std::move(ov));
  _outerInfos.push_back(info);
  return SQInteger(_outerValues.size()) - 1;
}

void SQFuncState::MarkLocalAsOuter(SQInteger slot)
{
  // _end_op has no other use while the local is open, so it can hold the mark until SetStackSize
  // works out the true end.
  _vlocals[SQUnsignedInteger32(slot)]._end_op = SQ_LOCAL_CAPTURED;
  _outers++;
}

// ---- code

void SQFuncState::AddInstruction(SQOpcode op, SQInteger arg0, SQInteger arg1, SQInteger arg2, SQInteger arg3)
{
  // Just arg1 keeps 32 bits; the other operands are cut to a byte, so -1 becomes 255.
  SQInstruction i{SQInt32(arg1), op, uint8_t(arg0), uint8_t(arg2), uint8_t(arg3)};
  AddInstruction(i);
}

// An absorbed instruction adds no index, so GetCurrentPos then gives the position of the one that
// took it in. The argument may be altered even when it is appended.
void SQFuncState::AddInstruction(SQInstruction &i)
{
  if (!_instructions.empty() && _mergeAllowed && !(_compileFlags & CF_DISABLE_OPTIMIZER) && mergeWithPrevious(i))
    return;
  _instructions.push_back(i);
  // A fold that barred further merging did so for one instruction; appending a new one lifts the
  // bar.
  _mergeAllowed = true;
}

// Rewrites the previous instruction p to do the work of both and returns true, or returns false
// and i is appended. Where p's result vanishes into the fold, p must have written a temporary: a
// named local could still be read later.
bool SQFuncState::mergeWithPrevious(SQInstruction &i)
{
  SQInstruction &p = _instructions.back();
  const SQInteger n = SQInteger(_instructions.size());
  // Asked only by the merges that need it, each before it changes the previous instruction.
  const auto pTemp = [&] { return !IsLocal(p._arg0); };
  switch (i.op)
  {
    case _OP_MOVE:
      if (i._arg0 == i._arg1)
        return true;
      switch (p.op)
      {
        case _OP_LOAD:
        case _OP_LOADINT:
        case _OP_LOADFLOAT:
        case _OP_LOADBOOL:
        case _OP_GETK:
        case _OP_GET:
        case _OP_ADD:
        case _OP_ADDI:
        case _OP_SUB:
        case _OP_MUL:
        case _OP_DIV:
        case _OP_MOD:
        case _OP_BITW:
        case _OP_CMP:
        case _OP_NEG:
        case _OP_NOT:
        case _OP_BWNOT:
        case _OP_CLONE:
        case _OP_TYPEOF:
          // The value goes straight to its destination: a load into temporary 5 followed by a move
          // from 5 to 3 becomes a load into 3. Merging is then barred, so p keeps that form.
          if (p._arg0 == i._arg1 && pTemp())
          {
            p._arg0 = i._arg0;
            _mergeAllowed = false;
            return true;
          }
          break;
        default: break;
      }
      // In these instructions _arg2 = 0 means that no move is attached, which is why a move into
      // slot 0 cannot be folded. The source slot must fit the byte _arg3.
      if ((p.op == _OP_GETOUTER || p.op == _OP_LOADCALLEE) && i._arg1 < 256 && i._arg0 != 0 && p._arg2 == 0)
      {
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      // Two independent copies share one instruction, the second in _arg2 and _arg3. Both
      // destinations are still written, so p need not target a temporary.
      if ((p.op == _OP_LOAD || p.op == _OP_MOVE) && i._arg1 < 256)
      {
        p.op = p.op == _OP_LOAD ? _OP_LOAD_MOVE : _OP_DMOVE;
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      return false;

    case _OP_LOAD:
      // The second literal index must fit a byte: 255 can be paired, 256 stays a separate load.
      if (p.op == _OP_LOAD && i._arg1 < 256)
      {
        p.op = _OP_DLOAD;
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      return false;

    case _OP_PREPCALL:
      if (p.op == _OP_LOAD && p._arg0 == i._arg1 && pTemp())
      {
        p.op = _OP_PREPCALLK;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case _OP_NEWSLOT:
    case _OP_SET:
      // The result would be copied onto the slot the value came from, so no result is requested.
      if (i._arg0 == i._arg3)
        i._arg0 = SQ_NO_TARGET;
      if ((p.op == _OP_LOAD || p.op == _OP_LOADINT) && p._arg0 == i._arg1 && pTemp())
      {
        if (i.op == _OP_NEWSLOT)
        {
          // A LOADINT carries the integer itself, whereas NEWSLOTK takes a literal index, so the
          // number is entered as a literal first. SETI below keeps the plain integer.
          if (p.op == _OP_LOADINT)
            p._arg1 = SQInt32(GetNumericConstant(SQInteger(p._arg1)));
          p.op = _OP_NEWSLOTK;
        }
        else
          p.op = p.op == _OP_LOAD ? _OP_SETK : _OP_SETI;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case _OP_NEWSLOTK:
    case _OP_SETK:
    case _OP_SETI:
      if (i._arg0 == i._arg3)
        i._arg0 = SQ_NO_TARGET;
      return false;

    case _OP_SETOUTER:
      if (i._arg0 == i._arg2)
        i._arg0 = SQ_NO_TARGET;
      return false;

    case _OP_GET:
      if ((p.op == _OP_LOAD || p.op == _OP_LOADINT) && p._arg0 == i._arg1 && pTemp())
      {
        if (p.op == _OP_LOADINT)
          p._arg1 = SQInt32(GetNumericConstant(SQInteger(p._arg1)));
        p.op = _OP_GETK;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case _OP_EQ:
    case _OP_NE:
      if ((p.op == _OP_LOAD || p.op == _OP_LOADBOOL || p.op == _OP_LOADINT || p.op == _OP_LOADFLOAT) &&
          p._arg0 == i._arg1 && pTemp())
      {
        // Each kind of constant is turned into a literal index before p.op changes, since these
        // tests still need the old opcode. A float travels in _arg1 as its bits and is converted
        // back first.
        if (p.op == _OP_LOADINT)
          p._arg1 = SQInt32(GetNumericConstant(SQInteger(p._arg1)));
        else if (p.op == _OP_LOADFLOAT)
          p._arg1 = SQInt32(GetNumericConstant(sq_float_of_bits(p._arg1)));
        else if (p.op == _OP_LOADBOOL)
          p._arg1 = SQInt32(GetConstant(SQObjectPtr(p._arg1 != 0), SQ_NO_LITERAL_LIMIT));
        p.op = i.op;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        // Marks _arg1 as a literal index instead of a slot.
        p._arg3 = 1;
        return true;
      }
      return false;

    case _OP_ADD:
      // The integer replaces the left operand: loading 7 into slot 4 and adding slots 4 and 3
      // gives an ADDI of 7 and slot 3. The right operand must be another slot, because the load
      // that filled slot 4 disappears.
      if (p.op == _OP_LOADINT && pTemp() && p._arg0 == i._arg1 && p._arg0 != i._arg2)
      {
        p.op = _OP_ADDI;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = 0;
        return true;
      }
      return false;

    case _OP_RETURN:
      // A tail call only when the return gives back the call's own result.
      if (_parent && i._arg0 != SQ_NO_TARGET && p.op == _OP_CALL && _returnExpPos < n - 1 && i._arg1 == p._arg0)
      {
        // The return is still appended after the tail call, hence false.
        p.op = _OP_TAILCALL;
        return false;
      }
      if (p.op == _OP_CLOSE)
      {
        // The return takes over the index of the CLOSE, so a jump to that position now reaches the
        // return.
        p = i;
        return true;
      }
      return false;

    case _OP_LOADNULLS:
      if (p.op == _OP_LOADNULLS && p._arg0 + p._arg1 == i._arg0)
      {
        // Adjacent ranges join: 2 slots from 3 and 1 slot from 5 become 3 slots from 3.
        p._arg1 += i._arg1;
        return true;
      }
      return false;

    case _OP_JZ:
      // Only when the jump tests the comparison's own result.
      if (p.op == _OP_CMP && p._arg1 < 255 && i._arg0 == p._arg0)
      {
        p.op = _OP_JCMP;
        // The operand slot moves to the byte _arg0 first, since _arg1 is needed for the jump
        // distance. As in a plain jump, the distance can then be patched through _arg1.
        p._arg0 = uint8_t(p._arg1);
        p._arg1 = i._arg1;
        if (i._arg2 != 0)
          p._arg3 |= SQ_JCMP_JUMP_IF_TRUE;
        return true;
      }
      return false;

    case _OP_APPENDARRAY:
    {
      // Folds a constant from a temporary into the append. The kind in _arg2 tells how _arg1 is to
      // be read: as a literal index, an integer, float bits or a bool.
      if (i._arg2 != AAT_STACK || p._arg0 != i._arg1 || !pTemp())
        return false;
      uint8_t kind;
      switch (p.op)
      {
        case _OP_LOAD: kind = AAT_LITERAL; break;
        case _OP_LOADINT: kind = AAT_INT; break;
        case _OP_LOADFLOAT: kind = AAT_FLOAT; break;
        case _OP_LOADBOOL: kind = AAT_BOOL; break;
        default: return false;
      }
      p.op = _OP_APPENDARRAY;
      p._arg0 = i._arg0;
      p._arg2 = kind;
      p._arg3 = SQ_NO_TARGET;
      return true;
    }

    default: return false;
  }
}

// Overwrites operands in place without trying any merge; pos must be the index of an emitted
// instruction.
void SQFuncState::SetInstructionParams(SQInteger pos, SQInteger arg0, SQInteger arg1, SQInteger arg2, SQInteger arg3)
{
  SQInstruction &i = _instructions[SQUnsignedInteger32(pos)];
  i._arg0 = uint8_t(arg0);
  i._arg1 = SQInt32(arg1);
  i._arg2 = uint8_t(arg2);
  i._arg3 = uint8_t(arg3);
}

void SQFuncState::SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value)
{
  SQInstruction &i = _instructions[SQUnsignedInteger32(pos)];
  switch (which)
  {
    case 0: i._arg0 = uint8_t(value); break;
    case 1:
    case 4: i._arg1 = SQInt32(value); break;
    case 2: i._arg2 = uint8_t(value); break;
    case 3: i._arg3 = uint8_t(value); break;
    default: break;
  }
}

void SQFuncState::AddLineInfos(SQInteger line, bool isDbgStep, bool /*force*/)
{
  // Consecutive entries for one line collapse into the first, which also keeps the hook from being
  // called again for that line.
  if (line == _lastLine)
    return;
  SQLineInfo li;
  li._op = SQUnsignedInteger32(_instructions.size());
  li._line = SQUnsignedInteger32(line) & 0x7FFFFFFFu;
  li._is_dbg_step = isDbgStep ? 1 : 0;
  _lineInfos.push_back(li);
  if (isDbgStep && _compileLineHook)
    _compileLineHook(_context.getVm(), _context.sourceName(), line);
  _lastLine = line;
}

// One listed instruction is enough to leave _isPure as it was. Reading a captured variable counts
// too, not just writing one. The scan needs the complete code.
void SQFuncState::CheckForPurity()
{
  for (SQUnsignedInteger32 k = 0; k < _instructions.size(); k++)
  {
    switch (_instructions[k].op)
    {
      case _OP_TAILCALL:
      case _OP_CALL:
      case _OP_PREPCALL:
      case _OP_PREPCALLK:
      case _OP_NEWSLOT:
      case _OP_NEWSLOTK:
      case _OP_DELETE:
      case _OP_SET:
      case _OP_SETK:
      case _OP_SETI:
      case _OP_SET_LITERAL:
      case _OP_SETOUTER:
      case _OP_GETOUTER:
      case _OP_NEWOBJ:
      case _OP_APPENDARRAY:
      case _OP_CLOSURE:
      case _OP_YIELD:
      case _OP_RESUME:
      case _OP_CLONE:
      case _OP_PUSHTRAP:
      case _OP_POPTRAP:
      case _OP_THROW:
      case _OP_NEWSLOTA:
      case _OP_GETBASE:
      case _OP_CLOSE:
      case _OP_NULLCALL:
      case _OP_FASTCALL: return;
      case _OP_GET_LITERAL: k++; break; // its cache word
      default: break;
    }
  }
  _isPure = true;
}

// The counts given to Create fix the size of each array in the prototype, so nothing may be added
// to this state between that call and the copying.
SQFunctionProto *SQFuncState::BuildProto()
{
  // Line table form: compressed while every op fits a byte and the lines span at most 127.
  int minLine = 0x7FFFFFFF, maxLine = 0;
  bool compressed = true;
  for (const SQLineInfo &li : _lineInfos)
  {
    minLine = std::min(minLine, int(li._line));
    maxLine = std::max(maxLine, int(li._line));
    if (li._op > 255)
      compressed = false;
  }
  if (!_lineInfos.empty() && maxLine - minLine > 127)
    compressed = false;

  SQFunctionProto *f = SQFunctionProto::Create(_sharedState, SQUnsignedInteger32(_compileFlags), _instructions.size(),
    _literalCount, _parameters.size(), _functions.size(), _outerValues.size(), _lineInfos.size(), compressed,
    _localVarInfos.size(), _defaultParams.size(), _nstaticmemos);

  f->_stacksize = SQInt32(_stackSize);
  f->_sourcename = _sourceName;
  f->_name = _name;
  f->_bgenerator = _isGenerator;
  f->_purefunction = _isPure;
  f->_nodiscard = _isNodiscard;
  f->_async = _isAsync;
  f->_varparams = _isVararg ? 1 : 0;
  f->_result_type_mask = SQInt32(_resultTypeMask);
  f->_hoisted = _hoistingLevel > 0;

  for (SQUnsignedInteger32 k = 0; k < _literalKeys.size(); k++)
    f->_literals[k] = _literalKeys[k];
  for (SQUnsignedInteger32 k = 0; k < _functions.size(); k++)
    f->_functions[k] = _functions[k];
  for (SQUnsignedInteger32 k = 0; k < _outerValues.size(); k++)
  {
    const SQOuterVar &ov = _outerValues[k];
    f->_outervalues[k]._type = ov._type;
    f->_outervalues[k]._flags = ov._flags;
    f->_outervalues[k]._name = ov._name;
    f->_outervalues[k]._src = ov._src;
  }
  for (SQUnsignedInteger32 k = 0; k < _localVarInfos.size(); k++)
  {
    const SQLocalVarInfo &lv = _localVarInfos[k];
    SQLocalVarInfo &dst = f->_localvarinfos[k];
    dst._name = lv._name;
    dst._start_op = lv._start_op;
    dst._end_op = lv._end_op;
    dst._pos = lv._pos;
    dst._flags = lv._flags;
  }
  for (SQUnsignedInteger32 k = 0; k < _parameters.size(); k++)
  {
    f->_parameters[k] = _parameters[k];
    f->_param_type_masks[k] = SQInt32(_paramTypeMasks[k]);
  }
  f->_lineinfos->_header = (compressed ? 0x80000000u : 0u) | (SQUnsignedInteger32(minLine) & 0x7FFFFFFFu);
  for (SQUnsignedInteger32 k = 0; k < _lineInfos.size(); k++)
    f->_lineinfos->setEntry(k, SQInt32(_lineInfos[k]._op), int(_lineInfos[k]._line), _lineInfos[k]._is_dbg_step != 0);
  // Has to follow the loop above, as it examines the finished entries.
  f->_sortedlines = SQFunctionProto::IsSortedTable(f->_lineinfos, f->_nlineinfos);
  for (SQUnsignedInteger32 k = 0; k < _defaultParams.size(); k++)
    f->_defaultparams[k] = SQInt32(_defaultParams[k]);
  if (!_instructions.empty())
    memcpy(f->_instructions, _instructions.begin(), _instructions.size() * sizeof(SQInstruction));
  f->notePlainCalls();
  return f;
}

void ResetStaticMemos(SQFunctionProto *f, SQSharedState *ss)
{
  // Nested prototypes are handled before the early return below, because they may have memos when
  // f itself has none.
  for (SQInt32 k = 0; k < f->_nfunctions; k++)
  {
    const SQObjectPtr &child = f->_functions[k];
    G_ASSERT_TEXT(sq_type(child) == OT_FUNCPROTO, "sq_isfunction(f)");
    if (sq_type(child) == OT_FUNCPROTO)
      ResetStaticMemos(_funcproto(child), ss);
  }
  if (f->_nstaticmemos == 0)
    return;
  for (SQInt32 k = 0; k < f->_ninstructions; k++)
  {
    SQInstruction &i = f->_instructions[k];
    // The word after such an instruction is cache data, not an opcode, and must be stepped over so
    // that it is neither misread nor changed.
    if (sq_op_has_cache_slot(i.op))
    {
      k++;
      continue;
    }
    if (i.op != _OP_LOAD_STATIC_MEMO)
      continue;
    const SQInt32 staticIdx = i._arg1;
    G_ASSERT_TEXT(unsigned(staticIdx) < unsigned(f->_nstaticmemos), "unsigned(staticIdx) < func->_nstaticmemos");
    if (unsigned(staticIdx) >= unsigned(f->_nstaticmemos))
      continue;
    SQObjectPtr &memo = f->_staticmemos[staticIdx];
    // The reference is released while memo still names the object; after Null there would be
    // nothing left to release.
    if (ISREFCOUNTED(sq_type(memo)))
      ss->_refs_table.Release(memo);
    memo.Null();
    // Only the opcode changes. _arg1 still holds the memo's index.
    i.op = _OP_DATA_NOP;
  }
}

void ResetStaticMemos(const tagSQObject &value, SQSharedState *ss)
{
  if (sq_type(value) == OT_FUNCPROTO)
    ResetStaticMemos(_funcproto(value), ss);
  else if (sq_type(value) == OT_CLOSURE && _closure(value)->_function)
    ResetStaticMemos(_closure(value)->_function, ss);
}
