// Handles of script values: pins, slot reads, bindings, iteration and calls, each leaving the VM stack as
// it found it.
#include "sqbind_fixture.h"
#include <sqtable.h>

using namespace Sqbind;

namespace
{
// Returning 1 tells the VM that the value on top of the stack is the result.
SQInteger answer(HSRAVODIZVM vm)
{
  sq_pushinteger(vm, 42);
  return 1;
}

// Returns its free variables joined: "a|b".
SQInteger join_freevars(HSRAVODIZVM vm)
{
  // The free variables lie on top of the stack, above the arguments. Bound as {a, b} they arrive
  // reversed: -2 reads "b" and -1 reads "a", which is why the test expects "b|a". The empty
  // defaults stay if a read fails.
  const char *a = "", *b = "";
  sq_getstring(vm, -2, &a);
  sq_getstring(vm, -1, &b);
  sq_pushstring(vm, (std::string(a) + "|" + b).c_str(), -1);
  return 1;
}

SQInteger twice(HSRAVODIZVM vm)
{
  SQInteger i = 0;
  // Index 1 is `this`, so the first argument is at 2. Other types are refused before the call by
  // the declaration string it is bound with.
  sq_getinteger(vm, 2, &i);
  sq_pushinteger(vm, i * 2);
  return 1;
}

// A value other than 0 or 1, so that a bound enumerator can be told from a default or a bool.
enum class Color
{
  Red = 3,
};
} // namespace

// Does not bind the samples: each test puts what it needs into the table itself.
class SqbindHandles : public SqbindFixture
{};

TEST_F(SqbindHandles, PinsFollowCopiesAssignmentsMovesAndReleases)
{
  // The pin table has one slot for each distinct value. Further handles to the same value raise
  // its reference count, not this number.
  const SQUnsignedInteger start = pins();
  {
    Table t(v);
    EXPECT_EQ(pins(), start + 1);
    // A raw copy that takes no pin; it is used only to ask for the table's count.
    HSQOBJECT o = t.GetObject();
    EXPECT_EQ(sq_getrefcount(v, &o), 1u);
    Object copy = t;
    EXPECT_EQ(sq_getrefcount(v, &o), 2u);
    Object &same = copy;
    copy = same; // self-assignment changes nothing
    EXPECT_EQ(sq_getrefcount(v, &o), 2u);
    // A move hands over the pin, so the count stays at 2 and the source becomes null.
    Object moved = std::move(copy);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(sq_getrefcount(v, &o), 2u);
    Array a(v, 3);
    moved = a; // the table's pin goes, the array's comes
    EXPECT_EQ(sq_getrefcount(v, &o), 1u);
    // The comma expression pushes the array first and then gives -1 as the index to measure.
    EXPECT_EQ(sq_getsize(v, (sq_pushobj(v, a.GetObject()), -1)), 3);
    sq_poptop(v);
    t.Release();
    EXPECT_TRUE(t.IsNull());
    EXPECT_EQ(t.GetVM(), v) << "a released handle is a null handle of its VM";
    t.Release();
  }
  EXPECT_EQ(pins(), start);

  // Plain values take no pin; releasing them, once or twice, touches nothing.
  const SQInteger top = sq_gettop(v);
  sq_pushinteger(v, 5);
  // The handle is made while the value is still on the stack; the pop comes after.
  Object i(detail::stack_object(v, -1), v);
  sq_poptop(v);
  EXPECT_EQ(pins(), start);
  i.Release();
  i.Release();
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(pins(), start);
  EXPECT_EQ(sq_gettop(v), top);

  Object none(v);
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.GetType(), OT_NULL);
  EXPECT_EQ(none.GetVM(), v);
}

TEST_F(SqbindHandles, TablesOfTheVmAndNewContainers)
{
  const SQInteger top = sq_gettop(v);
  RootTable root(v);
  // Compares the tables themselves, so a copy with equal contents would fail.
  EXPECT_EQ(_table(root.GetObject()), _table(v->_roottable));
  ConstTable consts(v);
  EXPECT_EQ(_table(consts.GetObject()), _table(ss->_consts));
  Table t(v);
  EXPECT_EQ(t.GetType(), OT_TABLE);
  EXPECT_EQ(sq_gettop(v), top);

  // Without a VM each constructor reports once and leaves a null handle.
  Table none(nullptr);
  Array noArray(nullptr, 2);
  EXPECT_TRUE(none.IsNull() && noArray.IsNull());
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"v", "v"}));
}

TEST_F(SqbindHandles, SlotReadsGiveNullForWhatIsMissingAndLeaveTheStack)
{
  Table t(v);
  // The length 1 cuts "cd" to "c", so the second slot is named "c".
  t.BindValue("a", -1, 1).BindValue("cd", 1, 2);
  Table proto(v);
  proto.BindValue("inherited", -1, 3);
  sq_pushobj(v, t.GetObject());
  // The delegate has to be on top: sq_setdelegate takes it off and attaches it to the table at -2,
  // which leaves one value to pop.
  sq_pushobj(v, proto.GetObject());
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
  sq_poptop(v);

  const SQInteger top = sq_gettop(v);
  // With false the read follows delegates; with true it sees only the table's own slots.
  Object missing = t.GetSlotImpl<false>("zz");
  EXPECT_TRUE(missing.IsNull());
  EXPECT_EQ(missing.GetVM(), v);
  EXPECT_EQ(sq_gettop(v), top);

  EXPECT_EQ(t.GetSlotImpl<false>("cd", 1).GetVar<int>().value, 2) << "the name's length is honoured";
  EXPECT_EQ(t.GetSlot("c").GetVar<int>().value, 2);
  EXPECT_EQ(t.GetSlotImpl<false>("inherited").GetVar<int>().value, 3);
  EXPECT_TRUE(t.GetSlotImpl<true>("inherited").IsNull()) << "a raw read does not see the delegate";
  EXPECT_TRUE(t.GetSlot("inherited").IsNull()) << "GetSlot is the raw read";
  EXPECT_EQ(t.GetSlot("a").GetVar<int>().value, 1);
  EXPECT_EQ(sq_gettop(v), top);

  // A value without slots.
  sq_pushinteger(v, 7);
  Object seven(detail::stack_object(v, -1), v);
  sq_poptop(v);
  EXPECT_TRUE(seven.GetSlotImpl<false>("a").IsNull());
  // The cast selects the integer-key overload; a bare 0 could also be taken as a null name
  // pointer.
  EXPECT_TRUE(seven.GetSlotImpl<false>(SQInteger(0)).IsNull());
  EXPECT_EQ(sq_gettop(v), top);

  // Integer keys and key handles.
  Object arr = object("return [5, 6]");
  EXPECT_EQ(arr.GetSlotImpl<false>(SQInteger(1)).GetVar<int>().value, 6);
  EXPECT_TRUE(arr.GetSlotImpl<false>(SQInteger(9)).IsNull());
  // The handle holds the string, so the key is still usable after the pop.
  Var<Object> key(v, (sq_pushstring(v, "a", -1), -1));
  sq_poptop(v);
  EXPECT_EQ(t.GetSlotImpl<true>(key.value).GetVar<int>().value, 1);
  EXPECT_TRUE(t.RawHasKey(key.value));
  Var<Object> other(v, (sq_pushstring(v, "inherited", -1), -1));
  sq_poptop(v);
  EXPECT_FALSE(t.RawHasKey(other.value));
  EXPECT_EQ(t.GetSlotImpl<false>(other.value).GetVar<int>().value, 3);
  EXPECT_TRUE(t.GetSlotImpl<true>(other.value).IsNull());
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, GetVarConvertsTheHeldValue)
{
  const SQInteger top = sq_gettop(v);
  Table t(v);
  t.BindValue("f", -1, 2.5f).BindValue("s", -1, "text");
  // A float read as an int loses its fraction: 2.5 gives 2.
  EXPECT_EQ(t.GetSlot("f").GetVar<int>().value, 2);
  EXPECT_FLOAT_EQ(t.GetSlot("f").GetVar<float>().value, 2.5f);
  // The converted string is held by the temporary Var, so the pointer is good only until the end
  // of this statement.
  EXPECT_STREQ(t.GetSlot("f").GetVar<const char *>().value, "2.5");
  EXPECT_EQ(t.GetSlot("s").GetVar<std::string>().value, "text");
  EXPECT_TRUE(t.GetSlot("s").GetVar<bool>().value);
  // A missing slot reads as null, and null counts as false.
  EXPECT_FALSE(t.GetSlot("none").GetVar<bool>().value);

  // The text reader honours _tostring, and keeps its string alive after the handle went.
  Object inst = object("class P { function _tostring() { return \"p!\" } }\n"
                                                               "return P()");
  Var<const char *> text = inst.GetVar<const char *>();
  // Once the instance is released and garbage is collected, only the Var itself can still hold the
  // text.
  inst.Release();
  sq_collectgarbage(v);
  EXPECT_STREQ(text.value, "p!");
  EXPECT_EQ(text.size, 2);

  // A reader that meets a type it cannot read raises the wrong-type error on the VM and gives zero; no check of
  // the engine fails (the fixture fails the test on any).
  EXPECT_EQ(t.GetSlot("s").GetVar<int>().value, 0);
  // takeLastError also clears the error, so the float read below is judged on its own message.
  EXPECT_EQ(takeLastError(), "wrong type (integer expected, got string)");
  EXPECT_EQ(t.GetSlot("s").GetVar<float>().value, 0.0f);
  EXPECT_EQ(takeLastError(), "wrong type (float expected, got string)");
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, BindValuePushesEachKind)
{
  const SQInteger top = sq_gettop(v);
  Table inner(v);
  Array arr(v, 2);
  Var<Object> held(v, (sq_pushstring(v, "held", -1), -1));
  sq_poptop(v);
  Table t = table();
  // Each kind has a value that would show a wrong conversion: a null char pointer must give null
  // and not "", the std::string keeps its embedded zero through its length of 3, and the uint8_t
  // must arrive as 200 and not as a negative number.
  t.BindValue("s", -1, "str")
    .BindValue("nul", -1, static_cast<const char *>(nullptr))
    .BindValue("std", -1, std::string("a\0b", 3))
    .BindValue("i", -1, 7)
    .BindValue("u", -1, uint8_t(200))
    .BindValue("e", -1, Color::Red)
    .BindValue("f", -1, 0.5f)
    .BindValue("b", -1, true)
    .BindValue("t", -1, inner)
    .BindValue("a", -1, arr)
    .BindValue("o", -1, held);
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(run("return [s, nul, std, i, u, e, f, b, typeof t, a.len(), o]"),
    "[\"str\", null, \"a\\x00b\", 7, 200, 3, 0.5f, true, \"table\", 2, \"held\"]");

  // A static member of a class.
  Object cls = object("return class {}");
  cls.BindValue("k", -1, 9, true);
  t.BindValue("K", -1, cls);
  EXPECT_EQ(run("return K.k"), "9");
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, NativeFunctionsBindWithTheirChecksNamesAndFreeVariables)
{
  const SQInteger top = sq_gettop(v);
  Table t = table();
  // The parameter count includes `this`, so 1 means no arguments. That is why answer(1) is
  // reported as 2 passed, 1 required.
  t.SravodizFunc("answer", &answer, 1, nullptr, "the answer");
  Var<Object> fa(v, (sq_pushstring(v, "a", -1), -1));
  Var<Object> fb(v, (sq_pushstring(v, "b", -1), -1));
  // Both strings are held by their Vars before they leave the stack.
  sq_pop(v, 2);
  const Object freevars[2] = {fa.value, fb.value};
  t.SravodizFunc("joined", &join_freevars, 1, ".", nullptr, 2, freevars);
  t.SravodizFuncDeclString(&twice, "twice(i: int): int", "doubles");
  EXPECT_EQ(sq_gettop(v), top);

  EXPECT_EQ(run("return [answer(), joined(), twice(4)]"), "[42, \"b|a\", 8]");
  EXPECT_EQ(run("return answer(1)"), "error: wrong number of parameters passed to native closure 'answer' (2 passed, 1 "
                                     "required)");
  // Here the numbering leaves out `this`: parameter 1 is i.
  EXPECT_EQ(run("return twice(\"x\")"),
    "error: parameter 1 of 'twice' has an invalid type 'string' ; expected: 'integer'");

  // BindFunc with 0 sets no count check: the generated glue refuses a wrong count itself.
  t.BindFunc("loose", +[](int a, int b) { return a - b; }, &SqThunkGen<int (*)(int, int)>::Func, 0);
  t.BindFunc("exact", +[](int a, int b) { return a - b; }, &SqThunkGen<int (*)(int, int)>::Func, 3);
  SQInteger nparams = -1, nfree = -1;
  sq_pushobj(v, t.GetSlot("loose").GetObject());
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &nparams, &nfree)));
  EXPECT_EQ(nparams, 0);
  // The callable travels with the closure as its single free variable.
  EXPECT_EQ(nfree, 1) << "the callable's user data";
  sq_pushobj(v, t.GetSlot("exact").GetObject());
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &nparams, &nfree)));
  // `this` and two ints make 3.
  EXPECT_EQ(nparams, 3);
  sq_pop(v, 2);
  EXPECT_EQ(run("return [loose(5, 2), exact(5, 2)]"), "[3, 3]");
  // The glue's own refusal has the same wording as the VM's check on "exact", so a script cannot
  // tell them apart.
  EXPECT_EQ(run("return loose(5)"),
    "error: wrong number of parameters passed to native closure 'loose' (2 passed, 3 required)");
  EXPECT_EQ(run("return loose(5, 2, 1)"),
    "error: wrong number of parameters passed to native closure 'loose' (4 passed, 3 required)");
  EXPECT_EQ(run("return exact(5, 2, 1)"),
    "error: wrong number of parameters passed to native closure 'exact' (4 passed, 3 required)");
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, IterationVisitsEverySlotAndLeavesTheStack)
{
  const SQInteger top = sq_gettop(v);
  Table empty(v);
  Object::iterator it;
  // An empty table ends at the first step and leaves nothing on the stack.
  EXPECT_FALSE(empty.Next(it));
  EXPECT_EQ(sq_gettop(v), top);

  Object t = object("return {a = 1, b = 2, c = 3}");
  const SQUnsignedInteger start = pins();
  {
    int sum = 0;
    std::string keys;
    Object::iterator i;
    while (t.Next(i))
    {
      keys += i.getKey().GetVar<const char *>().value;
      sum += i.getValue().GetVar<int>().value;
      // Checked inside the loop as well: the position is kept in the iterator, not on the VM
      // stack, so the body may push and pop freely.
      EXPECT_EQ(sq_gettop(v), top);
    }
    // A table has no promised slot order, so the keys are sorted before they are compared.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, "abc");
    EXPECT_EQ(sum, 6);
  }
  // The iterator pins its current key and value; its block has ended, so the count must be back.
  EXPECT_EQ(pins(), start);

  Object arr = object("return [\"x\", \"y\"]");
  std::string items;
  // For an array the keys are the indexes, which gives "0x" and then "1y".
  for (Object::iterator i; arr.Next(i);)
    items += std::to_string(i.getKey().GetVar<int>().value) + i.getValue().GetVar<std::string>().value;
  EXPECT_EQ(items, "0x1y");
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, FunctionsCallWithTheirThisAndReportFailures)
{
  const SQInteger top = sq_gettop(v);
  Object holder = object("return {\n"
                                                               "  start = 10\n"
                                                               "  plus = function plus(x) { return this.start + x }\n"
                                                               "  fails = function fails() { throw \"bad\" }\n"
                                                               "  num = 5\n"
                                                               "  cls = class { v = 3 }\n"
                                                               "}");

  // The handle remembers holder as `this`, so plus can read start: 10 + 5 gives 15, and 10 + 0.5
  // read as text gives "10.5".
  Function plus(holder, "plus");
  EXPECT_EQ(plus.Eval<int>(5), std::optional<int>(15));
  EXPECT_EQ(plus.Eval<std::string>(0.5f), std::optional<std::string>("10.5"));
  // With no result type given, Eval returns a handle instead of a converted value.
  const std::optional<Object> asHandle = plus.Eval(1);
  ASSERT_TRUE(asHandle.has_value());
  EXPECT_EQ(asHandle->GetVar<int>().value, 11) << "the result as a handle";
  plus.Execute(1);
  EXPECT_EQ(sq_gettop(v), top);

  // A class is accepted: calling it makes an instance.
  Function cls(holder, "cls");
  std::optional<Object> inst = cls.Eval();
  ASSERT_TRUE(inst.has_value());
  EXPECT_EQ(inst->GetType(), OT_INSTANCE);
  EXPECT_EQ(inst->GetSlotImpl<false>("v").GetVar<int>().value, 3);

  // A failing call reaches the VM's error handling and then the error-print function.
  Function fails(holder, "fails");
  PrintRecord::clear();
  // Eval and Execute each make one failing call, so the same report appears twice.
  EXPECT_FALSE(fails.Eval<int>().has_value());
  fails.Execute();
  EXPECT_EQ(PrintRecord::errors,
    (std::vector<std::string>{"Failed to call sravodiz function fails\n", "Failed to call sravodiz function fails\n"}));
  EXPECT_EQ(sq_gettop(v), top);

  // A slot holding an integer is reported; the handle is still made (and its call fails).
  Function num(holder, "num");
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"function not found in slot"});
  EXPECT_EQ(num.GetVM(), v);
  EXPECT_FALSE(num.Eval().has_value());
  Function missing(holder, "nothing");
  EXPECT_TRUE(missing.IsNull());
  EXPECT_TRUE(takeAsserts().empty()) << "a missing slot is null, which is accepted";

  // After Release nothing is called.
  const SQUnsignedInteger before = pins();
  plus.Release();
  // Unlike a released Object, which keeps its VM, a released Function forgets it. Execute then
  // does nothing and Eval gives an empty optional, both without a report.
  EXPECT_EQ(plus.GetVM(), nullptr);
  EXPECT_LT(pins(), before);
  PrintRecord::clear();
  plus.Execute(1);
  EXPECT_FALSE(plus.Eval<int>(1).has_value());
  EXPECT_TRUE(PrintRecord::errors.empty());
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqbindHandles, HandlesOfAnotherVmAreRefused)
{
  // A VM opened on its own, so its values must not be mixed with those of v.
  HSRAVODIZVM other = sq_open(256);
  {
    // The block ends the life of the foreign handles, which still pin values in the other VM,
    // before that VM is closed.
    Table foreign(other);
    Var<Object> key(other, (sq_pushstring(other, "k", -1), -1));
    sq_poptop(other);
    Table t(v);
    t.BindValue("k", -1, 1);
    const SQInteger top = sq_gettop(v);
    // The table has a slot "k", but the key comes from the other VM, so the lookup is refused
    // instead of finding 1.
    EXPECT_TRUE(t.GetSlotImpl<true>(key.value).IsNull());
    EXPECT_FALSE(t.RawHasKey(key.value));
    t.BindValue("foreign", -1, foreign);
    EXPECT_EQ(sq_gettop(v), top);
    // One report each, in call order: the slot read, the key test and the bind.
    EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"key.IsNull() || key.GetVM() == vm",
                               "key.IsNull() || key.GetVM() == vm", "slot.IsNull() || slot.GetVM() == vm"}));
    EXPECT_TRUE(t.GetSlot("foreign").IsNull()) << "null is stored in its place";
  }
  sq_close(other);
}
