// The module manager of one VM. It owns the VM's native modules (values registered by native code under a
// module name), runs script modules on request and hands back what their top-level code returned (their
// exports), keeps their persistent state across reloads and calls their unload handlers. Script files are
// found and read through an ISqModulesFileAccess.
//
// Every script module is compiled against a bindings table of its own: the base library's functions,
// `require`, `require_optional`, `persist`, `keepref`, `__name__`, `__filename__`, `__static_analysis__`,
// and the names its leading import statements bind, resolved at compile time. A module is loaded once per
// generation; a reload starts a new generation. The manager is created after the VM is opened and must be
// destroyed before it is closed. Everything runs on the VM's thread; requires nest through script calls and
// imports through compilation.
//
// Operations return false with the message in an out string; the script functions turn messages into script
// errors. Broken internal invariants are reported through the engine's assertion hook and execution goes on.
#pragma once
#include <generic/tmv_span.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqModulesFileAccess.h>
#include <sqmodules/sqmFormat.h>
#include <string>
#include <utility>
#include <vector>

namespace SQCompilation
{
struct SqASTData;
}
struct tagSQModuleImport;

class SqModules
{
public:
  // One loaded script module.
  struct Module
  {
    std::string fileName;         // the resolved file name: the module's identity
    Sqbind::Object exports;       // what the top-level code returned
    Sqbind::Object stateStorage;  // the table behind `persist`, handed to the next generation
    Sqbind::Object refHolder;     // the array behind `keepref`
    Sqbind::Object scriptClosure; // the compiled main closure
    std::string moduleName;       // its `__name__`
  };

  // The `__name__` a host gives its entry script.
  static const char *const __main__;
  // A further name a host may give a module (no special meaning here).
  static const char *const __analysis__;
  // Passed as `__name__`: use the resolved file name.
  static const char *const __fn__;

  // Registers the native modules "types" and "modules" and switches syntax warnings off for the whole
  // process. The manager calls fileAccess->destroy() when it is destroyed.
  SqModules(HSRAVODIZVM vm, ISqModulesFileAccess *fileAccess);
  // Unload handlers are called with is_app_closing true, then every module is released.
  ~SqModules();
  SqModules(const SqModules &) = delete;
  SqModules &operator=(const SqModules &) = delete;

  HSRAVODIZVM getVM() const { return sqvm; }

  // Native modules. The first registration of a name wins; a second one, or a null or empty name, is
  // reported through the assertion hook and answers false. A docstring is attached only on success.
  bool addNativeModule(const char *name, const Sqbind::Object &exports, const char *docstring = nullptr);
  // A new table filled by registrar (the table at the top of the stack) registered as the module name.
  void registerStdLibNativeModule(const char *name, SQInteger (*registrar)(HSRAVODIZVM));
  void registerTypesLib();
  // "debug": the standard library's debug functions (and the default watchdog hook).
  void registerDebugLib();
  // The standard libraries as the native modules "math", "string", "system", "datetime", "iostream" (the stream
  // class and blobs) and "io" (files and the standard streams; "iostream" first when it is not registered yet).
  void registerMathLib();
  void registerStringLib();
  void registerSystemLib();
  void registerDateTimeLib();
  void registerIoStreamLib();
  void registerIoLib();
  // "async": the class Future; the host binds the VM's async runtime first (sqasync::bind).
  void registerAsyncLib();
  // "modules": get_native_module_names(), reset_static_memos() and on_module_unload(handler).
  void registerModulesLib();
  // The registered names, sorted byte-wise.
  Sqbind::Array getNativeModuleNames();
  // The exports of a native module, or null.
  const Sqbind::Object *findNativeModule(const char *name) const;
  // Static memo expressions of every loaded and running module's code are evaluated again on their next run.
  void resetStaticMemos();

  // Loading. requestedName is resolved relative to the innermost running script; a module already loaded
  // in this generation is handed back without running anything. With mustExist false a file that cannot be
  // read gives true and null exports. __name__: the module's `__name__` (__fn__: its resolved name).
  bool requireModule(const char *requestedName, bool mustExist, const char *__name__, Sqbind::Object &exports,
    std::string &errMsg);
  // Parses, resolves the imports into bindings and generates code; the closure goes to scriptClosure.
  bool compileScript(tmv::Span<const char> source, const std::string &resolvedFn, const char *requestedFn,
    Sqbind::Table &bindings, Sqbind::Object &scriptClosure, std::string &errMsg,
    SQCompilation::SqASTData **returnAst = nullptr);
  // The same steps with the new closure left on the VM stack; errMsg is filled by import errors only
  // (syntax and code-generation errors go to the VM's compiler-error handler).
  bool compileScriptImpl(tmv::Span<const char> source, const char *sourceName, Sqbind::Table &bindings,
    std::string &errMsg, SQCompilation::SqASTData **returnAst = nullptr);
  bool importModules(const char *sourceName, Sqbind::Table &bindings, const tagSQModuleImport *imports, int count,
    std::string &errMsg);
  // A new slot, or nothing when the same value is already there; another value is a duplicate.
  bool mergeBindings(Sqbind::Table &target, const Sqbind::Object &key, const Sqbind::Object &value,
    std::string &errMsg);
  bool mergeBindings(Sqbind::Table &target, const Sqbind::Object &source, std::string &errMsg);
  // True when resolved is not being compiled or run already.
  bool checkCircularReferences(const std::string &resolved, const char *requested, std::string &errMsg);
  Module *findModule(const char *resolvedFn);
  void bindBaseLib(HSQOBJECT bindings);
  void bindModuleApi(HSQOBJECT bindings, const Sqbind::Object &stateStorage, const Sqbind::Object &refHolder,
    const char *moduleName, const char *fileName);
  void bindRequireApi(HSQOBJECT bindings);

  // Persistent state, reload and unload.
  // The state table of the previous generation's record of the same file, or a new table.
  Sqbind::Table setupStateStorage(const char *resolvedFn);
  // Runs the module and what it requires as a new generation; modules it does not require are dropped.
  bool reloadModule(const char *requestedName, bool mustExist, const char *__name__, Sqbind::Object &exports,
    std::string &errMsg);
  // Runs every module of the current generation again, in completion order; one "file: message\n" line per
  // failure in errMsg.
  bool reloadAll(std::string &errMsg);
  void getLoadedModules(std::vector<std::string> &out) const;
  // Resets static memos, then calls the handlers registered so far (with is_app_closing when they take it).
  void callAndClearUnloadHandlers(bool is_app_closing);

  // Host hooks and switches.
  // Consulted with the requested name before a module is looked up or read; false forbids it.
  bool (*moduleFilter)(SqModules *manager, const char *requestedName) = nullptr;
  // Compile errors go to the VM's compiler-error handler.
  bool compileRaiseError = true;
  // Runs the static analyzer over every script module; scripts see it as `__static_analysis__`.
  bool staticAnalysis = false;
  void *callbackUserPointer = nullptr;
  void (*onAstCallback)(HSRAVODIZVM vm, SQCompilation::SqASTData *ast, void *user) = nullptr;
  void (*onBytecodeCallback)(HSRAVODIZVM vm, HSQOBJECT closure, void *user) = nullptr;
  void (*onCompileFileCallback)(HSRAVODIZVM vm, const char *fileName) = nullptr;

  // State.
  std::vector<Module> modules;     // the current generation, in completion order
  std::vector<Module> prevModules; // the previous generation while a reload or the teardown runs
  std::vector<Sqbind::Object> runningClosures; // main closures whose top-level code runs now, innermost last
  std::vector<std::pair<std::string, Sqbind::Object>> nativeModules; // sorted by name
  std::vector<std::string> runningScripts; // the require stack: modules being compiled or run, innermost last
  std::vector<Sqbind::Object> unloadHandlers;
  HSRAVODIZVM sqvm;
  ISqModulesFileAccess *fileAccess;

private:
  bool importOne(const char *sourceName, Sqbind::Table &bindings, const tagSQModuleImport &imp, std::string &errMsg);
  // A reload must not start while another reload or the teardown runs: reported, false with a message.
  bool refuseNestedReload(std::string &errMsg);
};
