// The manager's construction and its native modules: registration, names, docstrings, the module "modules".
#include <modules_fixture.h>
#include <gtest/gtest.h>
#include <sqasync/sqasync.h>
#include <sqtable.h>

namespace
{
// The docstring attached to a table, or "<none>".
std::string doc_of(SQSharedState *ss, const Sqbind::Object &o)
{
  // Docstrings sit in a table of the shared state, keyed by the address of the documented table.
  // The lookup goes by identity: two tables with equal contents have separate entries, and the
  // object passed in must hold a table.
  SQObjectPtr doc;
  if (!_table(ss->_doc_objects)->Get(SQObjectPtr(SQUserPointer(o.GetObject()._unVal.pTable)), doc))
    return "<none>";
  return _stringval(doc);
}
} // namespace

class SqModulesNative : public ModulesFixture
{};

TEST_F(SqModulesNative, AFreshManagerHasTypesAndModules)
{
  useMemory({{"main", "let m = require(\"modules\")\n"
                      "return [m.get_native_module_names(), type(require(\"types\").Integer), type(m.reset_static_memos)]"}});
  // Read before any script has run, so both names come from the manager's construction and not
  // from a require.
  EXPECT_EQ(render(SQObjectPtr(manager().getNativeModuleNames().GetObject())), "[\"modules\", \"types\"]");
  EXPECT_EQ(require("main"), "[[\"modules\", \"types\"], \"class\", \"function\"]");
  EXPECT_EQ(doc_of(ss, *manager().findNativeModule("modules")),
    "Contains functions to work with modules, like on_module_unload(), get_native_module_names()");
}

TEST_F(SqModulesNative, RegistrationRulesAndSortedNames)
{
  useMemory({});
  // Both tables use the key "n" with different values, so the rendered module shows which of the
  // two was kept.
  Sqbind::Table first(v), second(v), any(v);
  first.BindValue("n", -1, 1);
  second.BindValue("n", -1, 2);
  ASSERT_TRUE(manager().addNativeModule("math", first, "first doc"));
  EXPECT_FALSE(manager().addNativeModule("math", second, "second doc"));
  // The whole list is compared, so a second assertion from the same call would fail the test too.
  // Taking the list also empties it, which is why the next check sees nothing of this one.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"ins.second && \"Module registered twice\""}));
  EXPECT_EQ(render(SQObjectPtr(manager().findNativeModule("math")->GetObject())), "{\"n\": 1}");
  EXPECT_EQ(doc_of(ss, first), "first doc");
  EXPECT_EQ(doc_of(ss, second), "<none>") << "a refused registration attaches no docstring";

  // An empty name and a null name are each refused with an assertion of their own, hence two
  // entries below.
  EXPECT_FALSE(manager().addNativeModule("", any));
  EXPECT_FALSE(manager().addNativeModule(nullptr, any));
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"0", "0"}));

  // Any value may be a module; names sort byte-wise, the shorter first on a common prefix.
  for (const char *name : {"tamro.fs", "tamro", "Z", "a.b", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(manager().addNativeModule(name, Sqbind::Object(v), "doc of null"));
  // "Z" (0x5A) comes before "a.b" (0x61), and the name starting with 0xC3 comes last, so bytes
  // compare as unsigned values. The rendering writes bytes outside ASCII as \x escapes.
  EXPECT_EQ(render(SQObjectPtr(manager().getNativeModuleNames().GetObject())),
    "[\"Z\", \"a.b\", \"math\", \"modules\", \"tamro\", \"tamro.fs\", \"types\", \"\\xc3\\xa9t\\xc3\\xa9\"]");
}

TEST_F(SqModulesNative, RegistrarsFillTheirTable)
{
  useMemory({{"main", "let {Future} = require(\"async\")\nlet f = Future()\nf.resolve(3)\nreturn f.getValue()"}});
  // "async" needs the VM's async runtime; without it the registration is the host's error.
  manager().registerAsyncLib();
  // The registrar's failure is asserted, yet the module stays registered with the empty table it
  // was given, as the next check shows.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"SQ_SUCCEEDED(registrar(sqvm))"}));
  EXPECT_EQ(render(SQObjectPtr(manager().findNativeModule("async")->GetObject())), "{}");

  // A new manager is needed: the old one already holds the empty "async" and would refuse a second
  // registration.
  useMemory({{"main", "let {Future} = require(\"async\")\nlet f = Future()\nf.resolve(3)\nreturn f.getValue()"}});
  // The runtime has to be bound to the VM before registerAsyncLib(), whose registrar fails without
  // it.
  ASSERT_EQ(sqasync::bind(v), SQ_OK);
  manager().registerAsyncLib();
  EXPECT_EQ(require("main"), "3");
  // "types" is present from construction, so this is a duplicate. Two assertions follow: one from
  // the refused registration, one from the caller that checks its result.
  manager().registerTypesLib();
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"ins.second && \"Module registered twice\"", "regRes"}));
}

TEST_F(SqModulesNative, IoBringsTheStreamFamilyWhenItIsMissing)
{
  // Alone on a fresh manager: "iostream" (blobs and their functions) first, then "io".
  useMemory({{"main", "let {blob, casti2f} = require(\"iostream\")\nlet {file, stdout} = require(\"io\")\n"
                      "return [typeof blob(3), blob(3).len(), casti2f(0), typeof stdout, stdout instanceof file]"}});
  // One call registers two modules here, because "iostream" is not there yet.
  manager().registerIoLib();
  EXPECT_EQ(render(SQObjectPtr(manager().getNativeModuleNames().GetObject())),
    "[\"io\", \"iostream\", \"modules\", \"types\"]");
  EXPECT_EQ(require("main"), "[\"blob\", 3, 0f, \"file\", true]");

  // "iostream" registered by the host stays the one registered; "io" comes alone.
  useMemory({});
  manager().registerIoStreamLib();
  // The handle is kept to compare table addresses later; equal names alone would not show that the
  // host's table was left in place.
  const HSQOBJECT first = manager().findNativeModule("iostream")->GetObject();
  manager().registerIoLib();
  EXPECT_EQ(render(SQObjectPtr(manager().getNativeModuleNames().GetObject())),
    "[\"io\", \"iostream\", \"modules\", \"types\"]");
  EXPECT_EQ(manager().findNativeModule("iostream")->GetObject()._unVal.pTable, first._unVal.pTable);
  // No assertion means that registerIoLib() did not try to register "iostream" a second time.
  EXPECT_TRUE(takeAsserts().empty());

  manager().registerIoStreamLib();
  // A direct second registration does assert: first the general duplicate check, then the message
  // that names the library.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"ins.second && \"Module registered twice\"",
                             "Failed to init 'iostream' library with module manager"}));
}

TEST_F(SqModulesNative, ModulesFunctionsCheckTheirArguments)
{
  useMemory({{"count.nut", "return require(\"modules\").get_native_module_names(1)"},
    {"reset.nut", "require(\"modules\").reset_static_memos()\nreturn \"done\""}});
  // The returned message says only which script failed. The reason goes to the error handler, so
  // it is looked up separately below.
  EXPECT_EQ(require("count.nut"), "error: Failed to run script count.nut (count.nut)");
  EXPECT_NE(takeErrors().find("wrong number of parameters"), std::string::npos);
  EXPECT_EQ(require("reset.nut"), "\"done\"");
}

// reset_static_memos() from a module's own top-level code resets that module too (it is running).
TEST_F(SqModulesNative, ResetStaticMemosReachesRunningModules)
{
  // The first f() calls bump and stores 1, the second uses the stored value, and after the reset
  // the third calls bump again, so seen ends with 2 entries. Without the reset it would have 1.
  useMemory({{"memo.nut", "let m = require(\"modules\")\n"
                          "let seen = []\n"
                          "let bump = function() { seen.append(1); return seen.len() }\n"
                          "let f = @() static bump()\n"
                          "f()\nf()\nm.reset_static_memos()\nf()\n"
                          "return seen.len()"},
    {"lib.nut", "let seen = []\nlet bump = function() { seen.append(1); return seen.len() }\n"
                "return {seen, f = @() static bump()}"},
    {"main.nut", "let lib = require(\"lib.nut\")\nlib.f()\nlib.f()\nrequire(\"modules\").reset_static_memos()\n"
                 "lib.f()\nreturn lib.seen.len()"}});
  EXPECT_EQ(require("memo.nut"), "2");
  // Here lib.nut has finished running and is merely loaded when main.nut resets the memos; bump
  // runs once before the reset and once after it.
  EXPECT_EQ(require("main.nut"), "2") << "a loaded module's memos are reset too";
}
