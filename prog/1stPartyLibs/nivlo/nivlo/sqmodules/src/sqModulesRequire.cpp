// Module loading: resolve, guard against circular requires and forbidden modules, reuse a loaded module or
// read, compile (imports first) and run the file; and the script functions require and require_optional.
#include "sqModulesAssert.h"
#include "sqModulesNatives.h"
#include <compiler/parseapi.h>
#include <sqbaselib.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstring.h>
#include <sqvm.h>
#include <string.h>

namespace
{
// Turns a requested name into a module's exports. A script's require goes through the filter and
// the native modules before requireModule, which resolves the name, reuses a record of this
// generation or else reads, compiles and runs the file. Compiling parses the text, binds the
// leading imports, which may load further modules by the same route, and only then generates code.
// The runningScripts stack ties the steps together: it is the base for relative names and the
// guard against cycles, so each push needs its pop on every way out.
const char BOM[] = "\xEF\xBB\xBF";

Sqbind::Object string_object(HSRAVODIZVM vm, const char *s)
{
  sq_pushstring(vm, s, -1);
  HSQOBJECT o{};
  sq_getstackobj(vm, -1, &o);
  Sqbind::Object r(o, vm);
  sq_pop(vm, 1);
  return r;
}

Sqbind::Object plain_object(HSRAVODIZVM vm, SQObjectType type, SQObjectValue value)
{
  HSQOBJECT o{};
  o._type = type;
  o._unVal = value;
  return Sqbind::Object(o, vm);
}

// Both script functions share this body; the flag decides only what happens when nothing is found:
// a script error or null.
template <bool mustExist>
SQInteger require_impl(HSRAVODIZVM vm)
{
  SqModules *self = sqm_manager_from_top(vm);
  if (!self)
    return sq_throwerror(vm, "No module manager");
  // Modules load and run on the VM that owns the manager; a thread of it (newthread) shares its root table
  // but not its stack, so a require from there is the script's error rather than a failed check.
  if (self->sqvm != vm)
    return sq_throwerror(vm, "require: modules are loaded only on the VM that owns the module manager, not in a thread");
  // The ".s" type mask given at binding has already made the VM reject a call whose argument is
  // not a string.
  const char *name = "";
  sq_getstring(vm, 2, &name);
  // This reserved name is answered before the filter is asked, so a filter cannot forbid it.
  if (strcmp(name, "nivlo.native_modules") == 0)
  {
    const Sqbind::Array names = self->getNativeModuleNames();
    sq_pushobj(vm, names.GetObject());
    return 1;
  }
  if (self->moduleFilter && !self->moduleFilter(self, name))
    return sqstd_throwerrorf(vm, "Module '%s' is forbidden", name);
  bool searchNative = true, searchScript = true;
  self->fileAccess->getSearchTargets(name, searchNative, searchScript);
  // Every script that requires a native module gets the same registered object, not a copy.
  if (searchNative)
    if (const Sqbind::Object *native = self->findNativeModule(name))
    {
      sq_pushobj(vm, native->GetObject());
      return 1;
    }
  // Reached for a name that may only be native but is not registered, such as "os" with
  // SqModulesTamroFileAccess when the host has not added it.
  if (!searchScript)
  {
    if (mustExist)
      return sqstd_throwerrorf(vm, "Script module '%s' not found", name);
    sq_pushnull(vm);
    return 1;
  }
  Sqbind::Object exports(vm);
  std::string err;
  // The optional form forgives only a file that cannot be read. A file that is found but fails to
  // compile or run is an error in both forms.
  if (!self->requireModule(name, mustExist, SqModules::__fn__, exports, err))
    return sq_throwerror(vm, err.c_str());
  sq_pushobj(vm, exports.GetObject());
  return 1;
}
} // namespace

Sqbind::Object sqm_manager_pointer(SqModules *manager)
{
  SQObjectValue v{};
  v.pUserPointer = manager;
  return plain_object(manager->sqvm, OT_USERPOINTER, v);
}

// Must be called before the function pushes anything, while the free variable is still on top.
SqModules *sqm_manager_from_top(HSRAVODIZVM vm)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(vm, -1) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(vm, -1, &p)))
    return nullptr;
  return static_cast<SqModules *>(p);
}

SQInteger sqm_require(HSRAVODIZVM vm) { return require_impl<true>(vm); }
SQInteger sqm_require_optional(HSRAVODIZVM vm) { return require_impl<false>(vm); }

void SqModules::bindBaseLib(HSQOBJECT bindings)
{
  sq_pushobj(sqvm, bindings);
  sq_registerbaselib(sqvm);
  sq_pop(sqvm, 1);
}

void SqModules::bindModuleApi(HSQOBJECT bindings, const Sqbind::Object &stateStorage, const Sqbind::Object &refHolder,
  const char *moduleName, const char *fileName)
{
  Sqbind::Table b(bindings, sqvm);
  // The count of 3 is `this`, the key and the initializer; the state table follows as the free
  // variable, at stack index 4.
  b.SravodizFunc("persist", &sqm_persist_state, 3, ".sc", nullptr, 1, &stateStorage);
  // One value and the array: a call with another count is the VM's parameter error, not a broken invariant.
  b.SravodizFunc("keepref", &sqm_keepref, 2, nullptr, nullptr, 1, &refHolder);
  b.BindValue("__name__", -1, moduleName);
  b.BindValue("__filename__", -1, fileName);
  b.BindValue("__static_analysis__", -1, staticAnalysis);
}

void SqModules::bindRequireApi(HSQOBJECT bindings)
{
  Sqbind::Table b(bindings, sqvm);
  const Sqbind::Object manager = sqm_manager_pointer(this);
  b.SravodizFunc("require", &sqm_require, 2, ".s", nullptr, 1, &manager);
  b.SravodizFunc("require_optional", &sqm_require_optional, 2, ".s", nullptr, 1, &manager);
}

// Only the current generation is searched, so during a reload the old records do not count as
// loaded. The pointer is good until the list next changes.
SqModules::Module *SqModules::findModule(const char *resolvedFn)
{
  for (Module &m : modules)
    if (m.fileName == resolvedFn)
      return &m;
  return nullptr;
}

bool SqModules::checkCircularReferences(const std::string &resolved, const char *requested, std::string &errMsg)
{
  bool circular = false;
  // Resolved names are compared, so two spellings of one file are still caught. If a requires b
  // and b requires a, the stack holds a and b when a is asked for again, and the message lists
  // both.
  for (const std::string &s : runningScripts)
    circular |= s == resolved;
  if (!circular)
    return true;
  errMsg = sqm::format_string("Required script %s (%s) is currently being executed, possible circular require() "
                              "call.\nrequire() stack:",
    requested, resolved.c_str());
  for (const std::string &s : runningScripts)
    sqm::append_format(errMsg, "\n * %s", s.c_str());
  return false;
}

bool SqModules::requireModule(const char *requestedName, bool mustExist, const char *__name__,
  Sqbind::Object &exports, std::string &errMsg)
{
  // Copies: the texts may live in records that this call replaces.
  const std::string requested = requestedName ? requestedName : "";
  const char *const requestedFn = requested.c_str();
  errMsg.clear();
  exports = Sqbind::Object(sqvm);

  std::string resolved;
  // The base is whatever script is innermost now. A require made later from a function of a
  // finished module is not resolved against that module's own file, but against the script running
  // then, or against none.
  fileAccess->resolveFileName(requestedFn, runningScripts.empty() ? nullptr : runningScripts.back().c_str(), resolved);
  if (!checkCircularReferences(resolved, requestedFn, errMsg))
    return false;
  if (moduleFilter && !moduleFilter(this, requestedFn))
  {
    errMsg = sqm::format_string("Module '%s' is forbidden", requestedFn);
    return false;
  }
  if (const Module *loaded = findModule(resolved.c_str()))
  {
    exports = loaded->exports;
    return true;
  }
  std::vector<char> buffer;
  // With mustExist false this is success: exports stays null, although errMsg keeps the reader's
  // message.
  if (!fileAccess->readFile(resolved, requestedFn, buffer, errMsg))
    return !mustExist;

  const SQInteger prevTop = sq_gettop(sqvm);
  const std::string moduleName = __name__ ? __name__ : resolved;
  const Sqbind::Table stateStorage = setupStateStorage(resolved.c_str());
  const Sqbind::Array refHolder(sqvm, 0);
  // These names go in before the imports are merged, so an import cannot replace them: binding
  // another value as `persist` or `require` fails as a duplicate.
  Sqbind::Table bindings(sqvm);
  bindBaseLib(bindings.GetObject());
  bindModuleApi(bindings.GetObject(), stateStorage, refHolder, moduleName.c_str(), resolved.c_str());
  bindRequireApi(bindings.GetObject());
  SQM_ASSERT_TEXT(sq_gettop(sqvm) == prevTop, "sq_gettop(vm) == prevTop");

  // The whole buffer, its added zero byte included: the compiler takes a zero tail as the end of the text.
  tmv::Span<const char> text(buffer.data(), buffer.size());
  // The size test keeps memcmp within the buffer: an empty file arrives as a single zero byte.
  // Only three bytes are compared, leaving out the terminator of BOM.
  if (text.size() > 2 && memcmp(text.data(), BOM, 3) == 0)
    text = text.subspan(3);
  if (staticAnalysis)
    sq_checktrailingspaces(sqvm, resolved.c_str(), text.data(), SQInteger(text.size()));

  Sqbind::Object scriptClosure(sqvm);
  SQCompilation::SqASTData *ast = nullptr;
  // The tree is asked for only under static analysis, and then it belongs to this function, which
  // must release it on each path below.
  if (!compileScript(text, resolved, requestedFn, bindings, scriptClosure, errMsg, staticAnalysis ? &ast : nullptr))
  {
    sq_releaseASTData(sqvm, ast);
    SQM_ASSERT_TEXT(sq_gettop(sqvm) == prevTop, "sq_gettop(vm) == prevTop");
    return false;
  }

  const size_t rsIdx = runningScripts.size();
  runningScripts.push_back(resolved);
  // The closure goes below a null `this`, the one argument of the call. The call consumes the
  // argument and leaves the closure, with the result above it on success; hence one pop after a
  // failure and two after a success.
  sq_pushobj(sqvm, scriptClosure.GetObject());
  sq_pushnull(sqvm);
  // Lets resetStaticMemos reach this code while it runs, before it has a record.
  runningClosures.push_back(scriptClosure);
  // At the native-call limit the VM refuses the call before the code starts, and no handler sees why.
  const bool refusedAtLimit = sqvm->NativeDepthFull();
  const bool ran = SQ_SUCCEEDED(sq_call(sqvm, 1, SQTrue, SQTrue));
  runningClosures.pop_back();
  SQM_ASSERT_TEXT(runningScripts.size() == rsIdx + 1, "runningScripts.size() == rsIdx + 1");
  if (!ran)
  {
    // The script error itself has gone to the VM's error handler.
    runningScripts.pop_back();
    errMsg = sqm::format_string("Failed to run script %s (%s)", requestedFn, resolved.c_str());
    if (refusedAtLimit && sq_type(sqvm->_lasterror) == OT_STRING)
      sqm::append_format(errMsg, ": %s", _stringval(sqvm->_lasterror));
    sq_pop(sqvm, 1);
    sq_releaseASTData(sqvm, ast);
    SQM_ASSERT_TEXT(sq_gettop(sqvm) == prevTop, "sq_gettop(vm) == prevTop");
    return false;
  }
  HSQOBJECT result{};
  sq_getstackobj(sqvm, -1, &result);
  // The result is wrapped before the pop, which could otherwise drop the last reference to it.
  exports = Sqbind::Object(result, sqvm);
  sq_pop(sqvm, 2);
  SQM_ASSERT_TEXT(sq_gettop(sqvm) == prevTop, "sq_gettop(vm) == prevTop");

  // Added only after a successful run, so a module that failed has no record and is tried again by
  // the next require. Modules it required were added earlier, which gives the list its completion
  // order.
  modules.push_back(Module{resolved, exports, stateStorage, refHolder, scriptClosure, moduleName});
  // Analysis waits until the run is over, and needs the tree, the bindings and the source buffer
  // all still alive.
  if (staticAnalysis && ast)
    sq_analyzeast(sqvm, ast, &bindings.GetObject(), text.data(), SQInteger(text.size()));
  SQM_ASSERT_TEXT(runningScripts.size() == rsIdx + 1, "runningScripts.size() == rsIdx + 1");
  runningScripts.pop_back();
  sq_releaseASTData(sqvm, ast);
  return true;
}

bool SqModules::compileScript(tmv::Span<const char> source, const std::string &resolvedFn, const char *requestedFn,
  Sqbind::Table &bindings, Sqbind::Object &scriptClosure, std::string &errMsg, SQCompilation::SqASTData **returnAst)
{
  // Clears an earlier value first, so after a failure the caller does not hold a stale closure.
  scriptClosure.Release();
  std::string implErr;
  if (!compileScriptImpl(source, resolvedFn.c_str(), bindings, implErr, returnAst))
  {
    errMsg = sqm::format_string("Failed to compile file %s (%s)", requestedFn, resolvedFn.c_str());
    if (!implErr.empty())
      sqm::append_format(errMsg, ": %s", implErr.c_str());
    return false;
  }
  // compileScriptImpl left the closure on top; it is taken into the object before it is popped,
  // which restores the stack height.
  HSQOBJECT closure{};
  sq_getstackobj(sqvm, -1, &closure);
  scriptClosure = Sqbind::Object(closure, sqvm);
  sq_pop(sqvm, 1);
  return true;
}

bool SqModules::compileScriptImpl(tmv::Span<const char> source, const char *sourceName, Sqbind::Table &bindings,
  std::string &errMsg, SQCompilation::SqASTData **returnAst)
{
  errMsg.clear();
  if (onCompileFileCallback)
    onCompileFileCallback(sqvm, sourceName);
  const SQInteger size = SQInteger(source.size());
  SQCompilation::SqASTData *ast =
    sq_parsetoast(sqvm, source.data(), size, sourceName, staticAnalysis ? SQTrue : SQFalse, compileRaiseError);
  // From here the caller owns the tree. The failure paths below release it themselves and set the
  // caller's pointer back to null, so that it is not released twice.
  if (returnAst)
    *returnAst = ast;
  if (!ast)
    return false;
  if (onAstCallback)
    onAstCallback(sqvm, ast, callbackUserPointer);

  SQInteger count = 0;
  tagSQModuleImport *records = nullptr;
  const bool importsRes = SQ_SUCCEEDED(sq_getimports(sqvm, ast, &count, &records));
  SQM_ASSERT_TEXT(importsRes, "importsRes");
  // Imports must be bound before code generation, which resolves the script's names against this
  // table. This runs the top-level code of imported scripts that are not loaded yet.
  const bool imported = importModules(sourceName, bindings, records, int(count), errMsg);
  // Freed before the result is looked at, so both outcomes release the records; errMsg is a string
  // of its own and stays valid.
  sq_freeimports(sqvm, count, records);
  if (!imported)
  {
    sq_releaseASTData(sqvm, ast);
    if (returnAst)
      *returnAst = nullptr;
    return false;
  }

  // The script sees its bindings through a frozen reference.
  HSQOBJECT frozen = bindings.GetObject();
  // The flag is set on a copy of the handle, not on the table, so native code can still write
  // through `bindings`.
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  if (SQ_FAILED(sq_translateasttobytecode(sqvm, ast, &frozen, source.data(), size, compileRaiseError)))
  {
    sq_releaseASTData(sqvm, ast);
    if (returnAst)
      *returnAst = nullptr;
    return false;
  }
  // When the caller takes the tree it does the analysis itself, after the run; doing it here too
  // would report everything twice.
  if (staticAnalysis && !returnAst)
    sq_analyzeast(sqvm, ast, &bindings.GetObject(), source.data(), size);
  if (onBytecodeCallback)
  {
    HSQOBJECT closure{};
    sq_getstackobj(sqvm, -1, &closure);
    onBytecodeCallback(sqvm, closure, callbackUserPointer);
  }
  if (!returnAst)
    sq_releaseASTData(sqvm, ast);
  return true;
}

bool SqModules::importModules(const char *sourceName, Sqbind::Table &bindings, const tagSQModuleImport *imports,
  int count, std::string &errMsg)
{
  if (count <= 0 || !imports)
    return true;
  // Imported names resolve relative to the importing file, and circular imports are found.
  const size_t rsIdx = runningScripts.size();
  // The importing file is not yet on the stack, because requireModule pushes it only after
  // compiling. Without this, a importing b and b importing a would load each other without end.
  runningScripts.push_back(sourceName);
  bool ok = true;
  // Stops at the first failure. Names bound by earlier imports stay in the table, which
  // requireModule then drops with the failed module.
  for (int i = 0; i < count && ok; i++)
    ok = importOne(sourceName, bindings, imports[i], errMsg);
  SQM_ASSERT_TEXT(runningScripts.size() == rsIdx + 1, "runningScripts.size() == rsIdx + 1");
  runningScripts.pop_back();
  return ok;
}

bool SqModules::importOne(const char *sourceName, Sqbind::Table &bindings, const tagSQModuleImport &imp,
  std::string &errMsg)
{
  // Asked before the native lookup, so the filter governs native modules too.
  if (moduleFilter && !moduleFilter(this, imp.name))
  {
    errMsg = sqm::format_string("%s:%d:%d: Module '%s' is forbidden", sourceName, int(imp.line), int(imp.column), imp.name);
    return false;
  }
  // Native modules first, then scripts; the file access's search targets are not consulted here.
  Sqbind::Object exports(sqvm);
  if (const Sqbind::Object *native = findNativeModule(imp.name))
    exports = *native;
  else
  {
    std::string requireErr;
    // An import is never optional: a missing file stops the compilation of the importing script.
    if (!requireModule(imp.name, true, __fn__, exports, requireErr))
    {
      errMsg = sqm::format_string("Import error at %s:%d:%d: %s", sourceName, int(imp.line), int(imp.column),
        requireErr.c_str());
      return false;
    }
  }

  std::string mergeErr;
  // Without a slot list the whole exports value is bound under one name, the alias if given. Any
  // type of export will do here.
  if (imp.numSlots <= 0 || !imp.slots)
  {
    const Sqbind::Object key = string_object(sqvm, imp.alias ? imp.alias : imp.name);
    if (mergeBindings(bindings, key, exports, mergeErr))
      return true;
    errMsg = sqm::format_string("%s:%d:%d: %s", sourceName, int(imp.line), int(imp.column), mergeErr.c_str());
    return false;
  }
  // Picking out fields needs named slots, so a module that returns, say, a function can only be
  // imported whole.
  if (exports.GetType() != OT_TABLE && exports.GetType() != OT_CLASS)
  {
    errMsg = sqm::format_string("%s:%d:%d: module '%s' export is not a table or class", sourceName, int(imp.line),
      int(imp.column), imp.name);
    return false;
  }
  const Sqbind::TableBase fields(exports.GetObject(), sqvm);
  for (int32_t i = 0; i < imp.numSlots; i++)
  {
    const SQCompilation::SQModuleImportSlot &slot = imp.slots[i];
    // A star slot brings in all the fields under their own names and may stand beside named slots.
    if (strcmp(slot.name, "*") == 0)
    {
      if (mergeBindings(bindings, exports, mergeErr))
        continue;
      errMsg = sqm::format_string("%s:%d: %s", sourceName, int(imp.line), mergeErr.c_str());
      return false;
    }
    const Sqbind::Object key = string_object(sqvm, slot.name);
    // The key is tested before its value is read, so a missing field is reported at the slot's own
    // line and column.
    if (!fields.RawHasKey(key))
    {
      errMsg = sqm::format_string("%s:%d:%d no field '%s' in module '%s' exports", sourceName, int(slot.line),
        int(slot.column), slot.name, imp.name);
      return false;
    }
    const Sqbind::Object value = fields.GetSlotImpl<false>(key);
    // The alias changes only the name bound here; the field is still looked up under its own name.
    // Taking `sin` as `s` from "math" binds `s` alone.
    if (!mergeBindings(bindings, slot.alias ? string_object(sqvm, slot.alias) : key, value, mergeErr))
    {
      errMsg = sqm::format_string("%s:%d:%d: %s", sourceName, int(slot.line), int(slot.column), mergeErr.c_str());
      return false;
    }
  }
  return true;
}

bool SqModules::mergeBindings(Sqbind::Table &target, const Sqbind::Object &key, const Sqbind::Object &value,
  std::string &errMsg)
{
  const SQInteger top = sq_gettop(sqvm);
  HSQOBJECT present{};
  // A failed lookup means the name is free. The stack is put back to its old height after each
  // call, whatever the calls leave there.
  if (SQ_FAILED(sq_obj_get(sqvm, &target.GetObject(), &key.GetObject(), &present, SQTrue)))
  {
    sq_settop(sqvm, top);
    const bool created =
      SQ_SUCCEEDED(sq_obj_newslot(sqvm, &target.GetObject(), &key.GetObject(), &value.GetObject(), SQFalse));
    SQM_ASSERT_TEXT(created, "sq_obj_newslot(bindings)");
    sq_settop(sqvm, top);
    return true;
  }
  // Binding one value twice is harmless, as when two star imports share a function. Different
  // values under one name are refused, so the order of imports cannot silently decide which one a
  // script sees.
  const bool same = sq_obj_is_equal(sqvm, &present, &value.GetObject());
  sq_settop(sqvm, top);
  if (same)
    return true;
  errMsg = sqm::format_string("Duplicate field '%s' in imported bindings", key.GetVar<std::string>().value.c_str());
  return false;
}

bool SqModules::mergeBindings(Sqbind::Table &target, const Sqbind::Object &source, std::string &errMsg)
{
  Sqbind::Object::iterator it;
  // Stops at the first clash; fields merged before it stay in the target.
  while (source.Next(it))
    if (!mergeBindings(target, it.getKey(), it.getValue(), errMsg))
      return false;
  return true;
}
