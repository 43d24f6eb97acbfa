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

SQSharedState::SQSharedState(SQAllocContextT *ctx) : _alloc_ctx(ctx), _metamethods(ctx), _table_iter_seed(sq_generate_seed())
{}

void SQSharedState::Init()
{
  _gc_chain = nullptr;
  _stringtable = sq_vm_new<SQStringTable>(_alloc_ctx, this);
}

SQSharedState::~SQSharedState()
{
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
