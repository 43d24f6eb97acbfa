// The static analyzer under libFuzzer. Each input is a flag byte and a source text. The flag byte picks:
//   bit 0     compilation option 4 (requires and imports are not resolved)
//   bit 1     the configuration: the built-in lists (clear) or the built-in lists and a configuration
//             file naming every key (set)
//   bits 2-3  the bindings: 0 none, 1 the base library's globals, 2 host values, 3 both
//   bit 4     the source is also read as a configuration text and applied
// Host values: a script closure with defaults, natives checking 0, 3 and -2 arguments, tables with and
// without "__dynamic_content__", a class, an instance, an array, a weak reference, null and a native
// "require_optional". Per input, in the run's one VM: the whitespace check, the split compile (parse keeping
// comments, imports, translation), the analysis, the cross-file report, and the name tables emptied. Nothing
// may crash or trip a sanitizer, and after each input every VM block it took must have gone back.
#include "fuzzVm.h"
#include <sqbaselib.h>
#include <sravodiz.h>
#include <static_analyzer/analyzer.h>
#include <static_analyzer/global_names.h>
#include <static_analyzer/key_value_file.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
constexpr uint8_t FLAG_SKIP_REQUIRES = 1, FLAG_CONFIG = 2, FLAG_SOURCE_AS_CONFIG = 16;
constexpr int BINDINGS_SHIFT = 2;
constexpr uint8_t BINDINGS_BASE = 1, BINDINGS_HOST = 2;

const char *const CONFIG_TEXT = "report_missing_modules = yes\n"
                                "forbidden_function = dofile loadfile\n"
                                "function_can_return_null = maybe_null\n"
                                "function_result_must_be_utilized = pure\n"
                                "function_can_return_string = str\n"
                                "function_should_return_bool_prefix = ok\n"
                                "function_should_return_something_prefix = make\n"
                                "function_forbidden_parent_dir = load\n"
                                "function_modifies_object = poke\n"
                                "function_must_be_called_from_root = init\n"
                                "function_requires_result_from_callback = pick\n"
                                "function_ignores_callback_result = visit\n";

void quiet_handler(HSRAVODIZVM, tagSQMessageSeverity, const char *, const char *, SQInteger, SQInteger, const char *) {}

SQInteger returns_null(HSRAVODIZVM) { return 0; }

void push_native(HSRAVODIZVM v, const char *name, SQInteger paramsCheck)
{
  sq_newclosure(v, &returns_null, 0);
  sq_setparamscheck(v, paramsCheck, nullptr);
  sq_setnativeclosurename(v, -1, name);
}

// A new slot of the table below the key and value on top.
void new_slot(HSRAVODIZVM v) { sq_newslot(v, -3, SQFalse); }

// Adds the host values to the table on top.
void add_host_values(HSRAVODIZVM v)
{
  const SQInteger table = sq_gettop(v);
  const char *closureSrc = "return function(a, b = 1, c = \"x\") { return a }";
  if (SQ_SUCCEEDED(sq_compile(v, closureSrc, SQInteger(strlen(closureSrc)), "host.nut", SQFalse, nullptr)))
  {
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)))
    {
      sq_pushstring(v, "hostFunction", -1);
      sq_push(v, -2);
      sq_newslot(v, table, SQFalse);
    }
  }
  sq_settop(v, table);

  const struct
  {
    const char *name;
    SQInteger paramsCheck;
  } natives[] = {{"anyArgs", 0}, {"threeArgs", 3}, {"atLeastTwo", -2}, {"require_optional", 2}};
  for (const auto &n : natives)
  {
    sq_pushstring(v, n.name, -1);
    push_native(v, n.name, n.paramsCheck);
    new_slot(v);
  }

  sq_pushstring(v, "dynamicTable", -1);
  sq_newtable(v);
  sq_pushstring(v, "__dynamic_content__", -1);
  sq_pushbool(v, SQTrue);
  new_slot(v);
  new_slot(v);
  sq_pushstring(v, "plainTable", -1);
  sq_newtable(v);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 1);
  new_slot(v);
  new_slot(v);

  // The class, then an instance of it and a weak reference to the instance, each under its own name.
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "member", -1);
  sq_pushinteger(v, 2);
  new_slot(v);
  sq_pushstring(v, "method", -1);
  push_native(v, "method", 1);
  new_slot(v);
  const SQInteger klass = sq_gettop(v);
  sq_pushstring(v, "hostInstance", -1);
  sq_createinstance(v, klass);
  sq_pushstring(v, "hostWeak", -1);
  sq_weakref(v, -2);
  sq_newslot(v, table, SQFalse);
  sq_newslot(v, table, SQFalse);
  sq_pushstring(v, "HostClass", -1);
  sq_push(v, klass);
  sq_newslot(v, table, SQFalse);
  sq_settop(v, table);

  sq_pushstring(v, "hostArray", -1);
  sq_newarray(v, 0);
  sq_pushinteger(v, 3);
  sq_arrayappend(v, -2);
  new_slot(v);
  sq_pushstring(v, "hostNull", -1);
  sq_pushnull(v);
  new_slot(v);
}

void apply_config_text(const char *text, const char *name)
{
  KeyValueFile cfg;
  cfg.loadFromString(text, name);
  sq_loadanalyzerconfigblk(cfg);
}

void analyze_one(HSRAVODIZVM v, const std::string &source, uint8_t flags)
{
  sq_resetanalyzerconfig();
  if (flags & FLAG_CONFIG)
    apply_config_text(CONFIG_TEXT, "fuzz.cfg");
  if (flags & FLAG_SOURCE_AS_CONFIG)
    apply_config_text(source.c_str(), ""); // no file name: includes fail without opening anything

  sq_setcompilationoption(v, SQCompilation::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION,
    (flags & FLAG_SKIP_REQUIRES) ? SQTrue : SQFalse);
  const uint8_t bindingKind = (flags >> BINDINGS_SHIFT) & 3;
  HSQOBJECT bindings;
  const HSQOBJECT *bindingsPtr = nullptr;
  if (bindingKind)
  {
    sq_newtable(v);
    if (bindingKind & BINDINGS_BASE)
      sq_registerbaselib(v);
    if (bindingKind & BINDINGS_HOST)
      add_host_values(v);
    sq_getstackobj(v, -1, &bindings);
    bindingsPtr = &bindings;
  }

  const SQInteger size = SQInteger(source.size());
  sq_checktrailingspaces(v, "fuzz.nut", source.data(), size);
  if (SQCompilation::SqASTData *ast = sq_parsetoast(v, source.data(), size, "fuzz.nut", SQTrue, SQTrue))
  {
    SQInteger count = 0;
    tagSQModuleImport *imports = nullptr;
    if (SQ_SUCCEEDED(sq_getimports(v, ast, &count, &imports)))
      sq_freeimports(v, count, imports);
    const SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, bindingsPtr, source.data(), size, SQTrue)))
      sq_analyzeast(v, ast, bindingsPtr, source.data(), size);
    sq_settop(v, top);
    sq_releaseASTData(v, ast);
  }
  sq_checkglobalnames(v);
  SQCompilation::resetGlobalNameTables();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
  HSRAVODIZVM vm = fuzzvm::vm([](HSRAVODIZVM v) { sq_setcompilererrorhandler(v, &quiet_handler); });
  fuzzvm::run(vm, "the analysis", [&](HSRAVODIZVM v) { analyze_one(v, source, data[0]); });
  return 0;
}
