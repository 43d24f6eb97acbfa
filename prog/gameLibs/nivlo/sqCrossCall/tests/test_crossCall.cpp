// Script functions of one VM called from a native function of another.
#include "crossvm_fixture.h"
#include <sqtable.h>

namespace
{
// Calls script functions of b from scripts of v and compares the rendered result or error text. A
// native function receives only its own VM, so SetUp leaves b and its root table in these globals
// for cross to use. That must happen before a script calls cross.
HSRAVODIZVM g_target = nullptr;
HSQOBJECT g_root{};

SQInteger cross(HSRAVODIZVM vm) { return sq_cross_call(vm, g_target, g_root); }
} // namespace

class CrossCall : public CrossVm
{
protected:
  void SetUp() override
  {
    CrossVm::SetUp();
    // The same function in b serves as a target that is not a script closure and must be refused.
    bindInB("native", cross);
    runInB("::obj <- { k = 10, function m(x) { return this.k + x } }\n"
           "::add <- function(a, c) { return {sum = a + c, root = \"add\" in this} }\n"
           "::fail <- function() { throw \"inner\" }\n"
           "::echo <- @(x) x\n"
           
           "return this");
    HSQOBJECT r{};
    sq_getstackobj(b, -1, &r);
    // Holds a reference that keeps the table alive after the pop; g_root is a plain handle and
    // holds none.
    root = SQObjectPtr(r);
    sq_pop(b, 1);
    g_target = b;
    g_root = root;
    sq_newclosure(v, cross, 0);
    HSQOBJECT fn{};
    sq_getstackobj(v, -1, &fn);
    _table(bindings())->NewSlot(SQObjectPtr(ss, "cross", -1), SQObjectPtr(fn));
    sq_pop(v, 1);
  }
  void TearDown() override
  {
    // Must be released before CrossVm::TearDown closes b, to which the table belongs.
    root.Null();
    CrossVm::TearDown();
  }
  SQObjectPtr root;
};

TEST_F(CrossCall, CallsAcrossWithArgumentsAndResultCopied)
{
  const SQInteger topB = sq_gettop(b);
  EXPECT_EQ(runSource("return cross(\"add\", 2, 3)", "call.nut"), "{\"root\": true, \"sum\": 5}");
  EXPECT_EQ(runSource("return cross([\"obj\", \"m\"], 5)", "call.nut"), "15") << "this is the table of the last name";
  EXPECT_EQ(runSource("return cross(\"echo\", {a = [1, \"x\"]})", "call.nut"), "{\"a\": [1, \"x\"]}");
  // A missing name, a native function, a table and a path with a non-string element give null and
  // no error.
  EXPECT_EQ(runSource("return [cross(\"missing\"), cross(\"native\"), cross(\"obj\"), cross([\"obj\", 1])]", "call.nut"),
    "[null, null, null, null]");
  // 23 is the length of the expected prefix; the index and type that follow are not compared.
  EXPECT_EQ(runSource("return cross(\"echo\", @() 1)", "call.nut").substr(0, 23), "error: Unexpected obj #");
  EXPECT_EQ(runSource("return cross(\"fail\")", "call.nut"), "error: Failed to call function in another VM");
  EXPECT_EQ(runSource("return cross(\"echo\", null) ?? cross([\"obj\", \"k\"])", "call.nut"), "null");
  EXPECT_EQ(sq_gettop(b), topB) << "the target's stack is left as it was";
  takeErrors();
}
