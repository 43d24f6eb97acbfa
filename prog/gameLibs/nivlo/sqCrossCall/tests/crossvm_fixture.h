// Two script VMs: the fixture's VM `v` and a second one, `b`, with the
// standard libraries. Values are made by scripts of either VM and copied
// between them.
#pragma once
#include <modules_fixture.h>
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>
#include <util/tmv_string.h>

class CrossVm : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    b = sq_open(1024);
    sqstd_seterrorhandlers(b);
    sqstd_register_root_libraries(b);
  }
  void TearDown() override
  {
    sq_close(b);
    ModulesFixture::TearDown();
  }

  // Sets a native function as a global of b.
  void bindInB(const char *name, SQFUNCTION f)
  {
    sq_pushroottable(b);
    sq_pushstring(b, name, -1);
    sq_newclosure(b, f, 0);
    sq_newslot(b, -3, SQFalse);
    sq_pop(b, 1);
  }

  // Runs src in b with its root table as `this`; its result is left on b's
  // stack. Globals are reached through "::".
  void runInB(const std::string &src)
  {
    const bool compiled = SQ_SUCCEEDED(sq_compile(b, src.c_str(), SQInteger(src.size()), "b.nut", SQTrue, nullptr));
    sq_pushroottable(b);
    ASSERT_TRUE(compiled && SQ_SUCCEEDED(sq_call(b, 1, SQTrue, SQTrue))) << lastError(b);
    sq_remove(b, -2);
  }
  static std::string lastError(HSRAVODIZVM vm)
  {
    sq_getlasterror(vm);
    const char *s = "";
    sq_getstring(vm, -1, &s);
    std::string text = s;
    sq_pop(vm, 1);
    return text;
  }

  // The value src returns in v copied into b: the copy rendered (b's stack
  // left as found), or "failed: " and the message.
  std::string copied(const char *src)
  {
    const SQObjectPtr value = evalSource(src);
    const SQInteger topV = sq_gettop(v), topB = sq_gettop(b);
    sq_pushobj(v, value);
    String err;
    const bool ok = sq_cross_push(v, -1, b, &err);
    EXPECT_EQ(sq_gettop(v), topV + 1) << "the source stack is left as it was";
    EXPECT_EQ(sq_gettop(b), topB + 1) << "one value is pushed";
    HSQOBJECT o{};
    sq_getstackobj(b, -1, &o);
    const std::string r = ok ? render(SQObjectPtr(o)) : std::string("failed: ") + err.str();
    sq_settop(v, topV);
    sq_settop(b, topB);
    return r;
  }

  HSRAVODIZVM b = nullptr;
};
