// Reports, through the assertion hook, a VM stack that is not as high as it was
// (plus an offset).
#pragma once
#include <debug/tmv_fatal.h>
#include <sravodiz.h>

struct SqStackChecker
{
  SQInteger prevTop = 0;
  HSRAVODIZVM vm = nullptr;

  explicit SqStackChecker(HSRAVODIZVM v) : prevTop(sq_gettop(v)), vm(v) {}
  ~SqStackChecker() { check(0); }
  SqStackChecker(const SqStackChecker &) = delete;
  SqStackChecker &operator=(const SqStackChecker &) = delete;

  void check(SQInteger offset) const
  {
    G_ASSERTF(sq_gettop(vm) == prevTop + offset, "Top = %d -> %d", int(prevTop), int(sq_gettop(vm)));
  }
};
