// persist, keepref and on_module_unload; reloadModule, reloadAll and the manager's teardown.
#include <modules_fixture.h>
#include <gtest/gtest.h>

using sqmtest::Source;

class SqModulesReload : public ModulesFixture
{
protected:
  // The native module "host": reload(name) runs reloadModule from script code and answers its message ("ok"
  // when it succeeded).
  void bindHost()
  {
    // Has to follow the use call of the test, since the module is added to the manager that exists
    // now. The lambda keeps that manager's plain address, so a new manager needs its own
    // bindHost().
    Sqbind::Table host(v);
    SqModules *m = &manager();
    host.Func("reload", [m](const char *name) -> std::string {
      Sqbind::Object exports(m->sqvm);
      std::string err;
      // The exports are dropped; script code gets just the text, which lets a handler record the
      // outcome of a nested reload.
      return m->reloadModule(name, true, SqModules::__fn__, exports, err) ? "ok" : err;
    });
    ASSERT_TRUE(manager().addNativeModule("host", host));
  }
  std::vector<std::string> loaded()
  {
    std::vector<std::string> names;
    manager().getLoadedModules(names);
    return names;
  }
  std::string reload(const char *name)
  {
    Sqbind::Object exports(v);
    std::string err;
    // The stack top is taken before the call and compared after it, so a failed reload has to
    // leave the VM stack balanced just like a successful one.
    const SQInteger top = sq_gettop(v);
    const bool ok = manager().reloadModule(name, true, SqModules::__main__, exports, err);
    EXPECT_EQ(sq_gettop(v), top);
    // prevModules must be empty again once a reload is over, whether it succeeded or not; a reload
    // that finds it filled is refused.
    EXPECT_TRUE(manager().prevModules.empty());
    return ok ? render(SQObjectPtr(exports.GetObject())) : "error: " + err;
  }
};

TEST_F(SqModulesReload, PersistKeepsItsTableAcrossReloads)
{
  // In the first run the second persist() finds the key "state" and returns the same table,
  // ignoring its own initializer. So a == b holds, runs is 1 and the first initializer was called
  // once.
  useMemory({{"p.nut", "let calls = []\n"
                       "let a = persist(\"state\", function() { calls.append(1); return {runs = 0} })\n"
                       "let b = persist(\"state\", @() {other = true})\n"
                       "a.runs++\n"
                       "return [a == b, a.runs, calls.len()]"}});
  EXPECT_EQ(require("p.nut"), "[true, 1, 1]");
  // calls is an ordinary local and starts empty in the new run, so its length of 0 shows that no
  // initializer ran, while runs goes on from 1 to 2.
  EXPECT_EQ(reload("p.nut"), "[true, 2, 0]") << "the new run finds the old table, the initializer is not called";
  EXPECT_EQ(reload("p.nut"), "[true, 3, 0]");
}

TEST_F(SqModulesReload, PersistRefusesValuesItCannotKeep)
{
  // A refused value is not stored under its key, so the second persist("k", five) calls the
  // initializer again and calls reaches 2.
  useMemory({{"five.nut", "let calls = []\n"
                          "let five = function() { calls.append(1); return 5 }\n"
                          "local msg = \"\"\n"
                          "try { persist(\"k\", five) } catch (e) { msg = e }\n"
                          "try { persist(\"k\", five) } catch (e) { msg = e }\n"
                          "return [msg, calls.len()]"},
    {"throws.nut", "function init() { throw \"inner\" }\n"
                   "try { persist(\"t\", init) } catch (e) { return e }"},
    {"kinds.nut", "class C {}\n"
                  "return [type(persist(\"a\", @() [])), type(persist(\"c\", @() C)), type(persist(\"i\", @() C()))]"}});
  EXPECT_EQ(require("five.nut"), "[\"Persist 'k' is not mutable, probably an error\", 2]");
  EXPECT_EQ(require("throws.nut"), "\"Failed to call initializer\"");
  // The script catches a general message; the text thrown inside the initializer is found in the
  // handler's output, along with the name of the function.
  const std::string errors = takeErrors();
  EXPECT_NE(errors.find("AN ERROR HAS OCCURRED [inner]"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Failed to call sravodiz function init\n"), std::string::npos) << errors;
  // Arrays, classes and instances count as mutable and are accepted, unlike the integer above.
  EXPECT_EQ(require("kinds.nut"), "[\"array\", \"class\", \"instance\"]");
}

TEST_F(SqModulesReload, KeeprefHoldsItsValueForTheModule)
{
  // The table given to the second keepref() has no other strong reference, so the weak reference
  // shows whether the module holds it. The first keepref() checks that the argument itself is
  // returned.
  useMemory({{"k.nut", "let t = {}\nlet w = keepref({}).weakref()\nreturn [keepref(t) == t, w]"},
    {"bad.nut", "return keepref()"}});
  Sqbind::Object exports(v);
  std::string err;
  ASSERT_TRUE(require("k.nut", exports, err)) << err;
  // A collection runs before the check, so the table must be held by a real reference and not just
  // be waiting for the collector.
  sq_collectgarbage(v);
  EXPECT_EQ(render(SQObjectPtr(exports.GetObject())), "[true, <weakref>]");
  const Sqbind::Object weak = exports.GetSlotImpl<true>(SQInteger(1));
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, weak.GetObject());
  // Pushes the object that the weak reference points to, or null once it is gone, so the type
  // check below tells the two apart.
  sq_getweakrefval(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE) << "kept alive by the module";
  sq_settop(v, top);
  EXPECT_EQ(require("bad.nut"), "error: Failed to run script bad.nut (bad.nut)");
  EXPECT_NE(takeErrors().find("wrong number of parameters"), std::string::npos);
}

TEST_F(SqModulesReload, UnloadHandlersRunOncePerUnload)
{
  // log is persistent, so handlers of the old run and of the new one append to the same array and
  // the order of their calls can be read from it.
  useMemory({{"h.nut", "let {on_module_unload} = require(\"modules\")\n"
                       "let log = persist(\"log\", @() [])\n"
                       "let plain = function() { log.append(\"plain\") }\n"
                       "on_module_unload(plain)\n"
                       "on_module_unload(plain)\n"
                       "on_module_unload(function(closing) { log.append(closing ? \"closing\" : \"soft\") })\n"
                       "return log"},
    {"quiet.nut", "return 0"},
    {"three.nut", "try { require(\"modules\").on_module_unload(function(a, b) {}) } catch (e) { return e }"},
    {"failing.nut", "let {on_module_unload} = require(\"modules\")\n"
                    "function broken() { throw \"in handler\" }\n"
                    "on_module_unload(broken)\n"
                    "on_module_unload(@() println(\"after\"))\n"
                    "return 0"}});
  // The count includes the hidden 'this': function(a, b) therefore has 3 parameters, one more than
  // allowed.
  EXPECT_EQ(require("three.nut"),
    "\"Function accepts 'this' + optional argument, but provided function requires 3 args\"");
  Sqbind::Object log(v);
  std::string err;
  ASSERT_TRUE(require("h.nut", log, err)) << err;
  EXPECT_EQ(reload("h.nut"), "[\"plain\", \"soft\"]") << "the same handler once; the flag false on a reload";
  // The reload registered the handlers again; a reload of another module unloads them once more and then
  // nothing is registered.
  EXPECT_EQ(reload("quiet.nut"), "0");
  // The second pair comes from the handlers that the reloaded h.nut registered. They ran although
  // h.nut was not the module being reloaded.
  EXPECT_EQ(render(SQObjectPtr(log.GetObject())), "[\"plain\", \"soft\", \"plain\", \"soft\"]");
  EXPECT_EQ(reload("quiet.nut"), "0");
  EXPECT_EQ(render(SQObjectPtr(log.GetObject())), "[\"plain\", \"soft\", \"plain\", \"soft\"]");

  // h.nut was left out of the last reloads and its persistent state went with it: this run starts
  // with an empty log, as the two entries below show.
  ASSERT_TRUE(require("h.nut", log, err)) << err;
  // The test's own handle keeps the array alive, so it can be read after the manager is gone.
  dropManager();
  EXPECT_EQ(render(SQObjectPtr(log.GetObject())), "[\"plain\", \"closing\"]") << "teardown: the flag true";
  log.Release();

  // A failing handler is reported and the next one still runs.
  useMemory({{"failing.nut", "let {on_module_unload} = require(\"modules\")\n"
                             "function broken() { throw \"in handler\" }\n"
                             "on_module_unload(broken)\n"
                             "on_module_unload(@() println(\"after\"))\n"
                             "return 0"}});
  EXPECT_EQ(require("failing.nut"), "0");
  // Nothing was reloaded in this part, so the handlers run here for the first time, during
  // teardown.
  dropManager();
  EXPECT_EQ(PrintRecord::printedText(), "after\n");
  const std::string errors = takeErrors();
  EXPECT_NE(errors.find("AN ERROR HAS OCCURRED [in handler]"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Failed to call sravodiz function broken\n"), std::string::npos) << errors;
}

TEST_F(SqModulesReload, ReloadStartsANewGeneration)
{
  for (Source s : {Source::Memory, Source::Folder})
  {
    // a.nut requires b.nut but not other.nut, which makes other.nut the module that a reload of
    // a.nut should drop.
    use(s, {{"a.nut", "return {b = require(\"b.nut\"), n = persist(\"n\", @() [0])}"}, {"b.nut", "return {}"},
      {"other.nut", "return 1"}});
    ASSERT_EQ(require("other.nut"), "1");
    Sqbind::Object before(v);
    std::string err;
    ASSERT_TRUE(require("a.nut", before, err)) << err;
    // A module is listed when its code has finished, so b.nut comes before a.nut, which was still
    // waiting for it.
    EXPECT_EQ(loaded(), (std::vector<std::string>{root() + "other.nut", root() + "b.nut", root() + "a.nut"}));
    EXPECT_EQ(reload("a.nut"), "{\"b\": {}, \"n\": [0]}");
    EXPECT_EQ(loaded(), (std::vector<std::string>{root() + "b.nut", root() + "a.nut"}))
      << "modules the reloaded one does not require are dropped";
    Sqbind::Object after(v);
    ASSERT_TRUE(require("a.nut", after, err)) << err;
    // before still holds the old table, so its address cannot have been reused and different
    // addresses really mean different tables.
    EXPECT_NE(before.GetObject()._unVal.pTable, after.GetObject()._unVal.pTable) << "the code ran again";
    EXPECT_EQ(before.GetSlot("n").GetObject()._unVal.pArray, after.GetSlot("n").GetObject()._unVal.pArray)
      << "with its persistent state";
  }
}

TEST_F(SqModulesReload, ReloadAllReportsEachFailingModule)
{
  useMemory({{"a.nut", "println(\"a\")\nreturn 1"}, {"b.nut", "println(\"b\")\nreturn 2"}});
  ASSERT_EQ(require("a.nut"), "1");
  ASSERT_EQ(require("b.nut"), "2");
  // The manager reads its sources through memoryAccess, so changing the text here is enough for
  // the next reload to see it.
  memoryAccess.files["b.nut"] = "return )";
  std::string err;
  EXPECT_FALSE(manager().reloadAll(err));
  // Each failure adds one line with the module's name and its message; a.nut succeeded and adds
  // nothing.
  EXPECT_EQ(err, "b.nut: Failed to compile file b.nut (b.nut)\n");
  EXPECT_EQ(loaded(), (std::vector<std::string>{"a.nut"}));
  // The text covers the whole test: "a" and "b" from the first loads, then "a" from the reload.
  // The broken b.nut never got to print.
  EXPECT_EQ(PrintRecord::printedText(), "a\nb\na\n");
  memoryAccess.files["b.nut"] = "return 3";
  EXPECT_TRUE(manager().reloadAll(err)) << err;
  // err still held the earlier failure before this call, so a successful reloadAll() also clears
  // it.
  EXPECT_EQ(err, "");
  EXPECT_EQ(loaded(), (std::vector<std::string>{"a.nut"})) << "b was dropped with its failure";
  takeErrors();
}

// A reload started while a reload runs (from an unload handler) is refused and changes nothing.
TEST_F(SqModulesReload, NestedReloadIsRefused)
{
  // seen is persistent, so what the old run's handler appends is visible in the exports of the new
  // run.
  useMemory({{"a.nut", "let {on_module_unload} = require(\"modules\")\n"
                       "let {reload} = require(\"host\")\n"
                       "let seen = persist(\"seen\", @() [])\n"
                       "on_module_unload(function() { seen.append(reload(\"b.nut\")) })\n"
                       "return seen"},
    {"b.nut", "return 2"}});
  // Between useMemory() and the first require: the manager must exist, and a.nut looks up "host"
  // as soon as it runs.
  bindHost();
  Sqbind::Object seen(v);
  std::string err;
  ASSERT_TRUE(require("a.nut", seen, err)) << err;
  // The outer reload succeeds; the message inside the array is what the inner call returned to the
  // handler.
  EXPECT_EQ(reload("a.nut"), "[\"Modules are being reloaded or unloaded already: a nested reload is refused\"]");
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"prevModules.empty()"}));
  // b.nut was never loaded, so the refused call had no effect on the set of modules.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"a.nut"}));
  // The teardown refuses it too.
  dropManager();
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"prevModules.empty()"}));
}
