/*
 * Opens a VM, or a bare shared state, before each test and checks at its end that the allocator's
 * counters are back where they started.
 */
#include "vm_fixture.h"
#include <nivlo/sqmemtrace.h>

void VmFixture::SetUp()
{
  // Read before anything is opened, so the state's own blocks count as leaks if they stay.
  blocksAtStart = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
  bytesAtStart = sqmemtrace::mem_used.load(std::memory_order_relaxed);
  if (bareState)
  {
    sq_vm_init_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    ss->InitStringTable();
  }
  else
  {
    v = sq_open(1024);
    ss = v->_sharedstate;
    ctx = ss->_alloc_ctx;
  }
  blocksAfterSetUp = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
}

void VmFixture::TearDown()
{
  if (v)
    sq_close(v);
  else if (ss)
  {
    // The shared state was allocated from ctx, so it goes first.
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
  v = nullptr;
  ss = nullptr;
  ctx = nullptr;
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed), blocksAtStart) << "VM blocks not freed";
  EXPECT_EQ(sqmemtrace::mem_used.load(std::memory_order_relaxed), bytesAtStart) << "VM bytes not freed";
  // Taken after the close, so assertions that fail while closing count too.
  const std::vector<std::string> left = takeAsserts();
  for (const std::string &a : left)
    ADD_FAILURE() << "unexpected assertion: " << a;
}

std::vector<std::string> VmFixture::takeAsserts()
{
  std::vector<std::string> r = asserts.conditions();
  asserts.clear();
  return r;
}

int64_t VmFixture::liveBlocks() const
{
  return int64_t(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed)) - int64_t(blocksAfterSetUp);
}
