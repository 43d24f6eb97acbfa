#include "vm_fixture.h"
#include <nivlo/sqmemtrace.h>

void VmFixture::SetUp()
{
  blocksAtStart = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
  bytesAtStart = sqmemtrace::mem_used.load(std::memory_order_relaxed);
  sq_vm_init_alloc_context(&ctx);
  ss = sq_vm_new<SQSharedState>(ctx, ctx);
  if (bareState)
    ss->InitStringTable();
  else
    ss->Init();
  blocksAfterSetUp = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
}

void VmFixture::TearDown()
{
  if (ss)
    sq_vm_delete(ctx, ss);
  ss = nullptr;
  if (ctx)
    sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed), blocksAtStart) << "VM blocks not freed";
  EXPECT_EQ(sqmemtrace::mem_used.load(std::memory_order_relaxed), bytesAtStart) << "VM bytes not freed";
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
