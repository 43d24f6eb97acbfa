#include "sqobject.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"
#include <debug/tmv_fatal.h>
#include <vector>

namespace
{
// Deeper releases than this are queued. Each family is used by one thread at a time, so the bookkeeping is
// per thread.
constexpr int release_depth_limit = 64;
thread_local int release_depth = 0;
thread_local std::vector<SQRefCounted *> release_queue;
} // namespace

void sq_release_object(SQRefCounted *p, bool collectable)
{
  if (collectable && release_depth >= release_depth_limit)
  {
    if (SQWeakRef *w = p->_weakref)
    {
      // Dead from now on for anyone reading the weak reference; the object no longer knows it.
      w->_obj._type = OT_NULL;
      w->_obj._unVal.raw = 0;
      p->_weakref = nullptr;
    }
    release_queue.push_back(p);
    return;
  }
  release_depth++;
  p->Release();
  if (release_depth == 1)
  {
    // The outermost release finishes what was queued; those releases may queue more.
    while (!release_queue.empty())
    {
      SQRefCounted *q = release_queue.back();
      release_queue.pop_back();
      q->Release();
    }
  }
  release_depth--;
}

SQRefCounted::~SQRefCounted()
{
  if (_weakref)
  {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
  }
}

SQWeakRef *SQRefCounted::GetWeakRef(SQAllocContextT *ctx, SQObjectType type, SQObjectFlags flags)
{
  if (!_weakref)
  {
    _weakref = sq_vm_new<SQWeakRef>(ctx, ctx);
    _weakref->_obj._type = type;
    _weakref->_obj._flags = flags;
    _weakref->_obj._unVal.pRefCounted = this;
  }
  return _weakref;
}

void SQWeakRef::Release()
{
  // A dead object has already turned _obj to null: it is not touched then.
  if (ISREFCOUNTED(_obj._type))
    _obj._unVal.pRefCounted->_weakref = nullptr;
  sq_vm_delete(_alloc_ctx, this);
}

SQObjectPtr::SQObjectPtr(SQString *p)
{
  G_ASSERT(p);
  setObj(OT_STRING, p);
}

SQObjectPtr::SQObjectPtr(SQSharedState *ss, const char *s, SQInteger len) : SQObjectPtr(SQString::Create(ss, s, len)) {}

SQCollectable::SQCollectable(SQSharedState *ss) : _sharedstate(ss) { AddToChain(&ss->_gc_chain, this); }

SQCollectable::~SQCollectable()
{
  // A marked object sits in the collector's own chain, which it leaves on its own.
  if (!IsMarked())
    RemoveFromChain(&_sharedstate->_gc_chain, this);
}

void SQCollectable::EndMark(SQCollectable **chain)
{
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
}

void SQCollectable::AddToChain(SQCollectable **chain, SQCollectable *c)
{
  c->_prev = nullptr;
  c->_next = *chain;
  if (*chain)
    (*chain)->_prev = c;
  *chain = c;
}

void SQCollectable::RemoveFromChain(SQCollectable **chain, SQCollectable *c)
{
  if (c->_prev)
    c->_prev->_next = c->_next;
  else
    *chain = c->_next;
  if (c->_next)
    c->_next->_prev = c->_prev;
  c->_next = nullptr;
  c->_prev = nullptr;
}

bool SQDelegable::SetDelegate(SQTable *table)
{
  for (SQDelegable *t = table; t; t = t->_delegate)
    if (t == this)
      return false;
  if (table)
    sq_obj_addref(table);
  sq_obj_release(_delegate);
  _delegate = table;
  return true;
}

bool SQDelegable::GetMetaMethod(SQVM *, SQMetaMethod mm, SQObjectPtr &res)
{
  if (!_delegate)
    return false;
  const sqvector<SQObjectPtr> &names = _sharedstate->_metamethods;
  if (SQUnsignedInteger(mm) >= names.size())
    return false;
  return _delegate->Get(names[mm], res);
}

const char *IdType2Name(SQObjectType type)
{
  switch (_RAW_TYPE(type))
  {
    case 0:
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_GENERATOR: return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO: return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_THREAD: return "thread";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return nullptr;
  }
}

const char *GetTypeName(const tagSQObject &obj) { return IdType2Name(sq_type(obj)); }
