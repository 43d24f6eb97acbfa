// A VM whose prints go to the log, with the standard error handlers and blobs, running a test's script
// with the root table as `this`. The callback queue is open for each test and emptied after it.
#pragma once
#include "scriptCb.h"
#include <sqbind/sqbind.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_log.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <stdarg.h>
#include <string.h>
#include <memory>
#include <string>

class CbFixture : public ::testing::Test
{
protected:
  static void print_to_log(HSRAVODIZVM, const char *fmt, ...)
  {
    if (strcmp(fmt, "\n") == 0)
      return;
    va_list ap;
    va_start(ap, fmt);
    cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
    va_end(ap);
  }
  void SetUp() override
  {
    init_main_thread_id();
    cb_queue.reopen();
    v = sq_open(1024);
    sqstd_seterrorhandlers(v);
    sq_setprintfunc(v, print_to_log, print_to_log);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sq_pop(v, 1);
  }
  void TearDown() override
  {
    cb_queue.clear();
    while (cb_queue.act())
      ;
    cb_queue.closeVm();
    cb_queue.reopen();
    sq_collectgarbage(v);
    sq_close(v);
  }
  // Runs src; false (and a failed test) when it does not compile or fails.
  bool run(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compile(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, nullptr));
    if (ok)
    {
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    }
    sq_settop(v, top);
    EXPECT_TRUE(ok) << src;
    return ok;
  }
  Sqbind::Object root(const char *name) const { return Sqbind::RootTable(v).GetSlot(name); }
  std::unique_ptr<Sqbind::Object> fn(const char *name) const { return std::make_unique<Sqbind::Object>(root(name)); }
  std::string text(const char *name) const { return root(name).GetVar<std::string>().value; }
  SQInteger integer(const char *name) const { return root(name).GetVar<SQInteger>().value; }

  HSRAVODIZVM v = nullptr;
  AssertCapture asserts;
};
