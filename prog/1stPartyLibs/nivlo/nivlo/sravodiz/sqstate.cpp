/*
 * Builds, collects and tears down what a root VM and its threads share. Init interns the fixed
 * strings, makes the shared tables and then one locked class for each built-in type. RunMark moves
 * what it reaches from _gc_chain to a second chain, so what stays behind is unreachable:
 * CollectGarbage finalizes that remainder, while ResurrectUnreachable hands it back in an array.
 * The destructor releases everything in a fixed order, with the string table last, because a dying
 * string unlinks itself there.
 */
#include "sqstate.h"
#include "sqarray.h"
#include "sqasync/sqasync.h"
#include "sqbaselib.h"
#include "sqvm.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstring.h"
#include "sqtable.h"
#include <atomic>
#include <chrono>
#include <debug/tmv_fatal.h>

SQUnsignedInteger32 sq_generate_seed()
{
  // Shared by every VM family of the process, which may be made on different threads.
  static std::atomic<uint32_t> counter{0};
  const uint32_t x = counter.fetch_add(12345u, std::memory_order_relaxed) + 12345u;
  const uint32_t now = uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
  const uint32_t s = x ^ now;
  // A nonzero s keeps its highest set bit through the shift and xor, so the seed is never 0: 1024
  // gives 1024 ^ 1 = 1025.
  return s == 0 ? 1u : s ^ (s >> 10);
}

SQSharedState::SQSharedState(SQAllocContextT *ctx) :
  _alloc_ctx(ctx), _metamethods(ctx), _systemstrings(ctx), _refs_table(ctx), _table_iter_seed(sq_generate_seed())
{}

// A name's position is its metamethod index ("_add" 0, "_sub" 1), so the order must follow the MT_
// enumeration.
static const char *const metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set",
  "_get", "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};
static const char *const trace_key_names[13] = {"func", "source", "line", "awaited", "kind", "locals",
  "localsMore", "name", "type", "value", "count", "gstate", "captured"};
static const char *const system_type_names[] = {"null", "table", "array", "closure", "string", "userdata", "integer",
  "float", "userpointer", "function", "generator", "thread", "class", "instance", "bool"};

void SQSharedState::InitStringTable()
{
  _gc_chain = nullptr;
  _stringtable = sq_vm_new<SQStringTable>(_alloc_ctx, this);
}

void SQSharedState::Init()
{
  InitStringTable();
  _metamethods.resize(0);
  _systemstrings.resize(0);
  _metamethodsmap = SQTable::Create(this, MT_LAST);
  for (const char *name : system_type_names)
    _systemstrings.push_back(SQObjectPtr(this, name, -1));
  for (SQInteger i = 0; i < MT_LAST; i++)
  {
    SQObjectPtr name(this, metamethod_names[i], -1);
    _metamethods.push_back(name);
    // The map stores the same index as the name's place in _metamethods, so a lookup of "_mul"
    // answers 2.
    _table(_metamethodsmap)->NewSlot(name, SQObjectPtr(i));
  }
  _constructoridx = SQObjectPtr(this, "constructor", -1);
  for (int i = 0; i < 13; i++)
    *traceKey(i) = SQObjectPtr(this, trace_key_names[i], -1);
  _registry = SQTable::Create(this, 0);
  _consts = SQTable::Create(this, 0);
  // Must exist before the type classes are made below: CreateBuiltInTypeClass writes their
  // docstrings into it.
  _doc_objects = SQTable::Create(this, 0);
  static const SQRegFunction *const tables[14] = {_null_default_type_methods_funcz,
    _integer_default_type_methods_funcz, _float_default_type_methods_funcz, _bool_default_type_methods_funcz,
    _string_default_type_methods_funcz, _array_default_type_methods_funcz, _table_default_type_methods_funcz,
    _closure_default_type_methods_funcz, _generator_default_type_methods_funcz, _thread_default_type_methods_funcz,
    _class_default_type_methods_funcz, _instance_default_type_methods_funcz, _weakref_default_type_methods_funcz,
    _userdata_default_type_methods_funcz};
  // Parallel to tables and to the list in builtInTypeClass: index 4 is the string entry in all
  // three. A new type needs the same position in each, and the literal counts of 14 raised.
  static const SQObjectType types[14] = {OT_NULL, OT_INTEGER, OT_FLOAT, OT_BOOL, OT_STRING, OT_ARRAY, OT_TABLE,
    OT_CLOSURE, OT_GENERATOR, OT_THREAD, OT_CLASS, OT_INSTANCE, OT_WEAKREF, OT_USERDATA};
  for (int i = 0; i < 14; i++)
    *builtInTypeClass(i) = CreateBuiltInTypeClass(this, tables[i], types[i]);
}

SQObjectPtr *SQSharedState::traceKey(int i)
{
  // Same order as trace_key_names: index 5 is "locals" and _trace_key_locals. The index is not
  // checked, so callers stay within 0 to 12.
  SQObjectPtr *const keys[13] = {&_trace_key_func, &_trace_key_source, &_trace_key_line, &_trace_key_awaited,
    &_trace_key_kind, &_trace_key_locals, &_trace_key_localsMore, &_trace_key_name, &_trace_key_type,
    &_trace_key_value, &_trace_key_count, &_trace_key_gstate, &_trace_key_captured};
  return keys[i];
}

SQObjectPtr *SQSharedState::builtInTypeClass(int i)
{
  SQObjectPtr *const classes[14] = {&_null_default_type_methods, &_integer_default_type_methods,
    &_float_default_type_methods, &_bool_default_type_methods, &_string_default_type_methods,
    &_array_default_type_methods, &_table_default_type_methods, &_closure_default_type_methods,
    &_generator_default_type_methods, &_thread_default_type_methods, &_class_default_type_methods,
    &_instance_default_type_methods, &_weakref_default_type_methods, &_userdata_default_type_methods};
  return classes[i];
}

SQObjectPtr CreateBuiltInTypeClass(SQSharedState *ss, const SQRegFunction *methods, SQObjectType type)
{
  SQObjectPtr cls(sq_vm_new<SQClass>(ss->_alloc_ctx, ss, nullptr));
  SQClass *c = _class(cls);
  c->_builtin = 1;
  c->_builtintype = type;
  for (const SQRegFunction *row = methods; row->name; row++)
  {
    SQObjectPtr fn(SQNativeClosure::Create(ss, row->f, 0));
    SQNativeClosure *nc = _nativeclosure(fn);
    nc->_nparamscheck = row->nparamscheck;
    nc->_name = SQObjectPtr(ss, row->name, -1);
    if (row->typemask)
      CompileTypemask(nc->_typecheck, row->typemask);
    nc->_purefunction = row->pure;
    nc->_nodiscard = row->nodiscard;
    // The key is the address of the native function, not the closure, so rows that share a
    // function also share one documentation key.
    if (row->docstring)
      _table(ss->_doc_objects)->NewSlot(SQObjectPtr(reinterpret_cast<SQUserPointer>(row->f)), SQObjectPtr(ss, row->docstring, -1));
    c->NewSlot(ss, nc->_name, fn, true);
  }
  // Locked without running any metamethod.
  G_ASSERT_TEXT(c->_lockedTypeId == 0, "cls->_lockedTypeId == 0");
  // A nonzero id is what marks the class as locked, so it is given only after the last method has
  // been added.
  c->_lockedTypeId = ss->NewClassTypeId();
  return cls;
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr &name) const
{
  // The map is null before Init and again once the destructor has dropped it; a lookup at such a
  // time answers -1.
  if (sq_type(name) != OT_STRING || sq_type(_metamethodsmap) != OT_TABLE)
    return -1;
  SQObjectPtr idx;
  return _table(_metamethodsmap)->Get(name, idx) ? _integer(idx) : -1;
}

SQUnsignedInteger SQSharedState::NewClassTypeId()
{
  // 2^40 - 1 ids are more than a state can lock; the counter is kept to 40 bits all the same.
  _last_class_type_id = (_last_class_type_id + 1) & 0xFFFFFFFFFFull;
  // Past 0xFFFFFFFFFF the mask gives 0, which would read as "not locked", so the count goes on
  // from 1.
  if (_last_class_type_id == 0)
    _last_class_type_id = 1;
  return _last_class_type_id;
}

SQSharedState::~SQSharedState()
{
  sqasync::shutdown(this);
  if (SQRELEASEHOOK hook = _releasehook)
  {
    // Cleared before the call, so the hook cannot be started a second time from this field while
    // it runs.
    _releasehook = nullptr;
    hook(RootVM(), _foreignptr, 0);
  }
  // The values are dropped by hand because member destructors run only after this body, when the
  // string table is already gone and a string could no longer be released.
  _constructoridx.Null();
  for (int i = 0; i < 13; i++)
    traceKey(i)->Null();
  for (SQObjectPtr *t : {&_registry, &_consts, &_metamethodsmap, &_doc_objects})
  {
    if (sq_type(*t) == OT_TABLE)
      _table(*t)->Finalize();
    t->Null();
  }
  while (!_systemstrings.empty())
    _systemstrings.pop_back();
  if (sq_type(_root_vm) == OT_THREAD)
    static_cast<SQCollectable *>(_refcounted(_root_vm))->Finalize();
  _root_vm.Null();
  for (int i = 0; i < 14; i++)
    builtInTypeClass(i)->Null();
  _refs_table.Finalize();
  FinalizeChain();
  // Whatever survived that is reported and freed anyway: no memory of the state outlives it.
  G_ASSERT_TEXT(!_gc_chain, "_gc_chain==NULL");
  while (SQCollectable *t = _gc_chain)
  {
    sq_obj_addref(t);
    t->Release();
  }
  _metamethods._releasedata();
  _systemstrings._releasedata();
  if (_scratchpad)
    sq_vm_free(_alloc_ctx, _scratchpad, size_t(_scratchpadsize));
  _scratchpad = nullptr;
  // The table's destructor frees only its buckets, so every string must have been released by this
  // point.
  if (_stringtable)
    sq_vm_delete(_alloc_ctx, _stringtable);
  _stringtable = nullptr;
}

void SQSharedState::MarkObject(SQObjectPtr &o, SQCollectable **chain)
{
  switch (sq_type(o))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_FUNCPROTO:
    case OT_CLASS:
    case OT_INSTANCE:
    // The cast holds only for the types listed above, which derive from SQCollectable. Strings are
    // merely reference counted and fall to the default.
    case OT_OUTER: MarkCollectable(static_cast<SQCollectable *>(_refcounted(o)), chain); break;
    default: break;
  }
}

void SQSharedState::MarkCollectable(SQCollectable *c, SQCollectable **chain)
{
  // _gray is set only while RunMark runs; at other times the object is marked at once.
  if (sqvector<SQCollectable *> *gray = c->_sharedstate->_gray)
  {
    if (!c->IsMarked())
      gray->push_back(c);
  }
  else
    c->Mark(chain);
}

void SQSharedState::RunMark(SQVM *vm, SQCollectable **chain)
{
  sqvector<SQCollectable *> gray(_alloc_ctx);
  // Set before the first root is marked, so that the roots are queued too. It points to a local
  // vector and must be null again before this method returns.
  _gray = &gray;
  if (vm)
  {
    SQObjectPtr v(vm);
    MarkObject(v, chain);
  }
  MarkObject(_root_vm, chain);
  _refs_table.Mark(chain);
  MarkObject(_registry, chain);
  MarkObject(_consts, chain);
  MarkObject(_metamethodsmap, chain);
  for (int i = 0; i < 14; i++)
    MarkObject(*builtInTypeClass(i), chain);
  MarkObject(_doc_objects, chain);
  // Each Mark marks its object and queues what it refers to; an object queued twice is traced once.
  while (!gray.empty())
  {
    SQCollectable *c = gray.back();
    // Popped before Mark, which pushes onto this same vector.
    gray.pop_back();
    c->Mark(chain);
  }
  _gray = nullptr;
}

SQInteger SQSharedState::FinalizeChain()
{
  SQInteger n = 0;
  if (SQCollectable *t = _gc_chain)
  {
    // The reference keeps t alive through its own Finalize, which may drop the last other
    // reference to it.
    sq_obj_addref(t);
    while (t)
    {
      t->Finalize();
      n++;
      // Read only after Finalize, which may have freed the old successor. If A holds the last
      // reference to B, finalizing A frees and unlinks B, and the walk goes on from what follows
      // B, with B not counted.
      SQCollectable *nx = t->_next;
      // Held before t is released, since freeing t could otherwise take the successor with it.
      if (nx)
        sq_obj_addref(nx);
      sq_obj_release(t);
      t = nx;
    }
  }
  return n;
}

SQInteger SQSharedState::CollectGarbage(SQVM *vm)
{
  SQCollectable *tchain = nullptr;
  RunMark(vm, &tchain);
  const SQInteger n = FinalizeChain();
  // An unreachable object that a release hook kept alive stays chained: it goes in front of the marked
  // ones, so that no object leaves the chain while it lives.
  while (SQCollectable *t = _gc_chain)
  {
    SQCollectable::RemoveFromChain(&_gc_chain, t);
    SQCollectable::AddToChain(&tchain, t);
  }
  // Marks must be cleared before the next collection: MarkCollectable skips a marked object, which
  // would then be left among the unreachable ones.
  for (SQCollectable *t = tchain; t; t = t->_next)
    t->UnMark();
  _gc_chain = tchain;
  return n;
}

SQInteger SQSharedState::ResurrectUnreachable(SQVM *vm)
{
  SQCollectable *tchain = nullptr;
  RunMark(vm, &tchain);
  SQCollectable *unreachable = _gc_chain;
  // The marked chain is put back before the array is made, so the array joins the live objects and
  // not the list being walked.
  _gc_chain = tchain;
  SQInteger n = 0;
  SQObjectPtr ret;
  if (unreachable)
  {
    SQArray *a = SQArray::Create(this, 0);
    ret = a;
    for (SQCollectable *t = unreachable; t; t = t->_next)
    {
      const SQObjectType type = t->GetType();
      if (type != OT_FUNCPROTO && type != OT_OUTER)
      {
        tagSQObject o;
        o._type = type;
        o._flags = 0;
        o._unVal.raw = 0;
        o._unVal.pRefCounted = t;
        a->_values.push_back(SQObjectPtr(o));
      }
      // Counts the prototypes and outers as well, so the answer can exceed the array's length:
      // three closures and two prototypes answer 5 with an array of 3.
      n++;
    }
    // The unreachable objects go in front of the chain (the new array is in it already).
    SQCollectable *last = unreachable;
    while (last->_next)
      last = last->_next;
    // Both links of the joint are set, as RemoveFromChain may later take an object out from either
    // side of it.
    last->_next = _gc_chain;
    if (_gc_chain)
      _gc_chain->_prev = last;
    _gc_chain = unreachable;
  }
  for (SQCollectable *t = _gc_chain; t; t = t->_next)
    t->UnMark();
  vm->Push(ret);
  return n;
}

// The buffer may move or shrink on each call, so a pointer from an earlier call must not be used
// after the next one.
char *SQSharedState::GetScratchPad(SQInteger size)
{
  if (size > 0)
  {
    SQInteger newsize = -1;
    // From an empty buffer, size 100 allocates 150. A later size of 4 finds 150 >= 128 and halves
    // it to 75. One call halves at most once, which still leaves at least 16 times the size asked
    // for.
    if (_scratchpadsize < size)
      newsize = size + (size >> 1);
    else if (_scratchpadsize >= (size << 5))
      newsize = _scratchpadsize >> 1;
    if (newsize >= 0)
    {
      _scratchpad = static_cast<char *>(sq_vm_realloc(_alloc_ctx, _scratchpad, size_t(_scratchpadsize), size_t(newsize)));
      _scratchpadsize = newsize;
    }
  }
  return _scratchpad;
}
