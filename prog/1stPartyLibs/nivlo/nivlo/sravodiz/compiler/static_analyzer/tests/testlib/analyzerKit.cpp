#include "analyzerKit.h"
#include <compilationcontext.h>
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqbaselib.h>
#include <sqvm.h>
#include <static_analyzer/global_names.h>
#include <static_analyzer/key_value_file.h>
#include <testlib/diagRecorder.h>

namespace sqatest
{
namespace
{
std::string line_of(const sqtest::ErrorHandlerRecord &r, bool withFile)
{
  std::string out = withFile ? r.sourceName + ":" : std::string();
  return out + std::to_string(r.line) + ":" + std::to_string(r.column) + ": " + r.message;
}

void analyze_one(HSRAVODIZVM v, const SourceFile &file, const HSQOBJECT *bindings)
{
  const SQInteger size = SQInteger(file.text.size());
  sq_checktrailingspaces(v, file.name.c_str(), file.text.data(), size);
  SQCompilation::SqASTData *ast = sq_parsetoast(v, file.text.data(), size, file.name.c_str(), SQTrue, SQTrue);
  if (!ast)
    return;
  const SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, bindings, file.text.data(), size, SQTrue)))
    sq_analyzeast(v, ast, bindings, file.text.data(), size);
  sq_settop(v, top);
  sq_releaseASTData(v, ast);
}

std::vector<std::string> run(const std::vector<SourceFile> &files, const BindingsMaker &makeBindings,
  const char *config, bool crossFile)
{
  sqtest::DisabledFlagsGuard flags;
  for (SQCompilation::DiagnosticDescriptor &d : SQCompilation::diagnosticDescriptors)
    d.disabled = false;
  SQCompilation::resetGlobalNameTables();
  sq_resetanalyzerconfig();
  KeyValueFile cfg; // an empty file still sets the switch back to its default
  if (config)
  {
    EXPECT_TRUE(cfg.loadFromString(config, "test.cfg")) << "the configuration does not load";
  }
  sq_loadanalyzerconfigblk(cfg);

  const uint32_t blocksBefore = sqmemtrace::mem_cur_ptrs.load();
  std::vector<std::string> lines;
  {
    HSRAVODIZVM v = sq_open(1024);
    {
      sqtest::DiagnosticsRecorder recorder(v);
      HSQOBJECT bindings;
      const HSQOBJECT *bindingsPtr = nullptr;
      if (makeBindings)
      {
        makeBindings(v);
        sq_getstackobj(v, -1, &bindings); // the stack slot keeps the value alive
        bindingsPtr = &bindings;
      }
      for (const SourceFile &f : files)
        analyze_one(v, f, bindingsPtr);
      if (crossFile)
        sq_checkglobalnames(v);
      for (const sqtest::ErrorHandlerRecord &r : recorder.errors)
        lines.push_back(line_of(r, crossFile));
    }
    sq_close(v);
  }
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksBefore) << "the analysis left VM blocks behind";
  SQCompilation::resetGlobalNameTables();
  return lines;
}
} // namespace

BindingsMaker base_globals()
{
  return [](HSRAVODIZVM v) {
    sq_newtable(v);
    sq_registerbaselib(v);
  };
}

BindingsMaker names_table(std::vector<std::string> names)
{
  return [names](HSRAVODIZVM v) {
    sq_newtable(v);
    for (const std::string &n : names)
    {
      sq_pushstring(v, n.c_str(), SQInteger(n.size()));
      sq_pushnull(v);
      sq_newslot(v, -3, SQFalse);
    }
  };
}

std::vector<std::string> analyze(std::string_view source, const BindingsMaker &bindings, const char *config)
{
  return run({{"test.nut", std::string(source)}}, bindings, config, false);
}

std::vector<std::string> analyze_files(const std::vector<SourceFile> &files, const BindingsMaker &bindings,
  const char *config)
{
  return run(files, bindings, config, true);
}
} // namespace sqatest
