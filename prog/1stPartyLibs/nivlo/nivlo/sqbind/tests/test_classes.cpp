// Native classes and generated glue on the real VM: the case files of tests/scripts run against the sample
// bindings; the rest are what a script cannot show (identity of pushed pointers, per-VM records, reports
// through the assertion hook, formatting with addresses).
#include "sqbind_fixture.h"
#include <regex>
#include <sqclass.h>

using namespace Sqbind;

// Each test starts with the samples bound. The base SetUp runs first because bindSamples needs the
// VM and its bindings table.
class SqbindClasses : public SqbindFixture
{
protected:
  void SetUp() override
  {
    SqbindFixture::SetUp();
    bindSamples();
  }
};

TEST_F(SqbindClasses, CaseFilesGiveTheirStatedOutcomes) { runCaseFiles(SQBIND_SCRIPT_DIR); }

TEST_F(SqbindClasses, EachClassHasOneRecordAndItsTypeTagIsKnown)
{
  ClassData<Vec> *vec = ClassType<Vec>::getClassData(v);
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(vec->className, "Vec");
  EXPECT_STREQ(ClassType<Vec>::tag()->className, "Vec");
  EXPECT_TRUE(TypeTagBase::isSqbindTypeTag(ClassType<Vec>::tag()));
  // The address of a local pointer stands for a type tag that other native code might have set.
  EXPECT_FALSE(TypeTagBase::isSqbindTypeTag(&vec));
  // Binding Special links its tag to Counter's and marks Counter as having derived classes;
  // Special itself has none.
  EXPECT_EQ(ClassType<Special>::tag()->base, ClassType<Counter>::tag());
  EXPECT_TRUE(ClassType<Counter>::tag()->hasDerived);
  EXPECT_FALSE(ClassType<Special>::tag()->hasDerived);

  // Binding again in the same VM reuses the record and the class.
  Class<Vec> again(v, "Vec");
  EXPECT_EQ(ClassType<Vec>::getClassData(v), vec);
  // Compares the class objects by identity, so an equal but separate class would fail.
  EXPECT_EQ(_class(again.GetObject()), _class(vec->classObj));
}

TEST_F(SqbindClasses, InstancesPrintTheirClassAndAddress)
{
  const std::string text =
    run("return [Vec(1, 2), Counter(1), Special(), Handle(), node_at(0)].map(@(i) i.tostring())");
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[\"Vec \\(0x[0-9a-f]+\\)\", \"Counter \\(0x[0-9a-f]+\\)\", "
                                                "\"Special \\(0x[0-9a-f]+\\)\", \"Handle \\(0x[0-9a-f]+\\)\", "
                                                "\"Node \\(0x[0-9a-f]+\\)\"\\]")))
    << text;
  // The address is the script instance's.
  const SQObjectPtr c = evalSource("return Counter(1)");
  char expect[64];
  // The expected text is built with the instance pointer, not with the address of the native
  // Counter it holds.
  snprintf(expect, sizeof(expect), "Counter (%p)", static_cast<void *>(_instance(c)));
  sq_pushobj(v, c);
  EXPECT_STREQ(Var<const char *>(v, -1).value, expect);
  sq_poptop(v);
}

TEST_F(SqbindClasses, ArgumentsOfAWrongTypeNeverReachTheNativeCode)
{
  // The functions capture this by reference, so a single call that gets past the type check shows
  // up in the count.
  int calls = 0;
  table()
    .Func("count_text", [&calls](const char *) { ++calls; })
    .Func("count_int", [&calls](int) { ++calls; })
    .Func("count_array", [&calls](Array) { ++calls; })
    .Func("count_function", [&calls](Function) { ++calls; });
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with the prefix.
  for (const char *src : {"count_text(5)", "count_text(null)", "count_text(Vec(1, 2))", "count_int(\"1\")",
         "count_int(null)", "count_int([])", "count_array({})", "count_array(\"a\")", "count_function(5)",
         "count_function([])"})
    EXPECT_EQ(run(src).rfind("error: Wrong argument type, expected '", 0), 0u) << src;
  EXPECT_EQ(calls, 0);
  // These are the accepted edges: a float passes for an int and null passes for an array. Five
  // calls are made and the script returns nothing, hence "null" and a count of 5.
  EXPECT_EQ(run("count_text(\"a\")\ncount_int(1.5)\ncount_array([])\ncount_array(null)\ncount_function(print)"),
    "null");
  EXPECT_EQ(calls, 5);
}

TEST_F(SqbindClasses, APushedPointerKeepsItsInstanceWhileItLives)
{
  const SQInteger top = sq_gettop(v);
  // The same address is pushed twice. The second push has to find the first instance in the class
  // record, which then holds one entry, not two.
  ClassType<Node>::PushNativeInstance(v, &sample_nodes[0]);
  ClassType<Node>::PushNativeInstance(v, &sample_nodes[0]);
  // These raw copies hold no reference of their own; they are used only while both values are
  // still on the stack.
  HSQOBJECT a = detail::stack_object(v, -2), b = detail::stack_object(v, -1);
  EXPECT_TRUE(sq_obj_is_equal(v, &a, &b)) << "the same instance";
  EXPECT_EQ(ClassType<Node>::GetInstance(v, -1), &sample_nodes[0]);
  EXPECT_EQ(ClassType<Node>::getClassData(v)->instances->size(), 1u);
  // Dropping both stack slots releases the last references. The record must then lose its entry,
  // or a later push of the same address would find a dead instance.
  sq_settop(v, top);
  sq_collectgarbage(v);
  EXPECT_TRUE(ClassType<Node>::getClassData(v)->instances->empty()) << "the entry went with the instance";
  ClassType<Node>::PushNativeInstance(v, &sample_nodes[0]);
  EXPECT_EQ(ClassType<Node>::getClassData(v)->instances->size(), 1u) << "a new instance";
  EXPECT_EQ(ClassType<Node>::GetInstance(v, -1), &sample_nodes[0]);
  sq_settop(v, top);

  // A null pointer becomes a script null rather than an instance without an object.
  ClassType<Node>::PushNativeInstance(v, nullptr);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, top);
}

TEST_F(SqbindClasses, ManagedInstancesAreFoundAgainByTheirPointer)
{
  // c keeps the instance alive for the rest of the test, and with it the native object that the
  // raw pointer below refers to.
  const SQObjectPtr c = evalSource("return Counter(3)");
  ASSERT_EQ(sq_type(c), OT_INSTANCE);
  Counter *native = static_cast<Counter *>(_instance(c)->_userpointer);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->value, 3);
  const SQInteger top = sq_gettop(v);
  // Pushing the pointer gives back the instance that already owns the object. A second wrapper
  // would break the identity check below.
  ClassType<Counter>::PushNativeInstance(v, native);
  EXPECT_EQ(_instance(detail::stack_object(v, -1)), _instance(c));
  sq_settop(v, top);
}

TEST_F(SqbindClasses, ValuesOfClassesTheVmDoesNotKnowAreNotPushed)
{
  struct Unbound
  {};
  Unbound u;
  const SQInteger top = sq_gettop(v);
  ClassType<Unbound>::PushNativeInstance(v, &u);
  ClassType<Unbound>::PushInstanceCopy(v, u);
  // Without a class record neither call pushes anything, not even null, so a direct caller has to
  // allow for an unchanged stack.
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"Class/typename was not bound", "Class/typename was not bound"}));

  // The glue pushes exactly one value all the same: a native returning such a pointer gives null.
  table().Func("unbound", [&u]() { return &u; });
  EXPECT_EQ(run("return unbound()"), "null");
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"Class/typename was not bound"});
}

TEST_F(SqbindClasses, NativeFieldsNeedInlineStorage)
{
  struct Plain
  {
    float f;
  };
  Class<Plain> plain(v, "Plain");
  // UseInlineUserdata was not called on this class, so the field is refused and reported by name.
  plain.NativeVar("f", &Plain::f);
  EXPECT_EQ(takeAsserts(),
    std::vector<std::string>{"NativeVar('f') failed: call UseInlineUserdata() before registering native fields"});
}

TEST_F(SqbindClasses, HandWrittenGlueReadsInstancesWithScriptErrors)
{
  const SQInteger top = sq_gettop(v);
  // Vec and Counter are both bound but unrelated, so the read gives null and raises an error
  // naming both classes.
  sq_pushobj(v, evalSource("return Vec(1, 2)"));
  EXPECT_EQ(ClassType<Counter>::GetInstance(v, -1), nullptr);
  EXPECT_EQ(takeLastError(), "wrong type (Counter expected, got Vec)");
  sq_pushnull(v);
  // The third argument lets null through: the result is the same null pointer as below, but no
  // error is raised.
  EXPECT_EQ(ClassType<Counter>::GetInstance(v, -1, true), nullptr);
  EXPECT_EQ(takeLastError(), "");
  EXPECT_EQ(ClassType<Counter>::GetInstance(v, -1), nullptr);
  EXPECT_EQ(takeLastError(), "wrong type (Counter expected, got null)");
  sq_settop(v, top);

  // D's constructor does not call Counter's, so the instance has the right class but no native
  // object. The error says so instead of naming a type.
  sq_pushobj(v, evalSource("class D (Counter) { constructor() {} }\nreturn D()"));
  EXPECT_EQ(ClassType<Counter>::GetInstance(v, -1), nullptr);
  EXPECT_EQ(takeLastError(), std::string("wrong type (Counter expected, ") + detail::unconstructed_text + ")");
  sq_settop(v, top);

  // A derived instance read as its base goes through the cast.
  sq_pushobj(v, evalSource("local s = Special()\ns.add(6)\nreturn s"));
  // Special starts with value 0, so add(6) leaves 6 to be read through the base pointer. Casting
  // that pointer back must give the address that a direct read as Special gives.
  Counter *asBase = ClassType<Counter>::GetInstance(v, -1);
  ASSERT_NE(asBase, nullptr);
  EXPECT_EQ(asBase->value, 6);
  EXPECT_EQ(static_cast<Special *>(asBase), ClassType<Special>::GetInstance(v, -1));
  sq_settop(v, top);
}

TEST_F(SqbindClasses, CallbacksThatFailAreReportedAndTheStackRestored)
{
  // The slot is called cb and the function onTick; the report below uses the function's own name.
  // Counter::fail throws a C++ exception, which has to arrive as a failed script call.
  Object holder = object("return {\n"
                                                               "  cb = function onTick(c) { return c.fail(1) }\n"
                                                               "}");
  Function cb(holder, "cb");
  // The instance made for the call refers to this local object, which outlives both calls.
  Counter native(4);
  const SQInteger top = sq_gettop(v);
  PrintRecord::clear();
  cb.Execute(&native);
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(PrintRecord::errors, std::vector<std::string>{"Failed to call sravodiz function onTick\n"});
  // The failure shows as an empty optional, and the stack is level again as it was after Execute.
  EXPECT_FALSE(cb.Eval<int>(&native).has_value());
  EXPECT_EQ(sq_gettop(v), top);
}

// Two VMs of their own: the class gets a record in each, and closing one leaves the other's intact.
TEST(SqbindTwoVms, EachVmHasItsOwnRecordAndFreesOnlyItsOwn)
{
  AssertCapture asserts;
  const int live = Live::count;
  HSRAVODIZVM a = sq_open(256), b = sq_open(256);
  {
    // The handles pin values in their VMs, so the block destroys them before either VM is closed.
    Table ta(a), tb(b);
    bind_samples(ta);
    bind_samples(tb);
  }
  ClassData<Counter> *ca = ClassType<Counter>::getClassData(a);
  ClassData<Counter> *cb = ClassType<Counter>::getClassData(b);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(ca, cb);

  // A managed instance kept by b's root table.
  sq_pushroottable(b);
  sq_pushstring(b, "kept", -1);
  sq_pushobj(b, cb->classObj);
  sq_pushroottable(b);
  sq_pushinteger(b, 8);
  // The stack holds the root table, the key, the class, the root table as `this`, and 8. The two
  // parameters are `this` and 8; the call takes them off and leaves the class below the new
  // instance.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(b, 2, SQTrue, SQTrue)));
  // Removes the class, so that key and value lie next to each other above the root table, as
  // sq_newslot needs at -3.
  sq_remove(b, -2);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(b, -3, SQFalse)));
  sq_poptop(b);
  EXPECT_EQ(Live::count, live + 1);

  // Only a's record may go here: b's record must keep its address and its one instance.
  sq_close(a);
  EXPECT_EQ(ClassType<Counter>::getClassData(b), cb);
  EXPECT_EQ(cb->instances->size(), 1u);
  const SQInteger top = sq_gettop(b);
  sq_pushroottable(b);
  sq_pushstring(b, "kept", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(b, -2)));
  EXPECT_EQ(ClassType<Counter>::GetInstance(b, -1)->value, 8);
  sq_settop(b, top);
  // Closing b destroys the kept Counter, which brings the live count back to where it started.
  sq_close(b);
  EXPECT_EQ(Live::count, live);
  EXPECT_TRUE(asserts.conditions().empty());
}
