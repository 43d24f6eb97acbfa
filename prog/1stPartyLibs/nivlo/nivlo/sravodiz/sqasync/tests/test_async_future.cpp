// The Future class from scripts and from native code, the binding, and the combinators.
#include "async_fixture.h"
#include <sqapi.h>
#include <sqclass.h>
#include <sqtable.h>

namespace
{
class VmAsyncFuture : public VmAsyncFixture
{
};

struct ScriptCase
{
  const char *script;
  const char *expect; // the rendered result, or "!" and the error
};
} // namespace

TEST_F(VmAsyncFuture, MethodsFromScripts)
{
  // A Future settles once: after resolve(1), both resolve(2) and reject(3) are ignored without an
  // error and getValue still gives 1. That check comes before the self check, so resolve(f) throws
  // on a pending f but is ignored on one already resolved with 1. The Other rows put a Future
  // method on a foreign class, where it has to refuse 'this'. A subclass is accepted once the base
  // constructor has run, inherited or called through base; one with an empty constructor of its
  // own is refused like Other.
  const std::vector<ScriptCase> cases = {
    {"return Future().getState()", "\"pending\""},
    {"let f = Future()\nf.resolve(4)\nreturn [f.getState(), f.getValue()]", "[\"fulfilled\", 4]"},
    {"let f = Future()\nf.resolve()\nreturn f.getValue()", "null"},
    {"let f = Future()\nf.reject(\"e\")\nf.markHandled()\nreturn [f.getState(), f.getValue()]", "[\"faulted\", \"e\"]"},
    {"let f = Future()\nf.resolve(1)\nf.resolve(2)\nf.reject(3)\nreturn f.getValue()", "1"},
    {"let f = Future()\nf.reject(1)\nf.markHandled()\nf.resolve(2)\nreturn [f.getState(), f.getValue()]",
      "[\"faulted\", 1]"},
    {"let f = Future()\nreturn f.resolve(1)", "null"},
    {"let f = Future()\nreturn f.markHandled()", "null"},
    {"let f = Future()\nf.resolve(f)", "!cannot resolve a future with itself"},
    {"let f = Future()\nf.reject(f)", "!cannot reject a future with itself"},
    {"let f = Future()\nf.resolve(1)\nf.resolve(f)\nreturn f.getValue()", "1"},
    {"return Future().getValue()", "!Future.getValue: future is still pending"},
    {"let f = Future()\nf.constructor()", "!Future: constructor called more than once"},
    {"class Other {}\nOther.m <- Future.getState\nreturn Other().m()", "!Future.getState: invalid 'this'"},
    {"class Other {}\nOther.m <- Future.getValue\nreturn Other().m()", "!Future.getValue: invalid 'this'"},
    {"class Other {}\nOther.m <- Future.markHandled\nreturn Other().m()", "!Future.markHandled: invalid 'this'"},
    {"class Other {}\nOther.m <- Future.reject\nreturn Other().m(1)", "!Future.reject: invalid 'this'"},
    {"class Other {}\nOther.m <- Future.resolve\nreturn Other().m(1)", "!Future: invalid 'this'"},
    {"class Other {}\nOther.m <- Future.constructor\nreturn Other().m()", "!cannot create Future"},
    {"class Sub(Future) { constructor() {} }\nreturn Sub().getState()", "!Future.getState: invalid 'this'"},
    {"class Sub(Future) { constructor() { base.constructor() } }\nlet s = Sub()\ns.resolve(9)\nreturn s.getValue()",
      "9"},
    {"class Sub(Future) {}\nlet s = Sub()\nreturn s.getState()", "\"pending\""},
    {"async function t() { return 1 }\nt().resolve(1)", "!cannot resolve the future returned by an async function"},
    {"async function t() { return 1 }\nt().reject(1)", "!cannot reject the future returned by an async function"},
  };
  for (size_t row = 0; row < cases.size(); row++)
  {
    const char *src = cases[row].script;
    // A failed compile, a failed call and a successful one may leave different amounts on the
    // stack, so sq_settop below brings every row back to this height.
    const SQInteger top = sq_gettop(v);
    std::string out;
    // The prefix keeps a script that does not compile from passing for one that threw, as no
    // expected text starts with it.
    if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), "m.nut", SQTrue, &v->_roottable)))
      out = "<compile> " + lastErrorText();
    else
    {
      sq_pushroottable(v);
      out = SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)) ? "!" + lastErrorText() : render(stack_get(v, -1));
    }
    sq_settop(v, top);
    EXPECT_EQ(out, cases[row].expect) << "row " << row << ": " << src;
  }
  // Faults above were acknowledged; the tasks and their reports are drained here.
  sqasync::pump(v, 100);
  // A fault raised while a pump runs is judged only at the end of the next one, so it takes two
  // pumps before takePrinted() can discard every report.
  sqasync::pump(v, 100);
  takePrinted();
}

TEST_F(VmAsyncFuture, TaskFutureRefusesSettlingAlsoAfterItFinished)
{
  run("async function t() { return 1 }\n::a <- t()");
  sqasync::pump(v, 10);
  EXPECT_EQ(state(global("a")), "fulfilled");
  // The refusal outlives the task: a bare Future that is already settled would ignore the call and
  // return SQ_OK, so the check for a task's Future has to come before the check for a settled one.
  EXPECT_EQ(runError("::a.resolve(2)"), "cannot resolve the future returned by an async function");
  EXPECT_EQ(runError("::a.reject(2)"), "cannot reject the future returned by an async function");
  HSQOBJECT a = global("a");
  SQObjectPtr two(SQInteger(2));
  EXPECT_EQ(sqasync::future_resolve(v, &a, &two), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "cannot resolve the future returned by an async function");
  EXPECT_EQ(sqasync::future_throw(v, &a, &two), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "cannot reject the future returned by an async function");
  EXPECT_EQ(render(impl(global("a"))->value), "1");
}

TEST_F(VmAsyncFuture, ClassCarriesItsTagMarkHookAndMethods)
{
  SQObjectPtr cls;
  sqasync::future_push_class(v);
  // The strong reference has to be taken before the pop, which may otherwise drop the object.
  cls = stack_get(v, -1);
  sq_pop(v, 1);
  EXPECT_EQ(_class(cls)->_typetag, sqasync::future_type_tag());
  EXPECT_NE(_class(cls)->_markhook, nullptr);
  for (const char *name : {"constructor", "getState", "resolve", "reject", "getValue", "markHandled", "all", "race"})
  {
    SQObjectPtr m;
    EXPECT_TRUE(_class(cls)->Get(str(name), m)) << name;
    EXPECT_TRUE(sq_type(m) == OT_NATIVECLOSURE || sq_type(m) == OT_CLOSURE) << name;
  }
  SQObjectPtr getState;
  _class(cls)->Get(str("getState"), getState);
  EXPECT_EQ(_stringval(_nativeclosure(getState)->_name), std::string("getState"));
  // A positive count is exact and includes 'this', so 1 means no arguments; a negative one is a
  // minimum, so the -1 below lets resolve() be called with or without a value.
  EXPECT_EQ(_nativeclosure(getState)->_nparamscheck, 1);
  SQObjectPtr resolve;
  _class(cls)->Get(str("resolve"), resolve);
  EXPECT_EQ(_nativeclosure(resolve)->_nparamscheck, -1) << "the value is optional";
}

TEST_F(VmAsyncFuture, NativeCalls)
{
  HSQOBJECT f;
  // The handle comes back pinned, and a plain HSQOBJECT does not count references, so the caller
  // gives the pin up with sq_release_refcounted before f is used for the next Future.
  ASSERT_EQ(sqasync::future_create(v, &f), SQ_OK);
  EXPECT_EQ(sq_getrefcount(v, &f), 1u) << "one pin for the caller";
  EXPECT_EQ(state(f), "pending");
  SQObjectPtr val(SQInteger(3));
  EXPECT_EQ(sqasync::future_resolve(v, &f, &val), SQ_OK);
  SQObjectPtr other(SQInteger(4));
  EXPECT_EQ(sqasync::future_resolve(v, &f, &other), SQ_OK) << "settled: ignored";
  EXPECT_EQ(sqasync::future_throw(v, &f, &other), SQ_OK);
  EXPECT_EQ(render(impl(f)->value), "3");
  sq_release_refcounted(v, &f);

  ASSERT_EQ(sqasync::future_create(v, &f), SQ_OK);
  // This f is still pending, so the self check is reached; the state below must still be pending,
  // as a refused call settles nothing.
  EXPECT_EQ(sqasync::future_resolve(v, &f, &f), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "cannot resolve a future with itself");
  EXPECT_EQ(sqasync::future_throw(v, &f, &f), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "cannot reject a future with itself");
  EXPECT_EQ(state(f), "pending");
  sq_release_refcounted(v, &f);

  // Two kinds of wrong handle are tried, an instance of another class and then the integer in val;
  // the error names the native function that was called.
  const SQObjectPtr notFuture = run("class Other {}\nreturn Other()");
  EXPECT_EQ(sqasync::future_resolve(v, &notFuture, &val), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "sqasync::future_resolve: handle is not a Future instance");
  EXPECT_EQ(sqasync::future_throw(v, &notFuture, &val), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "sqasync::future_throw: handle is not a Future instance");
  EXPECT_EQ(sqasync::future_resolve(v, &val, &val), SQ_ERROR);
  EXPECT_EQ(lastErrorText(), "sqasync::future_resolve: handle is not a Future instance");
}

TEST_F(VmAsyncFuture, SecondBindIsRefusedAndKeepsTheFirst)
{
  sqasync::AsyncState *first = v->_sharedstate->_async_runtime;
  // Holding the class keeps its address from being reused, so the pointer comparison below cannot
  // match a new class that took the place of a freed one.
  SQObjectPtr cls = first->futureClass;
  EXPECT_EQ(sqasync::bind(v), SQ_ERROR);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"[sqasync] bind() called twice"});
  EXPECT_EQ(v->_sharedstate->_async_runtime, first);
  EXPECT_EQ(_class(cls), _class(SQObjectPtr(first->futureClass)));
  EXPECT_EQ(render(run("return Future().getState()")), "\"pending\"");
}

TEST_F(VmAsyncFuture, RegisterSetsTheModuleSlot)
{
  sq_newtable(v);
  ASSERT_EQ(sqasync_register(v), SQ_OK);
  // Registering must leave the module table on top of the stack, since the slot is looked up in
  // whatever is found there.
  SQObjectPtr module = stack_get(v, -1), cls;
  sq_pop(v, 1);
  EXPECT_TRUE(_table(module)->Get(str("Future"), cls));
  EXPECT_EQ(sq_type(cls), OT_CLASS);
}

// Combinators: both exist after bind, and each rule of theirs.
TEST_F(VmAsyncFuture, CombinatorsFollowTheirRules)
{
  struct Case
  {
    const char *name;
    const char *script; // sets ::r to the combined Future, may keep inputs in ::p, ::q
    const char *afterPump; // a script run after the first pump, or null
    const char *state;
    const char *value;
  };
  // Order of settling and order of inputs are kept apart: q resolves before p, yet all gives ["p",
  // "q"]. With faults the order of settling counts, so q's "first" wins over p's later "second".
  // In a race the first settle wins, be it a value or a fault, and for [7, 8] the first element
  // gives 7. Rejecting ::p with ::r would fault the combined Future with itself, so a fixed text
  // takes the place of that reason.
  const Case cases[] = {
    {"empty all is fulfilled at once", "::r <- Future.all([])", nullptr, "fulfilled", "[]"},
    {"all of plain values", "::r <- Future.all([1, \"two\", null])", nullptr, "fulfilled", "[1, \"two\", null]"},
    {"all with a non-Future element waits for the Future", "::p <- Future()\n::r <- Future.all([1, ::p])",
      "::p.resolve(2)", "fulfilled", "[1, 2]"},
    {"all keeps the order of its inputs", "::p <- Future()\n::q <- Future()\n::r <- Future.all([::p, ::q])",
      "::q.resolve(\"q\")\n::p.resolve(\"p\")", "fulfilled", "[\"p\", \"q\"]"},
    {"the first fault decides all", "::p <- Future()\n::q <- Future()\n::r <- Future.all([::p, ::q])",
      "::q.reject(\"first\")\n::p.reject(\"second\")", "faulted", "\"first\""},
    {"all faulted with its own result", "::p <- Future()\n::r <- Future.all([::p])", "::p.reject(::r)", "faulted",
      "\"Future.all: input faulted with the result future\""},
    {"all of a task", "async function t() { return 5 }\n::r <- Future.all([t(), t()])", nullptr, "fulfilled",
      "[5, 5]"},
    {"race: the first to settle decides", "::p <- Future()\n::q <- Future()\n::r <- Future.race([::p, ::q])",
      "::q.resolve(\"q\")\n::p.reject(\"late\")", "fulfilled", "\"q\""},
    {"race: a fault can decide", "::p <- Future()\n::q <- Future()\n::r <- Future.race([::p, ::q])",
      "::p.reject(\"e\")\n::q.resolve(1)", "faulted", "\"e\""},
    {"race of plain values", "::r <- Future.race([7, 8])", nullptr, "fulfilled", "7"},
    {"race faulted with its own result", "::p <- Future()\n::r <- Future.race([::p])", "::p.reject(::r)", "faulted",
      "\"Future.race: input faulted with the result future\""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    run(c.script);
    // With no elements there is nothing to wait for, so this one case is settled before any pump.
    // The std::string is needed because != on two char pointers would compare addresses.
    if (std::string(c.name) != "empty all is fulfilled at once")
    {
      EXPECT_EQ(state(global("r")), "pending") << "element tasks start in later steps";
    }
    // Lets the element tasks start and reach their await, so afterPump settles inputs that are
    // already waited on; the second pump then resumes the tasks and settles ::r.
    sqasync::pump(v, 100);
    if (c.afterPump)
      run(c.afterPump);
    sqasync::pump(v, 100);
    EXPECT_EQ(state(global("r")), c.state);
    EXPECT_EQ(render(impl(global("r"))->value), c.value);
    // Inputs are observed by the element tasks: only the combined Future may be reported.
    run("::r.markHandled()");
    // An ::r that faulted in the pump before is judged at the end of this one, so markHandled has
    // to come first. A late fault such as the losing ::p of a race would also show in the output
    // if its element task had not awaited it.
    sqasync::pump(v, 100);
    sqasync::pump(v, 100);
    EXPECT_EQ(takePrinted(), "");
    run("::r <- null\n::p <- null\n::q <- null");
  }
}

TEST_F(VmAsyncFuture, CombinatorsRefuseWhatIsNotAnArray)
{
  EXPECT_EQ(runError("Future.all(null)"), "Future.all: expected an array");
  EXPECT_EQ(runError("Future.all()"), "Future.all: expected an array");
  EXPECT_EQ(runError("Future.all({})"), "Future.all: expected an array");
  EXPECT_EQ(runError("Future.race(1)"), "Future.race: expected an array");
  // No input could ever settle an empty race, so it is refused, while Future.all([]) gives [].
  EXPECT_EQ(runError("Future.race([])"), "Future.race: empty array");
}

TEST_F(VmAsyncFuture, AnUnhandledCombinedFaultIsReportedOnce)
{
  run("::p <- Future()\n::r <- Future.all([::p])");
  sqasync::pump(v, 100);
  run("::p.reject(\"inner\")");
  // The first pump carries the fault from ::p to ::r, the second judges ::r at its end; ::p stays
  // out of the report because the element task awaited it.
  sqasync::pump(v, 100);
  sqasync::pump(v, 100);
  const std::string printed = takePrinted();
  // rfind with position 0 matches only at the start, so this tests a prefix; the find from index 1
  // below skips that tag and would hit the tag of a second report.
  EXPECT_EQ(printed.rfind("[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"inner\"", 0),
    0u)
    << printed;
  EXPECT_EQ(printed.find("[sqasync]", 1), std::string::npos);
}

// A VM that was never bound.
class VmAsyncUnbound : public VmBaseFixture
{
};

TEST_F(VmAsyncUnbound, EveryCallRefusesOrDoesNothing)
{
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  EXPECT_FALSE(sqasync::has_pending(v));
  EXPECT_EQ(sqasync::post_from_any_thread(v, [](void *) {}, nullptr), SQ_ERROR);
  EXPECT_EQ(sqasync::post_on_vm_thread(v, [](void *) {}, nullptr), SQ_ERROR);
  EXPECT_EQ(sqasync::future_push_class(v), SQ_ERROR);
  EXPECT_EQ(std::string(_stringval(v->_lasterror)), "sqasync: bind() must be called before future_push_class()");
  HSQOBJECT f;
  EXPECT_EQ(sqasync::future_create(v, &f), SQ_ERROR);
  // A failed create still has to write the handle, since f is given no value here before the call.
  EXPECT_EQ(sq_type(f), OT_NULL);
  EXPECT_EQ(std::string(_stringval(v->_lasterror)), "sqasync::future_create: runtime not bound");
  sq_newtable(v);
  // Registering gets the class through future_push_class, so that function's error text is the one
  // expected.
  EXPECT_EQ(sqasync_register(v), SQ_ERROR);
  EXPECT_EQ(std::string(_stringval(v->_lasterror)), "sqasync: bind() must be called before future_push_class()");
  sq_pop(v, 1);

  // Compiling an async function needs no runtime; only calling it is refused.
  const char *src = "async function t() { return 1 }\nreturn t()";
  ASSERT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "u.nut", SQTrue, nullptr), SQ_OK);
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(std::string(_stringval(v->_lasterror)), "async function called but sqasync runtime is not bound");
  sq_settop(v, 0);
}
