#include "nivlocheck.h"
#include "hostBindings.h"
#include "../nivloToolCommon.h"
#include <compiler/parseapi.h>
#include <compiler/static_analyzer/analyzer.h>
#include <compiler/static_analyzer/key_value_file.h>
#include <sqbaselib.h>
#include <sravodiz.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// The VM's hooks and the configuration's error printer carry no user pointer: one run at a time uses these.
FILE *g_out = stdout;
FILE *g_err = stderr;
bool g_reported = false;
// The folder of the file being checked, where the host's `require` finds script files.
std::string g_dir;

void print_report(HSRAVODIZVM, tagSQMessageSeverity severity, const char *message, const char *sourceName,
  SQInteger line, SQInteger column, const char *)
{
  const bool error = severity == SEV_ERROR;
  g_reported = g_reported || !error;
  nivlo_tool_print_report(error ? g_err : g_out, sourceName, line, column, message);
}

void print_config_error(const char *message) { fputs(message, g_err); }

// The module functions a script may call; nothing is run, so they only have to exist.
SQInteger module_function(HSRAVODIZVM) { return 0; }

bool file_exists(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f)
    fclose(f);
  return f != nullptr;
}

// `require` and `require_optional` of a host's bindings, called by the analyzer with the module's name: the
// stand-in of a native module (the table of modules is the free variable), a table of unknown content for a
// script file beside the checked file or the working folder, null for anything else.
SQInteger host_require(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  const char *name = nullptr;
  if (top < 3 || SQ_FAILED(sq_getstring(v, 2, &name)))
    return 0;
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, top)))
    return 1;
  if (!file_exists(g_dir + name) && !file_exists(name))
    return 0;
  sq_newtable(v);
  sq_pushstring(v, "__dynamic_content__", -1);
  sq_pushbool(v, SQTrue);
  sq_newslot(v, -3, SQFalse);
  return 1;
}

// Pushes the bindings a module sees: the base library's globals and the module manager's names, whose
// `require` finds the host's modules at modulesIdx when it is not 0.
void push_bindings(HSRAVODIZVM v, SQInteger modulesIdx)
{
  sq_newtable(v);
  sq_registerbaselib(v);
  for (const char *name : {"require", "require_optional", "persist", "keepref"})
  {
    const bool host = modulesIdx != 0 && strncmp(name, "require", 7) == 0;
    sq_pushstring(v, name, -1);
    if (host)
      sq_push(v, modulesIdx);
    sq_newclosure(v, host ? &host_require : &module_function, host ? 1 : 0);
    sq_setparamscheck(v, 0, nullptr);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
  }
  sq_pushstring(v, "__static_analysis__", -1);
  sq_pushbool(v, SQTrue);
  sq_newslot(v, -3, SQFalse);
}

// Sets a string slot of the table on top.
void set_string(HSRAVODIZVM v, const char *name, const char *value)
{
  sq_pushstring(v, name, -1);
  sq_pushstring(v, value, -1);
  sq_newslot(v, -3, SQFalse);
}

// The names the file's imports bind: a whole module under its alias or its own name, or each named slot.
std::vector<std::string> import_names(HSRAVODIZVM v, SQCompilation::SqASTData *ast)
{
  std::vector<std::string> names;
  SQInteger count = 0;
  tagSQModuleImport *imports = nullptr;
  if (SQ_FAILED(sq_getimports(v, ast, &count, &imports)))
    return names;
  for (SQInteger i = 0; i < count; ++i)
  {
    const tagSQModuleImport &imp = imports[i];
    if (imp.numSlots == 0)
      names.push_back(imp.alias ? imp.alias : imp.name);
    for (int32_t s = 0; s < imp.numSlots; ++s)
      if (strcmp(imp.slots[s].name, "*") != 0)
        names.push_back(imp.slots[s].alias ? imp.slots[s].alias : imp.slots[s].name);
  }
  sq_freeimports(v, count, imports);
  return names;
}

// One file: the whitespace check, the parse with comments, the translation against the bindings and empty
// tables for its imports, and the analysis against the bindings alone. False when it cannot be read or does
// not compile.
bool check_file(HSRAVODIZVM v, const char *path, SQInteger bindingsIdx)
{
  std::string text;
  if (!nivlo_tool_read_file(path, text))
  {
    fprintf(g_err, "nivlocheck: cannot read '%s'\n", path);
    return false;
  }
  const size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const char *src = text.data() + skip;
  const SQInteger size = SQInteger(text.size() - skip);
  const SQInteger top = sq_gettop(v);
  const char *slash = strrchr(path, '/');
  g_dir.assign(path, slash ? size_t(slash - path + 1) : 0);

  sq_push(v, bindingsIdx);
  set_string(v, "__name__", path);
  set_string(v, "__filename__", path);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);

  sq_checktrailingspaces(v, path, src, size);
  SQCompilation::SqASTData *ast = sq_parsetoast(v, src, size, path, SQTrue, SQTrue);
  bool ok = ast != nullptr;
  if (ok)
  {
    // The translation's own copy: the imported names exist for it as empty tables.
    sq_clone(v, -1);
    for (const std::string &name : import_names(v, ast))
    {
      sq_pushstring(v, name.c_str(), SQInteger(name.size()));
      sq_newtable(v);
      sq_newslot(v, -3, SQFalse);
    }
    HSQOBJECT translation;
    sq_getstackobj(v, -1, &translation);
    ok = SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, &translation, src, size, SQTrue));
    if (ok)
      sq_analyzeast(v, ast, &bindings, src, size);
    sq_releaseASTData(v, ast);
  }
  sq_settop(v, top);
  return ok;
}

int usage(FILE *err)
{
  fprintf(err, "usage: nivlocheck [--config FILE] [--bindings FILE] FILE...\n");
  return NIVLOCHECK_FAILURE;
}
} // namespace

int nivlocheck_run(int argc, char **argv, FILE *out, FILE *err)
{
  const char *config = nullptr;
  const char *hostBindings = nullptr;
  int i = 0;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i)
  {
    const bool isConfig = strcmp(argv[i], "--config") == 0, isBindings = strcmp(argv[i], "--bindings") == 0;
    if ((isConfig || isBindings) && i + 1 < argc)
      (isConfig ? config : hostBindings) = argv[++i];
    else if (strcmp(argv[i], "--") == 0)
    {
      ++i;
      break;
    }
    else
    {
      if (isConfig || isBindings)
        fprintf(err, "nivlocheck: '%s' needs a file\n", argv[i]);
      else
        fprintf(err, "nivlocheck: unknown option '%s'\n", argv[i]);
      return usage(err);
    }
  }
  if (i >= argc)
    return usage(err);

  g_out = out;
  g_err = err;
  g_reported = false;
  bool failed = false;

  sq_resetanalyzerconfig();
  if (config)
  {
    KeyValueFile cfg;
    cfg.errorPrinter = &print_config_error;
    if (cfg.loadFromFile(config))
      sq_loadanalyzerconfigblk(cfg);
    else
    {
      fprintf(err, "nivlocheck: the configuration '%s' does not load\n", config);
      failed = true;
    }
  }

  HSRAVODIZVM v = sq_open(1024);
  sq_setcompilererrorhandler(v, &print_report);
  // A host's bindings: its constants join the VM's, its root names are known globals, and requires are
  // resolved against its modules.
  SQInteger modulesIdx = 0;
  std::string bindingsError;
  if (hostBindings && nivlo_bindings_read(v, hostBindings, bindingsError))
  {
    modulesIdx = sq_gettop(v);
    HSQOBJECT globals;
    sq_getstackobj(v, -2, &globals);
    sq_mergeglobalnames(&globals);
  }
  else if (hostBindings)
  {
    fprintf(err, "nivlocheck: bindings %s\n", bindingsError.c_str());
    failed = true;
  }
  sq_setcompilationoption(v, SQCompilation::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION, modulesIdx ? SQFalse : SQTrue);
  push_bindings(v, modulesIdx);
  const SQInteger bindingsIdx = sq_gettop(v);
  for (; i < argc; ++i)
    failed = !check_file(v, argv[i], bindingsIdx) || failed;
  sq_checkglobalnames(v);
  sq_close(v);

  fflush(out);
  fflush(err);
  g_out = stdout;
  g_err = stderr;
  if (failed)
    return NIVLOCHECK_FAILURE;
  return g_reported ? NIVLOCHECK_REPORTS : NIVLOCHECK_CLEAN;
}
