// Script payloads for a second VM bound on the main thread: copied into it at
// send time, or, in mtsafe mode, carried as a document and rebuilt at
// delivery. The cases in cross/ see `b_received()`: the payloads b's
// subscriber to "e" got since the last call, copied back.
#include "eventbus_fixture.h"
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>

namespace
{
// Runs a second VM beside the fixture's own and checks what its subscriber gets from script sends.
// SetUp binds b, subscribes a closure there that appends to the root slot got, and gives the first
// VM's scripts b_received, a plain native function that reaches b through this global. Payloads
// stay in b's queue until b_received delivers them, so a case can change its data between send and
// delivery.
HSRAVODIZVM g_b = nullptr;

SQInteger b_received(HSRAVODIZVM vm)
{
  sqeventbus::process_events(g_b);
  const SQInteger top = sq_gettop(g_b);
  sq_pushroottable(g_b);
  sq_pushstring(g_b, "got", -1);
  sq_get(g_b, -2);
  // On success the copy of got is left on the caller's stack, where it becomes the return value.
  const bool ok = sq_cross_push(g_b, -1, vm, nullptr);
  sq_pop(g_b, 1);
  sq_pushstring(g_b, "got", -1);
  // A fresh array makes the next call see later payloads only; the subscriber looks up ::got at
  // each delivery and so appends to the new one.
  sq_newarray(g_b, 0);
  sq_rawset(g_b, -3);
  sq_settop(g_b, top);
  return ok ? 1 : sq_throwerror(vm, "b's payloads cannot be copied back");
}
} // namespace

class CrossVmBus : public EventBusFixture
{
protected:
  void SetUp() override
  {
    EventBusFixture::SetUp();
    b = sq_open(1024);
    sqstd_seterrorhandlers(b);
    sqstd_register_root_libraries(b);
    modsB = std::make_unique<SqModules>(b, &files);
    sqeventbus::bind(modsB.get(), "b", false, false);
    sq_pushroottable(b);
    sq_pushstring(b, "eventbus", -1);
    sq_pushobj(b, modsB->findNativeModule("eventbus")->GetObject());
    sq_newslot(b, -3, SQFalse);
    sq_pop(b, 1);
    const std::string src = "::got <- []\n::eventbus.subscribe(\"e\", @(p) ::got.append(p))";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(b, src.c_str(), SQInteger(src.size()), "b.nut", SQTrue, nullptr)));
    sq_pushroottable(b);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(b, 1, SQFalse, SQTrue)));
    sq_pop(b, 1);
    g_b = b;
    sq_newclosure(v, b_received, 0);
    HSQOBJECT fn{};
    sq_getstackobj(v, -1, &fn);
    _table(bindings())->NewSlot(SQObjectPtr(ss, "b_received", -1), SQObjectPtr(fn));
    sq_pop(v, 1);
  }
  void TearDown() override
  {
    // The mode is shared by the whole bus and must not leak into later tests. b is then unbound
    // while its module manager and VM still exist.
    sqeventbus::set_mtsafe_mode(false);
    sqeventbus::unbind(b);
    modsB.reset();
    sq_close(b);
    EventBusFixture::TearDown();
  }
  HSRAVODIZVM b = nullptr;
  sqmtest::MemoryFileAccess files;
  std::unique_ptr<SqModules> modsB;
};

TEST_F(CrossVmBus, ScriptCases)
{
  run_case_files(EVENTBUS_SCRIPT_DIR "/../cross",
    [this](const std::string &path, const std::string &source) { return runSource(source, path.c_str()); });
  EXPECT_TRUE(takeAsserts().empty());
}

TEST_F(CrossVmBus, MtsafeModeRebuildsFromADocumentAtDelivery)
{
  // The closure f arrives as the text "<closure>", since a document cannot hold a function.
  sqeventbus::set_mtsafe_mode(true);
  EXPECT_EQ(runSource("let t = {n = 1, f = @() 1}\n"
                      "eventbus.send(\"e\", t)\n"
                      "t.n = 2 // the document was made at send time\n"
                      "return b_received()",
              "mtsafe.nut"),
    "[{\"f\": \"<closure>\", \"n\": 1}]");
}
