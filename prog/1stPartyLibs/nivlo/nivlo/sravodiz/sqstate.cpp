#include "sqstate.h"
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
  return s == 0 ? 1u : s ^ (s >> 10);
}

SQSharedState::SQSharedState(SQAllocContextT *ctx) :
  _alloc_ctx(ctx), _metamethods(ctx), _systemstrings(ctx), _refs_table(ctx), _table_iter_seed(sq_generate_seed())
{}

static const char *const metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set",
  "_get", "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};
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
    _table(_metamethodsmap)->NewSlot(name, SQObjectPtr(i));
  }
  _constructoridx = SQObjectPtr(this, "constructor", -1);
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr &name) const
{
  if (sq_type(name) != OT_STRING || sq_type(_metamethodsmap) != OT_TABLE)
    return -1;
  SQObjectPtr idx;
  return _table(_metamethodsmap)->Get(name, idx) ? _integer(idx) : -1;
}

SQUnsignedInteger SQSharedState::NewClassTypeId()
{
  // 2^40 - 1 ids are more than a state can lock; the counter is kept to 40 bits all the same.
  _last_class_type_id = (_last_class_type_id + 1) & 0xFFFFFFFFFFull;
  if (_last_class_type_id == 0)
    _last_class_type_id = 1;
  return _last_class_type_id;
}

SQSharedState::~SQSharedState()
{
  _constructoridx.Null();
  if (sq_type(_metamethodsmap) == OT_TABLE)
    _table(_metamethodsmap)->Finalize();
  _metamethodsmap.Null();
  while (!_systemstrings.empty())
    _systemstrings.pop_back();
  if (sq_type(_root_vm) == OT_THREAD)
    static_cast<SQCollectable *>(_refcounted(_root_vm))->Finalize();
  _root_vm.Null();
  _refs_table.Finalize();
  // Objects still chained are finalized (their references dropped, so cycles fall apart) and dropped. The
  // walk holds the current object and its successor; objects freed on the way unlink themselves.
  if (SQCollectable *t = _gc_chain)
  {
    sq_obj_addref(t);
    while (t)
    {
      t->Finalize();
      SQCollectable *nx = t->_next;
      if (nx)
        sq_obj_addref(nx);
      sq_obj_release(t);
      t = nx;
    }
  }
  // Whatever survived that is reported and freed anyway: no memory of the state outlives it.
  G_ASSERT_TEXT(!_gc_chain, "_gc_chain==NULL");
  while (SQCollectable *t = _gc_chain)
  {
    sq_obj_addref(t);
    t->Release();
  }
  _metamethods._releasedata();
  _systemstrings._releasedata();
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
    case OT_OUTER: static_cast<SQCollectable *>(_refcounted(o))->Mark(chain); break;
    default: break;
  }
}
