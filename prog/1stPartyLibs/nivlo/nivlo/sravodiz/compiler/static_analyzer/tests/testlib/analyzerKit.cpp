/*
 * Drives one test run from source text to report lines. The public entry points all go through
 * run, which sets up the process-wide state, opens a VM, hands each source to analyze_one and
 * turns the recorded errors into strings before the VM closes. A probe run goes the same way but
 * drops those strings: its result is collected by a ProbeRecorder, which the analysis calls back
 * through the installed value probe. Because the diagnostic flags, the configuration, the global
 * name tables and the probe are shared by the process, runs must not overlap.
 */
#include "analyzerKit.h"
#include <compilationcontext.h>
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqbaselib.h>
#include <sqvm.h>
#include <static_analyzer/global_names.h>
#include <static_analyzer/key_value_file.h>
#include <static_analyzer/external_value.h>
#include <static_analyzer/value_ref.h>
#include <sqobject.h>
#include <sqstring.h>
#include <ast.h>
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

// translationOnly: a name the translation knows in addition (bound to null), which the analysis does not.
void analyze_one(HSRAVODIZVM v, const SourceFile &file, const HSQOBJECT *bindings, const char *translationOnly)
{
  const SQInteger size = SQInteger(file.text.size());
  // Works on the raw text before the parse, so its findings come first in the lines and are there
  // even for a source that does not parse.
  sq_checktrailingspaces(v, file.name.c_str(), file.text.data(), size);
  SQCompilation::SqASTData *ast = sq_parsetoast(v, file.text.data(), size, file.name.c_str(), SQTrue, SQTrue);
  // Without a tree there is nothing to translate, analyse or release; run goes on with the next
  // source.
  if (!ast)
    return;
  // Everything pushed from here on, the extra table and the translated function included, is
  // dropped by the sq_settop at the end, whether or not the translation succeeds.
  const SQInteger top = sq_gettop(v);
  HSQOBJECT translation;
  const HSQOBJECT *translationBindings = bindings;
  if (translationOnly)
  {
    if (bindings)
    {
      // The name goes into a clone: adding it to the caller's table itself would show it to the
      // analysis too, which gets the plain bindings.
      sq_pushobj(v, *bindings);
      sq_clone(v, -1);
    }
    else
      sq_newtable(v);
    sq_pushstring(v, translationOnly, -1);
    sq_pushnull(v);
    // Index -3 is the table below the key and the value. The call pops those two, so the table is
    // on top again for sq_getstackobj, and its stack slot keeps it alive during the translation.
    sq_newslot(v, -3, SQFalse);
    sq_getstackobj(v, -1, &translation);
    translationBindings = &translation;
  }
  // A source that parses but does not translate is not analysed; its lines hold only what was
  // reported up to that point.
  if (SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, translationBindings, file.text.data(), size, SQTrue)))
  {
    // The analysis may call the VM (a host's require_optional): it leaves the stack as it found it.
    const SQInteger translated = sq_gettop(v);
    sq_analyzeast(v, ast, bindings, file.text.data(), size);
    if (sq_gettop(v) != translated)
      ADD_FAILURE() << file.name << ": the analysis moved the stack top from " << translated << " to " << sq_gettop(v);
  }
  sq_settop(v, top);
  sq_releaseASTData(v, ast);
}

std::vector<std::string> run(const std::vector<SourceFile> &files, const BindingsMaker &makeBindings,
  const char *config, bool crossFile, const char *translationOnly = nullptr, const CrossFileStep &step = {})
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

  // Counted after the configuration is loaded and before the VM opens, so that the comparison
  // after sq_close covers just the VM's lifetime.
  const uint32_t blocksBefore = sqmemtrace::mem_cur_ptrs.load();
  std::vector<std::string> lines;
  {
    HSRAVODIZVM v = sq_open(1024);
    {
      // The recorder is bound to the VM, so the inner block ends its life before sq_close. The
      // lines are strings of their own and outlive both.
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
        analyze_one(v, f, bindingsPtr, translationOnly);
      // A step replaces the global name check, it does not precede it. With crossFile false
      // neither runs.
      if (crossFile && step)
        step(v, [&recorder] { recorder.withoutErrorHandler(); });
      else if (crossFile)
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

// Indexed by ValueState, so the order must follow the enum: 0 is ASSIGNED, 4 is DECLARED. A new
// state needs its entry here, or onProbe reads past the end.
const char *const STATE_NAMES[] = {"ASSIGNED", "INITIAL", "MIXED", "UNKNOWN", "DECLARED"};

// An integer, string or bool as its value, anything else as its type name.
std::string render_host_value(const tagSQObject &o)
{
  switch (sq_type(o))
  {
    case OT_INTEGER: return std::to_string(o._unVal.nInteger);
    case OT_BOOL: return o._unVal.nInteger ? "true" : "false";
    // Built from the stored length, so a zero byte inside the string does not cut it short.
    case OT_STRING: return "\"" + std::string(_stringval(o), size_t(_string(o)->_len)) + "\"";
    default: return GetTypeName(o);
  }
}
} // namespace

BindingsMaker base_globals()
{
  return [](HSRAVODIZVM v) {
    sq_newtable(v);
    sq_registerbaselib(v);
  };
}

// A native taking anything and returning null: a bound name that is neither null nor checked for arguments.
static SQInteger any_function(HSRAVODIZVM) { return 0; }

BindingsMaker names_table(std::vector<std::string> names)
{
  // The names are captured by value because the maker runs later, inside run, when the caller's
  // vector may be gone.
  return [names](HSRAVODIZVM v) {
    sq_newtable(v);
    for (const std::string &n : names)
    {
      sq_pushstring(v, n.c_str(), SQInteger(n.size()));
      sq_newclosure(v, any_function, 0);
      // Pops the name and the closure, which leaves the table as the single value a BindingsMaker
      // has to push.
      sq_newslot(v, -3, SQFalse);
    }
  };
}

// The name is initialised before the probe is installed, since members are set in declaration
// order. Nested recorders must end in reverse order of creation, as each puts back the probe it
// found.
ProbeRecorder::ProbeRecorder(std::string probeName, bool file) :
  name(std::move(probeName)), withFile(file), previous(SQCompilation::setValueProbe(this))
{}

ProbeRecorder::~ProbeRecorder() { SQCompilation::setValueProbe(previous); }

void ProbeRecorder::onProbe(const char *sourceName, const SQCompilation::CallExpr *call,
  const SQCompilation::Id *argument, const SQCompilation::ValueRef *v, bool nullable, bool muted)
{
  // A new line at the call's first identifier argument: a call walked again (loop passes) starts afresh.
  const SQCompilation::Expr *first = nullptr;
  for (const SQCompilation::Expr *a : call->_args)
    if (a->op() == SQCompilation::TO_ID)
    {
      first = a;
      break;
    }
  if (argument == first || lines.empty())
  {
    std::string head = withFile ? std::string(sourceName ? sourceName : "") + ":" : std::string();
    lines.push_back(head + std::to_string(call->lineStart()) + (muted ? " muted:" : ":"));
  }
  std::string item = std::string(" ") + argument->name() + "=" + (v ? STATE_NAMES[v->state] : "-");
  if (v && v->externalValue)
    item += "(" + render_host_value(v->externalValue->value) + ")";
  if (nullable)
    item += "?";
  lines.back() += item;
}

std::vector<std::string> probe(std::string_view source, const BindingsMaker &bindings, const char *config)
{
  ProbeRecorder recorder;
  // The last argument must equal the recorder's default name. The diagnostics are dropped here,
  // but the expectations inside run still count as test failures.
  run({{"test.nut", std::string(source)}}, bindings, config, false, "probe");
  return recorder.lines;
}

std::vector<std::string> analyze(std::string_view source, const BindingsMaker &bindings, const char *config)
{
  return run({{"test.nut", std::string(source)}}, bindings, config, false);
}

std::vector<std::string> analyze_files(const std::vector<SourceFile> &files, const BindingsMaker &bindings,
  const char *config, const CrossFileStep &step)
{
  return run(files, bindings, config, true, nullptr, step);
}
void run_rule_cases(const std::vector<RuleCase> &cases)
{
  // Whole vectors are compared, so a missing, additional or reordered line fails the row; the rows
  // after it still run.
  for (const RuleCase &c : cases)
    EXPECT_EQ(analyze(c.source, c.bindings, c.config), c.lines) << c.what << ":\n" << c.source;
}
} // namespace sqatest
