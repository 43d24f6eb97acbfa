// The base globals' registration, and what scripts cannot reach by themselves: function descriptions key by
// key, delegates, calls straight through the API, the compiler-error handler, argument arrays longer than
// the free stack, every metamethod name, and threads made by native code.
#include "baselib_fixture.h"
#include <sqapi.h>
#include <sqclass.h>
#include <sqfuncproto.h>

namespace
{
// Checks what registering the base library puts into a table or class, then calls the globals and
// the built-in methods from native code through the fixture's call helpers. Results come back as
// text, where a leading "!" marks an error. Where the text is not enough, the tests look into the
// VM's own structures: prototypes, closure fields, the class's metamethod slots or a thread's
// stack. This list and the count of 16 used below belong together and must change together.
const char *const kBaseGlobals[] = {"getroottable", "getconsttable", "assert", "print", "println", "error", "errorln",
  "compilestring", "newthread", "suspend", "array", "type", "callee", "freeze", "deduplicate_object", "getobjflags"};

// File-wide because the handler is a plain function with no place for a test's own data; a test
// that uses it sets it to zero first.
int g_compileErrors = 0;
void count_compile_error(HSRAVODIZVM, tagSQMessageSeverity, const char *, const char *, SQInteger, SQInteger,
  const char *)
{
  g_compileErrors++;
}

class VmBaseGlobals : public VmBaseFixture
{
protected:
  // Reads raw, so a delegate can't answer in place of the table or class itself. A missing key
  // records a failure and returns null, and the test goes on.
  SQObjectPtr get(const SQObjectPtr &self, const char *key)
  {
    SQObjectPtr out;
    EXPECT_TRUE(v->Get(self, str(key), out, GET_RAW)) << key;
    return out;
  }
  // The keys a description holds, checked in the order they are listed; each value rendered.
  void expectDescription(const SQObjectPtr &info, const std::vector<std::pair<const char *, std::string>> &expect)
  {
    // A fatal check in a helper leaves the helper, not the test that called it.
    ASSERT_EQ(sq_type(info), OT_TABLE);
    // With the count equal and each listed key found below, a description can't hold an unlisted
    // key unnoticed.
    EXPECT_EQ(_table(info)->CountUsed(), SQInteger(expect.size()));
    for (const auto &[key, val] : expect)
    {
      SQObjectPtr got;
      EXPECT_TRUE(_table(info)->Get(str(key), got)) << key;
      EXPECT_EQ(render(got), val) << key;
    }
  }
};

TEST_F(VmBaseGlobals, RootVmStartsWithTheGlobalsAndTheFlagConstant)
{
  SQTable *root = _table(v->_roottable);
  // Together with the loop over the 16 names this shows that the root table holds nothing else.
  EXPECT_EQ(root->CountUsed(), 16);
  for (const char *name : kBaseGlobals)
  {
    SQObjectPtr f;
    ASSERT_TRUE(root->Get(str(name), f)) << name;
    ASSERT_EQ(sq_type(f), OT_NATIVECLOSURE) << name;
    EXPECT_EQ(std::string(_stringval(_nativeclosure(f)->_name)), name);
    // "type" is the one global marked pure; the others must not be.
    EXPECT_EQ(_nativeclosure(f)->_purefunction != 0, strcmp(name, "type") == 0) << name;
    // The declaration is recorded for the description of the function.
    SQObjectPtr decl;
    // Declarations are filed under a key made from the native function's address, not under its
    // name.
    EXPECT_TRUE(_table(ss->_doc_objects)->Get(SQObjectPtr(sq_api_native_decl_key(_nativeclosure(f)->_function)), decl));
  }
  SQObjectPtr flag;
  ASSERT_TRUE(_table(ss->_consts)->Get(str("SQOBJ_FLAG_IMMUTABLE"), flag));
  EXPECT_EQ(render(flag), "1");

  // A thread shares the root table and registers nothing again.
  HSRAVODIZVM t = sq_newthread(v, 32);
  // Compared by address: an equal copy of the table would not do.
  EXPECT_EQ(_table(t->_roottable), root);
  EXPECT_EQ(root->CountUsed(), 16);
  sq_poptop(v);
}

TEST_F(VmBaseGlobals, RegistrationFillsTheTableOrClassAtTheTop)
{
  sq_newtable(v);
  const SQInteger top = sq_gettop(v);
  // Registration works on whatever is at the top of the stack and leaves it there, so the caller
  // pops it.
  EXPECT_EQ(sq_registerbaselib(v), 0);
  EXPECT_EQ(sq_gettop(v), top) << "the table stays";
  const SQObjectPtr t = v->Top();
  EXPECT_EQ(_table(t)->CountUsed(), 16);
  // Every registration makes new closures.
  EXPECT_NE(_rawval(get(t, "print")), _rawval(get(v->_roottable, "print")));

  sq_newclass(v, SQFalse);
  EXPECT_EQ(sq_registerbaselib(v), 0);
  const SQObjectPtr c = v->Top();
  EXPECT_EQ(sq_type(get(c, "getobjflags")), OT_NATIVECLOSURE);
  // Drops the table and the class together; t and c hold references of their own.
  sq_settop(v, 0);

  // The arguments are checked by the declarations before any global runs.
  const SQObjectPtr array = get(v->_roottable, "array");
  // Just the start of the message is compared, enough to show that the parameter check refused the
  // call.
  EXPECT_EQ(outcome(call_value(v, array, {S("x")})).substr(0, 14), "!parameter 1 o");
  EXPECT_EQ(outcome(call_value(v, array, {})).substr(0, 28), "!wrong number of parameters ");
}

TEST_F(VmBaseGlobals, DescriptionsOfFunctionsKeyByKey)
{
  const SQObjectPtr defaults = script("return function named(a, b = 5) {\n  return a\n}");
  const SQFunctionProto *p = _closure(defaults)->_function;
  // The expected masks are read from the prototype, so the test follows the compiler's choice.
  // There are three: one for the hidden "this" and one each for a and b.
  std::string masks = "[";
  for (int i = 0; i < 3; i++)
    masks += (i ? ", " : "") + std::to_string(p->_param_type_masks[i]);
  masks += "]";
  // "this" counts as a parameter, so required_params is 2: "this" and a. b has a default and is
  // listed in defparams by its value, 5.
  expectDescription(call(defaults, "getfuncinfos").value,
    {{"native", "false"}, {"pure", p->_purefunction ? "true" : "false"}, {"nodiscard", "false"},
      {"fastcall", "false"}, {"name", "\"named\""}, {"freevars", "0"}, {"src", "\"base.nut\""}, {"line", "1"},
      {"parameters", "[\"this\", \"a\", \"b\"]"}, {"defparams", "[5]"}, {"required_params", "2"}, {"varargs", "false"},
      {"typecheck", masks}, {"return_type_mask", std::to_string(p->_result_type_mask)}, {"varargs_type_mask", "0"},
      {"doc", "null"}});
  const SQObjectPtr varargs = script("return function(a, ...) { return a }");
  const SQObjectPtr vi = call(varargs, "getfuncinfos").value;
  EXPECT_EQ(render(get(vi, "parameters")), "[\"this\", \"a\"]");
  EXPECT_EQ(render(get(vi, "varargs")), "true");
  EXPECT_EQ(render(get(vi, "varargs_type_mask")), "-1");
  // The variable part adds nothing to the required count, which stays at "this" and a.
  EXPECT_EQ(render(get(vi, "required_params")), "2");

  // A native from a declaration with a default value, a docstring and varargs.
  sq_newtable(v);
  SQFUNCTION f = [](HSRAVODIZVM) -> SQInteger { return 0; };
  // The declaration text supplies name, purity, types and defaults. paramscheck becomes -2, a
  // minimum of two: "this" and a. In the masks 2 stands for int, 16 for string and -1 for no
  // restriction. The default stays text, so defparams holds "7" as a string where a script
  // function gives the number.
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, f, 0, "pure decl(a: int, b = 7, ...: string): int", "says hi"),
    SQ_OK);
  const SQObjectPtr decl = get(v->Top(), "decl");
  sq_poptop(v);
  expectDescription(call(decl, "getfuncinfos").value,
    {{"native", "true"}, {"pure", "true"}, {"nodiscard", "false"}, {"fastcall", "false"}, {"name", "\"decl\""},
      {"freevars", "0"}, {"src", "null"}, {"line", "null"}, {"parameters", "[\"this\", \"a\", \"b\"]"},
      {"defparams", "[\"7\"]"}, {"required_params", "2"}, {"paramscheck", "-2"}, {"varargs", "true"},
      {"typecheck", "[-1, 2, -1]"}, {"return_type_mask", "2"}, {"varargs_type_mask", "16"},
      {"doc", "\"says hi\""}});

  // A native without a declaration: names made up to the required count.
  SQObjectPtr plain = native([](HSRAVODIZVM) -> SQInteger { return 0; }, 3, "plain");
  // With no declaration, names are made from the count alone: 3 gives "this", "arg1" and "arg2".
  // The empty typecheck means that no masks are stored.
  expectDescription(call(plain, "getfuncinfos").value,
    {{"native", "true"}, {"pure", "false"}, {"nodiscard", "false"}, {"fastcall", "false"}, {"name", "\"plain\""},
      {"freevars", "0"}, {"src", "null"}, {"line", "null"}, {"parameters", "[\"this\", \"arg1\", \"arg2\"]"},
      {"defparams", "[]"}, {"required_params", "3"}, {"paramscheck", "3"}, {"varargs", "false"},
      {"typecheck", "[]"}, {"return_type_mask", "-1"}, {"varargs_type_mask", "0"}, {"doc", "null"}});
  // A count of 0 turns the check off. The description then requires just "this" and reports
  // variable arguments of any type.
  _nativeclosure(plain)->_nparamscheck = 0;
  const SQObjectPtr unchecked = call(plain, "getfuncinfos").value;
  EXPECT_EQ(render(get(unchecked, "required_params")), "1");
  EXPECT_EQ(render(get(unchecked, "parameters")), "[\"this\"]");
  EXPECT_EQ(render(get(unchecked, "varargs")), "true");
  EXPECT_EQ(render(get(unchecked, "varargs_type_mask")), "-1");
}

TEST_F(VmBaseGlobals, DescriptionsOfClassesAndCallables)
{
  const SQObjectPtr withCtor = script("return class { constructor(x, y) {} }");
  // A class is described by its constructor; without one, as in the next check, the answer is
  // null.
  EXPECT_EQ(render(get(call(withCtor, "getfuncinfos").value, "parameters")), "[\"this\", \"x\", \"y\"]");
  EXPECT_EQ(run(script("return class {}"), "getfuncinfos"), "null");

  // A table whose delegate has _call, an instance whose class has one, and values without.
  const SQObjectPtr callable = script("return function(self, q) { return q }");
  const SQObjectPtr t = T({}), plain = T({});
  sq_pushobj(v, t);
  sq_pushobj(v, T({{str("_call"), callable}}));
  // The call takes the delegate off the stack and leaves the table, which the next line pops.
  ASSERT_EQ(sq_setdelegate(v, -2), SQ_OK);
  sq_poptop(v);
  // The hidden "this" comes first and the function's declared "self" after it, so both are listed.
  EXPECT_EQ(render(get(call(t, "getfuncinfos").value, "parameters")), "[\"this\", \"self\", \"q\"]");
  EXPECT_EQ(run(plain, "getfuncinfos"), "null");
  const SQObjectPtr inst = script("class C { function _call(self, z) { return z } }\nreturn C()");
  EXPECT_EQ(render(get(call(inst, "getfuncinfos").value, "parameters")), "[\"this\", \"self\", \"z\"]");
  EXPECT_EQ(run(script("class D {}\nreturn D()"), "getfuncinfos"), "null");
  sq_newuserdata(v, 4);
  const SQObjectPtr ud = v->Top();
  sq_poptop(v);
  // This userdata was given no delegate, so there is no _call to describe.
  EXPECT_EQ(run(ud, "getfuncinfos"), "null");

  // rawget ignores the delegate that ordinary indexing uses.
  sq_pushobj(v, t);
  sq_pushobj(v, T({{str("k"), I(1)}}));
  // Replaces the delegate that held _call; from here on t answers for "k" through it.
  ASSERT_EQ(sq_setdelegate(v, -2), SQ_OK);
  sq_poptop(v);
  SQObjectPtr viaDelegate;
  EXPECT_TRUE(v->Get(t, str("k"), viaDelegate, 0));
  EXPECT_EQ(render(viaDelegate), "1");
  EXPECT_EQ(run(t, "rawget", {str("k")}), "!the index doesn't exist");
  EXPECT_EQ(run(t, "rawin", {str("k")}), "false");
}

TEST_F(VmBaseGlobals, CalleeNeedsACallingFrame)
{
  // Called straight from native code there is no script function beneath it to return.
  EXPECT_EQ(outcome(call_value(v, get(v->_roottable, "callee"))), "!no closure in the calls stack");
}

TEST_F(VmBaseGlobals, CompilestringReportsTheCompilersErrorWithoutTheHandler)
{
  g_compileErrors = 0;
  // The handler is installed to prove that it isn't called: the error must come back as the call's
  // own failure, with the counter still at 0.
  sq_setcompilererrorhandler(v, count_compile_error);
  const SQObjectPtr cs = get(v->_roottable, "compilestring");
  const MethodResult bad = call_value(v, cs, {S("return (")});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_EQ(g_compileErrors, 0);
  // The source's length bounds the text, not a zero byte.
  const MethodResult ok = call_value(v, cs, {S("return 4\0garbage(", 8)});
  // The eight bytes passed are exactly "return 4"; what follows them in the literal would not
  // compile.
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(render(call_value(v, ok.value).value), "4");
  // The caller's table gains the globals it lacked and keeps its own.
  const SQObjectPtr mine = native([](HSRAVODIZVM) -> SQInteger { return 0; }, 0, "mine");
  const SQObjectPtr bindings = T({{str("print"), mine}});
  ASSERT_TRUE(call_value(v, cs, {S("return print"), S("b.nut"), bindings}).ok);
  // One entry was there before and 15 were added; the existing "print" is not replaced.
  EXPECT_EQ(_table(bindings)->CountUsed(), 16);
  EXPECT_EQ(_rawval(get(bindings, "print")), _rawval(mine));
  // Takes the counting handler off the VM again once the compile checks are done.
  sq_setcompilererrorhandler(v, nullptr);
}

TEST_F(VmBaseGlobals, ArgumentArraysLongerThanTheFreeStack)
{
  const SQObjectPtr count = script("return function(...) { return vargv.len() }");
  SQObjectPtr big(SQArray::Create(ss, 0));
  // The first element becomes "this", so 3000 elements leave 2999 arguments; the one-element array
  // below leaves 0.
  _array(big)->_values.resize(3000, SQObjectPtr(SQInteger(1)));
  EXPECT_EQ(run(count, "acall", {big}), "2999");
  EXPECT_EQ(run(count, "pacall", {big}), "2999");
  EXPECT_EQ(run(count, "pacall", {A({N()})}), "0");
}

TEST_F(VmBaseGlobals, EveryMetamethodNameAndNoOther)
{
  // Each function returns its own name, so a name mapped to the wrong metamethod slot would show
  // up in the result.
  const char *names[] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof", "_nexti",
    "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};
  std::string src = "return class {\n";
  for (const char *n : names)
    src += std::string("  function ") + n + "(...) { return \"" + n + "\" }\n";
  src += "}";
  const SQObjectPtr full = script(src.c_str()), empty = script("return class {}");
  // An instance reads its class's slots (a class of its own: the full one's _get would answer for it).
  const SQObjectPtr inst = script("class C { function _add(o) { return 1 } }\nreturn C()");
  const SQObjectPtr add = call(inst, "getmetamethod", {str("_add")}).value;
  // The very closure in the class's slot is returned, not a copy.
  EXPECT_EQ(_rawval(add), _rawval(_instance(inst)->_class->_metamethods[MT_ADD]));
  EXPECT_EQ(sq_type(add), OT_CLOSURE);
  // A known name that the class doesn't define gives null, while an unknown name is an error; the
  // two must stay distinct.
  EXPECT_EQ(run(inst, "getmetamethod", {str("_sub")}), "null");
  EXPECT_EQ(run(inst, "getmetamethod", {str("sub")}), "!Unknown metamethod");
  for (const char *n : names)
  {
    const MethodResult fromClass = call(full, "getmetamethod", {str(n)});
    ASSERT_TRUE(fromClass.ok) << n << ": " << fromClass.error;
    ASSERT_EQ(sq_type(fromClass.value), OT_CLOSURE) << n;
    // The class is passed as "this" and no arguments follow, which the functions accept because
    // they are declared with "...".
    EXPECT_EQ(render(call_value(v, fromClass.value, {}, full).value), std::string("\"") + n + "\"");
    EXPECT_EQ(run(empty, "getmetamethod", {str(n)}), "null") << n;
  }
  for (const char *bad : {"add", "constructor", "_ADD", ""})
    EXPECT_EQ(run(full, "getmetamethod", {str(bad)}), "!Unknown metamethod") << bad;
}

TEST_F(VmBaseGlobals, LockAndNewmember)
{
  // The class behind the integer methods is already locked when the test begins, so locking it
  // again must return the same class and give it no new type id.
  const SQObjectPtr integer = ss->_integer_default_type_methods;
  const SQUnsignedInteger id = _class(integer)->_lockedTypeId;
  EXPECT_EQ(_rawval(call(integer, "lock").value), _rawval(integer));
  EXPECT_EQ(_class(integer)->_lockedTypeId, id) << "a locked class is left as it is";

  const SQObjectPtr base = script("return class { a = 1 }");
  const SQObjectPtr derived = script("return class { b = 2 }");
  // The fourth argument chooses between static (true) and per-instance (false). The value is
  // readable from the class either way, so the second call is checked through the member index
  // instead.
  EXPECT_EQ(run(base, "newmember", {str("m"), I(3), N(), B(true)}), "<class>");
  EXPECT_EQ(render(get(base, "m")), "3");
  EXPECT_EQ(run(base, "newmember", {str("n"), I(4), N(), I(0)}), "<class>");
  SQObjectPtr idx;
  ASSERT_TRUE(_class(base)->_members->Get(str("n"), idx));
  EXPECT_TRUE(_isfield(idx)) << "a false fourth argument gives a non-static member";
  // True when the text does not begin with "!", that is, when locking reported no error.
  EXPECT_TRUE(run(base, "lock").rfind("!", 0) != 0);
  EXPECT_TRUE(_class(base)->IsLocked());
  // Once locked, the class takes no further members, though the same method worked above.
  const std::string refused = run(base, "newmember", {str("z"), I(1)});
  EXPECT_EQ(refused[0], '!') << refused;
  // Freezing belongs to the reference: the write is refused through the frozen one, although this
  // class was never locked.
  EXPECT_EQ(run(frozen(derived), "rawset", {str("q"), I(1)}), "!Cannot modify immutable object");
  EXPECT_EQ(run(frozen(T({})), "__update", {T({{str("a"), I(1)}})}), "!Cannot modify immutable object");
}

TEST_F(VmBaseGlobals, ThreadsMadeWithoutAFunctionRefuseACall)
{
  HSRAVODIZVM t = sq_newthread(v, 32);
  // This reference keeps the thread alive after the pop, so t can still be used at the end of the
  // test.
  const SQObjectPtr thread = v->Top();
  sq_poptop(v);
  EXPECT_EQ(run(thread, "call"), "!the thread has no function to call");
  EXPECT_EQ(run(thread, "getstatus"), "\"idle\"");
  EXPECT_EQ(run(thread, "wakeup"), "!cannot wakeup a idle thread");
  EXPECT_EQ(run(thread, "wakeupthrow", {S("e")}), "!cannot wakeup a idle thread");
  EXPECT_EQ(run(thread, "getstackinfos", {I(0)}), "null");
  // The refused calls must clean up after themselves, or later calls would find stray values
  // there.
  EXPECT_EQ(sq_gettop(t), 0) << "nothing was left on the thread";
}

TEST_F(VmBaseGlobals, AFinishedThreadRunsAgainFromItsFunction)
{
  // suspend arrives as an argument. Called with 5, the function suspends with 10; waking it with 6
  // makes r 6, and it returns 7.
  const SQObjectPtr fn = script("return function(a, suspend) { local r = suspend(a * 2)\n return r + 1 }");
  const SQObjectPtr thread = call_value(v, get(v->_roottable, "newthread"), {fn}).value;
  const SQObjectPtr suspend = get(v->_roottable, "suspend");
  EXPECT_EQ(run(thread, "call", {I(5), suspend}), "10");
  EXPECT_EQ(run(thread, "getstatus"), "\"suspended\"");
  EXPECT_EQ(run(thread, "wakeup", {I(6)}), "7");
  EXPECT_EQ(run(thread, "getstatus"), "\"idle\"");
  EXPECT_EQ(sq_gettop(_thread(thread)), 1) << "only the function is left";
  // A second run starts from the top with new arguments: 2 gives 4, not a continuation of the
  // first run.
  EXPECT_EQ(run(thread, "call", {I(2), suspend}), "4");
  // With false as the second argument the error thrown inside the thread is not passed on to the
  // caller, who gets null. The thread still ends idle with just its function on the stack, as
  // after a normal return.
  EXPECT_EQ(run(thread, "wakeupthrow", {S("stop"), B(false)}), "null");
  EXPECT_EQ(run(thread, "getstatus"), "\"idle\"");
  EXPECT_EQ(sq_gettop(_thread(thread)), 1);
}
} // namespace
