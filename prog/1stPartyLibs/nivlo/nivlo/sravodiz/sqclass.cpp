/*
 * Builds script classes and the instances made from them. Adding a member stores its value in a
 * vector and maps its name to an encoded kind and index, which lookup and iteration decode again.
 * A derived class starts from copies of its base's vectors and table, so the base is locked before
 * it is inherited from. Making an instance locks the class too, then lays out one memory block:
 * the object, its field values, then the user data. Each instance holds a counted reference to its
 * class and each class to its base.
 */
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstate.h"
#include <stdio.h>
#include <string.h>

bool (*SQClass::_lockCaller)(SQVM *v, SQClass *cls, const SQObjectPtr &mm) = nullptr;

SQInteger sq_native_field_size(SQInteger type)
{
  // Indexed by SQNativeFieldType, so the order must follow the enum; SQ_NATIVE_FIELD_BOOL is the
  // last index and serves as the upper bound.
  static const SQInteger sizes[] = {4, 8, 4, 8, 1};
  return (type >= 0 && type <= SQ_NATIVE_FIELD_BOOL) ? sizes[type] : 0;
}

// ---- SQClass

SQClass::SQClass(SQSharedState *ss, SQClass *base) :
  SQCollectable(ss), _base(base), _defaultvalues(ss->_alloc_ctx), _methods(ss->_alloc_ctx), _nativefields(ss->_alloc_ctx)
{
  // Inherited members keep their indices: with two fields in the base, they stay 0 and 1 here and
  // the first new field gets 2. The type tag and release hook are not inherited.
  if (base)
  {
    _markhook = base->_markhook;
    _constructoridx = base->_constructoridx;
    _udsize = base->_udsize;
    _defaultvalues.copy(base->_defaultvalues);
    _methods.copy(base->_methods);
    _nativefields.copy(base->_nativefields);
    for (int i = 0; i < MT_LAST; i++)
      _metamethods[i] = base->_metamethods[i];
    // A clone, so names added here do not appear in the base.
    _members = base->_members->Clone();
    sq_obj_addref(base);
  }
  else
    _members = SQTable::Create(ss, 0);
  sq_obj_addref(_members);
}

SQClass *SQClass::Create(SQVM *v, SQSharedState *ss, SQClass *base, SQObjectPtr &error)
{
  if (base && base->_builtin)
  {
    char msg[128];
    snprintf(msg, sizeof(msg), "Cannot inherit from built-in type '%s'", IdType2Name(base->_builtintype));
    error = SQObjectPtr(ss, msg, -1);
    return nullptr;
  }
  // The copy taken by the constructor must be final: a field added to the base afterwards would
  // take an index the derived class may already use.
  if (base && !base->IsLocked() && !base->Lock(v))
    return nullptr;
  return sq_vm_new<SQClass>(ss->_alloc_ctx, ss, base);
}

SQClass::~SQClass()
{
  Finalize();
  _defaultvalues._releasedata();
  _methods._releasedata();
  _nativefields._releasedata();
}

void SQClass::Release()
{
  if (_hook)
    _hook(_sharedstate->RootVM(), _typetag, 0);
  // Read before the destructor runs, since the context is reached through a member.
  SQAllocContextT *ctx = _sharedstate->_alloc_ctx;
  this->~SQClass();
  sq_vm_free(ctx, this, sizeof(SQClass));
}

void SQClass::Finalize()
{
  for (SQClassMember &m : _defaultvalues)
    m.val.Null();
  _methods.resize(0);
  _nativefields.resize(0);
  for (SQObjectPtr &mm : _metamethods)
    mm.Null();
  sq_obj_release(_members);
  sq_obj_release(_base);
}

void SQClass::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  if (_members)
    SQSharedState::MarkCollectable(_members, chain);
  if (_base)
    SQSharedState::MarkCollectable(_base, chain);
  // Native field descriptors hold only an offset and a type, so there is nothing in them to mark.
  for (SQClassMember &m : _defaultvalues)
    SQSharedState::MarkObject(m.val, chain);
  for (SQClassMember &m : _methods)
    SQSharedState::MarkObject(m.val, chain);
  for (SQObjectPtr &mm : _metamethods)
    SQSharedState::MarkObject(mm, chain);
  EndMark(chain);
}

// Adds or replaces a member. Closures and statics are shared through the class and may be added
// after locking; other values live in each instance and are refused then.
bool SQClass::NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic)
{
  const bool isClosure = sq_type(val) == OT_CLOSURE || sq_type(val) == OT_NATIVECLOSURE;
  const bool shared = bstatic || isClosure;
  if (!shared && IsLocked())
    return false;
  SQObjectPtr temp;
  const bool exists = _members->Get(key, temp);
  // An existing field keeps its index and only its default changes, even when the new value is a
  // closure.
  if (exists && _isfield(temp))
  {
    _defaultvalues[SQUnsignedInteger32(_member_idx(temp))].val = val;
    return true;
  }
  if (exists && _isnativefield(temp))
    return false;
  if (_members->CountUsed() > SQ_MAX_CLASS_MEMBER_KEYS)
    return false;
  if (!shared)
  {
    SQClassMember m;
    m.val = val;
    _members->NewSlot(key, _make_field_idx(_defaultvalues.size()));
    _defaultvalues.push_back(m);
    return true;
  }
  if (isClosure)
  {
    // A metamethod goes to its own array and gets no entry in the member table, so Get and Next do
    // not find it.
    const SQInteger mmidx = ss->GetMetaMethodIdxByName(key);
    if (mmidx >= 0)
    {
      _metamethods[mmidx] = val;
      return true;
    }
  }
  SQObjectPtr stored = val;
  // A script closure in a derived class is cloned with the base attached; native closures and
  // static values are stored as they are.
  if (_base && sq_type(val) == OT_CLOSURE)
    stored = _closure(val)->Clone(_base);
  if (!exists || !_ismethod(temp))
  {
    // A new name (a method of the same name as a field cannot exist: fields were handled above).
    const SQUnsignedInteger32 idx = _methods.size();
    if (sq_type(key) == OT_STRING && _rawval(key) == _rawval(ss->_constructoridx))
      _constructoridx = idx;
    // The third method has index 2 and is stored as 0x00800002; masking with SQ_MEMBER_IDX_MASK
    // gives 2 back.
    _members->NewSlot(key, _make_method_idx(idx));
    SQClassMember m;
    m.val = stored;
    _methods.push_back(m);
  }
  else
    _methods[SQUnsignedInteger32(_member_idx(temp))].val = stored;
  return true;
}

bool SQClass::Get(const SQObjectPtr &key, SQObjectPtr &val) const
{
  if (!_members->Get(key, val))
    return false;
  // Decoded first, because val holds the encoded index and is overwritten below. A native field
  // reads as null: its data exists only in an instance.
  const SQUnsignedInteger32 idx = SQUnsignedInteger32(_member_idx(val));
  if (_isfield(val))
    val = sq_realval(_defaultvalues[idx].val);
  else if (_ismethod(val))
    val = _methods[idx].val;
  else
    val.Null();
  return true;
}

SQInteger SQClass::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const
{
  SQObjectPtr oval;
  const SQInteger idx = _members->Next(false, refpos, outkey, oval);
  if (idx < 0)
    return idx;
  const SQUnsignedInteger32 i = SQUnsignedInteger32(_member_idx(oval));
  if (_isfield(oval))
    outval = sq_realval(_defaultvalues[i].val);
  else if (_ismethod(oval))
    outval = _methods[i].val;
  else
    outval.Null();
  return idx;
}

bool SQClass::Lock(SQVM *v)
{
  if (IsLocked())
    return true;
  if (_base && !_base->IsLocked() && !_base->Lock(v))
    return false;
  bool ok = true;
  if (!sq_isnull(_metamethods[MT_LOCK]) && _lockCaller)
  {
    // The metamethod may drop the last outside reference to the class.
    SQObjectPtr keep(this);
    // A copy, as the metamethod may replace this very slot through NewSlot while it runs.
    SQObjectPtr mm = _metamethods[MT_LOCK];
    ok = _lockCaller(v, this, mm);
  }
  // Set after the metamethod, so "_lock" can still add fields; from here on NewSlot refuses them.
  _lockedTypeId = _sharedstate->NewClassTypeId();
  return ok;
}

// Needs the user-data size set beforehand. With _udsize 12, a 32-bit field at offset 8 ends at 12
// and fits, while a 64-bit one would end at 16 and is refused. A name already taken, inherited
// ones included, is refused too.
bool SQClass::RegisterNativeField(SQSharedState *, const SQObjectPtr &name, SQInteger offset, SQInteger type)
{
  if (IsLocked() || _udsize < 1 || type < 0 || type > SQ_NATIVE_FIELD_BOOL)
    return false;
  // The offset is stored in 16 bits: a larger one could not be kept.
  if (offset < 0 || offset > 0xFFFF || offset + sq_native_field_size(type) > _udsize)
    return false;
  if (_members->CountUsed() > SQ_MAX_CLASS_MEMBER_KEYS)
    return false;
  SQObjectPtr temp;
  if (_members->Get(name, temp))
    return false;
  _members->NewSlot(name, _make_nativefield_idx(_nativefields.size()));
  _nativefields.push_back(SQNativeFieldDesc{uint16_t(offset), uint8_t(type)});
  return true;
}

SQInstance *SQClass::CreateInstance(SQVM *v)
{
  if (!IsLocked() && !Lock(v))
    return nullptr;
  // Locking came first, so the field count is fixed and instances of the class get equally many
  // slots.
  const SQInteger memsize = SQInstance::AllocSize(_defaultvalues.size(), _udsize);
  void *block = sq_vm_malloc(_sharedstate->_alloc_ctx, size_t(memsize));
  SQInstance *inst = new (block) SQInstance(_sharedstate, this, memsize);
  if (_udsize)
    inst->_userpointer = static_cast<char *>(block) + memsize - _udsize;
  return inst;
}

// ---- SQInstance

SQInteger SQInstance::AllocSize(SQInteger nfields, SQInteger udsize)
{
  // A class without fields still gets one slot; the constructors' _nvalues must follow the same
  // rule, as Init derives the user-data size from it.
  const SQInteger slots = nfields > 0 ? nfields : 1;
  static_assert(sizeof(SQInstance) % alignof(SQObjectPtr) == 0, "the values follow the instance aligned");
  return SQInteger(sizeof(SQInstance)) + slots * SQInteger(sizeof(SQObjectPtr)) + udsize;
}

SQInstance::SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize) :
  SQDelegable(ss), _alloc_ctx(ss->_alloc_ctx), _memsize(memsize)
{
  const SQUnsignedInteger32 n = c->_defaultvalues.size();
  _nvalues = n > 0 ? n : 1;
  _values = reinterpret_cast<SQObjectPtr *>(this + 1);
  // The block is raw memory: each slot must be constructed as null before it can be assigned,
  // since assignment drops the old value.
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    new (&_values[i]) SQObjectPtr();
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    _values[i] = c->_defaultvalues[i].val;
  Init(c);
}

// Copies the field values only. The user data starts as zeros and _userpointer and _hook stay
// null, so a caller that needs them must set them.
SQInstance::SQInstance(SQSharedState *ss, SQInstance *source, SQInteger memsize) :
  SQDelegable(ss), _alloc_ctx(ss->_alloc_ctx), _memsize(memsize)
{
  _nvalues = source->_nvalues;
  _values = reinterpret_cast<SQObjectPtr *>(this + 1);
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    new (&_values[i]) SQObjectPtr();
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    _values[i] = source->_values[i];
  Init(source->_class);
}

void SQInstance::Init(SQClass *c)
{
  _class = c;
  sq_obj_addref(c);
  // The class's member table is the delegate, not counted: the class keeps it alive.
  _delegate = c->_members;
  // A native field read before any write reads zeros, never old heap bytes.
  const SQInteger ud = _memsize - AllocSize(_nvalues, 0);
  if (ud > 0)
    memset(reinterpret_cast<char *>(this) + _memsize - ud, 0, size_t(ud));
}

SQInstance::~SQInstance()
{
  if (_class)
    Finalize();
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    _values[i].~SQObjectPtr();
}

void SQInstance::Release()
{
  // The hook may store the instance somewhere: then it lives on.
  _uiRef++;
  if (_hook)
    _hook(_sharedstate->RootVM(), _userpointer, 0);
  // Entered at 0, the count is 1 during the hook; if the hook stored one reference it is 2, drops
  // to 1 here, and the instance survives.
  _uiRef--;
  if (_uiRef > 0)
    return;
  // Both are members, so they are saved before the destructor ends the object.
  SQAllocContextT *ctx = _alloc_ctx;
  const SQInteger size = _memsize;
  this->~SQInstance();
  sq_vm_free(ctx, this, size_t(size));
}

void SQInstance::Finalize()
{
  // Cleared before the class is released, because that may free the table it points to.
  _delegate = nullptr;
  sq_obj_release(_class);
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    _values[i].Null();
}

// Walks from the instance's class up through the bases, so a class counts as its own ancestor and
// a null c gives false.
bool SQInstance::InstanceOf(const SQClass *c) const
{
  for (const SQClass *p = _class; p; p = p->_base)
    if (p == c)
      return true;
  return false;
}

bool SQInstance::GetMetaMethod(SQVM *, SQMetaMethod mm, SQObjectPtr &res)
{
  if (!_class || sq_isnull(_class->_metamethods[mm]))
    return false;
  res = _class->_metamethods[mm];
  return true;
}

void SQInstance::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  if (_class)
    SQSharedState::MarkCollectable(_class, chain);
  for (SQUnsignedInteger32 i = 0; i < _nvalues; i++)
    SQSharedState::MarkObject(_values[i], chain);
  // Lets native user data mark the script objects it refers to, which the collector cannot see
  // otherwise.
  if (_class && _class->_markhook && _userpointer)
    _class->_markhook(_userpointer, chain);
  EndMark(chain);
}
