// A test fixture with a fresh allocation context, an "AST" arena over it and a node factory.
#pragma once
#include "nodeFactory.h"
#include <gtest/gtest.h>

namespace sqtest
{
class TreeTest : public testing::Test
{
protected:
  ~TreeTest() override
  {
    arena.release();
    sq_vm_destroy_alloc_context(&ctx);
  }

  static SQAllocContextT *newContext()
  {
    SQAllocContextT *c = nullptr;
    sq_vm_init_alloc_context(&c);
    return c;
  }

  SQAllocContextT *ctx = newContext();
  Arena arena{ctx, "AST"};
  NodeFactory f{arena};
};
} // namespace sqtest
