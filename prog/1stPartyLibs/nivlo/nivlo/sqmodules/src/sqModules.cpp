// The module manager's construction, its native modules and the native module "modules".
#include "sqModulesAssert.h"
#include "sqModulesNatives.h"
#include <algorithm>
#include <sqbaselib.h>
#include <sqasync/sqasync.h>
#include <sqstdlib/sqstddebug.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdio.h>
#include <sqstdlib/sqstdmath.h>
#include <sqstdlib/sqstdstream.h>
#include <sqstdlib/sqstdstring.h>
#include <sqstdlib/sqstdsystem.h>
#include <string.h>
#include <string_view>

// Builds the manager and keeps its registry of native modules, a vector of name and exports pairs
// held in byte order of the names, so that insertion and lookup are both binary searches. Most
// library wrappers pass a registrar to one helper, which fills a new table on the VM stack,
// registers it and restores the stack. The constructor registers its two modules at once, and the
// functions of "modules" keep the manager's address to reach back into it. Resetting static memos
// walks the lists that hold module closures, whether finished, superseded or still running.
const char *const SqModules::__main__ = "__main__";
const char *const SqModules::__analysis__ = "__analysis__";
const char *const SqModules::__fn__ = nullptr;

namespace
{
using NativeEntry = std::pair<std::string, Sqbind::Object>;

// Compares an entry with a bare name, so a search builds no temporary string. The order is by
// unsigned bytes: "Z" comes before "a".
bool name_less(const NativeEntry &e, std::string_view name) { return std::string_view(e.first) < name; }
} // namespace

// The registered functions hold this object's address, so scripts must not call them once the
// manager is gone.
SqModules::SqModules(HSRAVODIZVM vm, ISqModulesFileAccess *fa) : sqvm(vm), fileAccess(fa)
{
  sq_enablesyntaxwarnings(SQFalse);
  registerTypesLib();
  registerModulesLib();
}

bool SqModules::addNativeModule(const char *name, const Sqbind::Object &exports, const char *docstring)
{
  // This test must come first, because a string_view cannot be made from a null pointer.
  if (!name || !*name)
  {
    SQM_ASSERT_TEXT(false, "0");
    return false;
  }
  // The search gives the place to insert as well as the match: with "io" and "types" present,
  // "math" stops at "types" and goes in before it.
  const auto at = std::lower_bound(nativeModules.begin(), nativeModules.end(), std::string_view(name), &name_less);
  if (at != nativeModules.end() && at->first == name)
  {
    SQM_VERIFY_TEXT(false, "ins.second && \"Module registered twice\"", "native module '%s'", name);
    return false;
  }
  // Inserting shifts or reallocates the entries, so a pointer got earlier from findNativeModule
  // must not be kept across a registration.
  nativeModules.insert(at, NativeEntry(name, exports));
  // Only tables, classes and functions take a docstring; for other values the failure is ignored.
  if (docstring)
    sq_setobjectdocstring(sqvm, &exports.GetObject(), docstring);
  return true;
}

const Sqbind::Object *SqModules::findNativeModule(const char *name) const
{
  // The name must not be null here. The search may stop at the next greater name, hence the
  // comparison before answering: "json" among "io" and "math" stops at "math" and gives null.
  const std::string_view key(name);
  const auto at = std::lower_bound(nativeModules.begin(), nativeModules.end(), key, &name_less);
  return at != nativeModules.end() && at->first == key ? &at->second : nullptr;
}

void SqModules::registerStdLibNativeModule(const char *name, SQInteger (*registrar)(HSRAVODIZVM))
{
  const SQInteger top = sq_gettop(sqvm);
  sq_newtable(sqvm);
  const SQInteger filled = registrar(sqvm);
  SQM_ASSERT_TEXT(SQ_SUCCEEDED(filled), "SQ_SUCCEEDED(registrar(sqvm))");
  // Whatever the registrar left above the table is dropped, so index -1 is the table again.
  sq_settop(sqvm, top + 1);
  HSQOBJECT table{};
  sq_getstackobj(sqvm, -1, &table);
  const bool regRes = addNativeModule(name, Sqbind::Object(table, sqvm), nullptr);
  SQM_ASSERT_TEXT(regRes, "regRes");
  sq_settop(sqvm, top);
}

void SqModules::registerTypesLib() { registerStdLibNativeModule("types", &sq_registertypeslib); }

void SqModules::registerDebugLib() { registerStdLibNativeModule("debug", &sqstd_register_debuglib); }

void SqModules::registerMathLib() { registerStdLibNativeModule("math", &sqstd_register_mathlib); }

void SqModules::registerStringLib() { registerStdLibNativeModule("string", &sqstd_register_stringlib); }

void SqModules::registerSystemLib() { registerStdLibNativeModule("system", &sqstd_register_systemlib); }

void SqModules::registerDateTimeLib() { registerStdLibNativeModule("datetime", &sqstd_register_datetimelib); }

// The stream base class and the blobs share one table.
void SqModules::registerIoStreamLib()
{
  const SQInteger top = sq_gettop(sqvm);
  sq_newtable(sqvm);
  // The call stands before "&& ok" in the next statement, so the blobs are registered even when
  // the stream class failed.
  bool ok = SQ_SUCCEEDED(sqstd_init_streamclass(sqvm));
  ok = SQ_SUCCEEDED(sqstd_register_bloblib(sqvm)) && ok;
  sq_settop(sqvm, top + 1);
  HSQOBJECT table{};
  sq_getstackobj(sqvm, -1, &table);
  ok = addNativeModule("iostream", Sqbind::Object(table, sqvm), nullptr) && ok;
  SQM_ASSERT_TEXT(ok, "Failed to init 'iostream' library with module manager");
  sq_settop(sqvm, top);
}

// Files are streams: "io" needs the stream family of "iostream", registered here when the host has not.
void SqModules::registerIoLib()
{
  // A host that wants to register "iostream" itself must do so before "io"; afterwards it counts
  // as a second registration and is reported.
  if (!findNativeModule("iostream"))
    registerIoStreamLib();
  registerStdLibNativeModule("io", &sqstd_register_iolib);
}

void SqModules::registerAsyncLib() { registerStdLibNativeModule("async", &sqasync_register); }

void SqModules::registerModulesLib()
{
  SqModules *self = this;
  Sqbind::Table exports(sqvm);
  exports.Func(
    "get_native_module_names", [self]() { return self->getNativeModuleNames(); },
    "Returns an array with a list of names of native modules.");
  exports.Func(
    "reset_static_memos", [self]() { self->resetStaticMemos(); }, "Reset static memo expressions cache.");
  // The pointer travels as the function's free variable, which the VM pushes after the arguments;
  // that is why the handler looks for it at the top of the stack.
  const Sqbind::Object manager = sqm_manager_pointer(this);
  exports.SravodizFunc("on_module_unload", &sqm_register_on_module_unload, 2, ".c",
    "Register module unload callback. Example: on_module_unload( function(is_app_closing) "
    "{println(is_app_closing ? \"Closing\" : \"Soft reloading\")} )",
    1, &manager);
  addNativeModule("modules", exports,
    "Contains functions to work with modules, like on_module_unload(), get_native_module_names()");
}

Sqbind::Array SqModules::getNativeModuleNames()
{
  sq_newarray(sqvm, 0);
  for (const NativeEntry &e : nativeModules)
  {
    sq_pushstring(sqvm, e.first.data(), SQInteger(e.first.size()));
    sq_arrayappend(sqvm, -2);
  }
  HSQOBJECT arr{};
  sq_getstackobj(sqvm, -1, &arr);
  Sqbind::Array names(arr, sqvm);
  sq_pop(sqvm, 1);
  return names;
}

void SqModules::resetStaticMemos()
{
  for (const Module &m : modules)
    sq_reset_static_memos(sqvm, m.scriptClosure.GetObject());
  for (const Module &m : prevModules)
    sq_reset_static_memos(sqvm, m.scriptClosure.GetObject());
  // A module gets its record only after its top-level code returns, so code that is still running
  // is reached through this list alone.
  for (const Sqbind::Object &c : runningClosures)
    sq_reset_static_memos(sqvm, c.GetObject());
}
