// Memory tracing's size walk and the log interceptor. `get_nivlo_object_size` of a graph of about 10^6 values
// (1000 rows, half arrays of 999 integers, half tables of 499 string keys to integers) against the floor: a
// native walk of the same graph with sq_next that only counts the values; and the limited walk of
// `is_nivlo_object_larger_than` with a limit of 4096 bytes against the full walk. Then the engine log's
// warning and error lines with the interceptor installed and 100 tags registered (none in the line, so every
// tag is searched for) against the same lines with no interceptor installed.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <bindNivloEx/logerrSqInterceptor.h>
#include <bindNivloEx/sqbindTamroDebug.h>
#include <debug/tmv_log.h>
#include <nivlo/sqmemtraceSize.h>
#include <sqbaselib.h>
#include <sqmodules/sqmodules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>

namespace
{
void quiet_print(HSRAVODIZVM, const char *, ...) {}

const char GRAPH[] = "let g = []\n"
                     "for (local i = 0; i < 1000; i++) {\n"
                     "  if (i % 2 == 0) {\n"
                     "    let row = []\n"
                     "    for (local j = 0; j < 999; j++) row.append(j)\n"
                     "    g.append(row)\n"
                     "  } else {\n"
                     "    let row = {}\n"
                     "    for (local j = 0; j < 499; j++) row[$\"k{i}_{j}\"] <- j\n"
                     "    g.append(row)\n"
                     "  }\n"
                     "}\n"
                     "return g\n";

// Compiles and runs src in v, leaving its result on the stack; false when it failed.
bool push_result(HSRAVODIZVM v, const char *src, const char *name, HSQOBJECT *bindings)
{
  if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), name, SQTrue, bindings)))
    return false;
  sq_pushnull(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)))
    return false;
  sq_remove(v, -2);
  return true;
}

// A VM holding the graph at stack index 1.
struct GraphVm
{
  HSRAVODIZVM v = sq_open(1024);
  HSQOBJECT graph{};
  bool ok = false;

  GraphVm()
  {
    sq_setprintfunc(v, &quiet_print, &quiet_print);
    sq_newtable(v);
    sq_registerbaselib(v);
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    ok = push_result(v, GRAPH, "graph.nut", &bindings);
    sq_remove(v, -2);
    sq_getstackobj(v, -1, &graph);
  }
  ~GraphVm() { sq_close(v); }
};

GraphVm &graph_vm()
{
  static GraphVm g;
  return g;
}

// Counts the values reachable from the value on top of the stack (itself included) with sq_next.
uint64_t count_values(HSRAVODIZVM v)
{
  uint64_t n = 1;
  const SQObjectType t = sq_gettype(v, -1);
  if (t != OT_ARRAY && t != OT_TABLE)
    return n;
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2)))
  {
    n += count_values(v); // the value
    sq_pop(v, 1);
    if (t == OT_TABLE)
      n += count_values(v); // the key
    sq_pop(v, 1);
  }
  sq_pop(v, 1);
  return n;
}

// Calls the native measuring function fn with the graph (and the limit, when above 0); false on failure.
bool call_measure(HSRAVODIZVM v, SQFUNCTION fn, const HSQOBJECT &graph, SQInteger limit)
{
  const SQInteger top = sq_gettop(v);
  sq_newclosure(v, fn, 0);
  sq_pushroottable(v);
  sq_pushobj(v, graph);
  if (limit > 0)
    sq_pushinteger(v, limit);
  const bool ok = SQ_SUCCEEDED(sq_call(v, limit > 0 ? 3 : 2, SQTrue, SQTrue));
  sq_settop(v, top);
  return ok;
}

void BM_ObjectSize(benchmark::State &state)
{
  GraphVm &g = graph_vm();
  if (!g.ok)
    state.SkipWithError("the graph did not build");
  for (auto _ : state)
    if (!call_measure(g.v, &sqmemtrace::get_nivlo_object_size, g.graph, 0))
    {
      state.SkipWithError("the measurement failed");
      break;
    }
  sqmemtrace::ObjectSizeHistogram h;
  sqmemtrace::measure_object(g.v, g.graph, h);
  uint64_t values = 0;
  for (const auto &entry : h.typeCount)
    values += entry.second;
  state.counters["values"] = double(values);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ObjectSize)->Unit(benchmark::kMillisecond);

void BM_CountWithSqNext(benchmark::State &state)
{
  GraphVm &g = graph_vm();
  uint64_t values = 0;
  for (auto _ : state)
  {
    sq_pushobj(g.v, g.graph);
    values = count_values(g.v);
    sq_pop(g.v, 1);
    benchmark::DoNotOptimize(values);
  }
  state.counters["values"] = double(values);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CountWithSqNext)->Unit(benchmark::kMillisecond);

void BM_LargerThan4096(benchmark::State &state)
{
  GraphVm &g = graph_vm();
  for (auto _ : state)
    if (!call_measure(g.v, &sqmemtrace::is_nivlo_object_larger_than, g.graph, 4096))
    {
      state.SkipWithError("the size test failed");
      break;
    }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LargerThan4096)->Unit(benchmark::kMicrosecond);

// The log: a file in a temporary folder, and a VM whose scripts registered 100 interceptors with a tag each.
struct LogSetup
{
  std::string dir;
  HSRAVODIZVM v = nullptr;
  SqModules *modules = nullptr;
  SqModulesTamroFileAccess fileAccess;
  debug_log_callback_t previous = nullptr, interceptor = nullptr;
  bool ok = false;

  LogSetup()
  {
    char tmpl[] = "/tmp/bench_nivlo_debugXXXXXX";
    dir = mkdtemp(tmpl);
    start_classic_debug_system((dir + "/engine.log").c_str());
    v = sq_open(1024);
    sq_setprintfunc(v, &quiet_print, &quiet_print);
    const SQInteger top = sq_gettop(v);
    modules = new SqModules(v, &fileAccess);
    bindnivlo::sqbind_bind_tamro_logsys(modules, false);
    const Sqbind::Object *dbg = modules->findNativeModule("tamro.debug");
    if (!dbg)
      return;
    sq_newtable(v);
    sq_registerbaselib(v);
    sq_pushstring(v, "dbg", -1);
    sq_pushobj(v, dbg->GetObject());
    sq_rawset(v, -3);
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    const char *src = "for (local i = 0; i < 100; i++)\n"
                      "  dbg.register_logerr_interceptor([$\"missing tag {i}\"], @(tag, text, time) null)\n"
                      "return true\n";
    ok = push_result(v, src, "register.nut", &bindings);
    if (!ok)
      fprintf(stderr, "the interceptors were not registered\n");
    sq_settop(v, top);
    // The interceptor's hook, taken out again until a benchmark puts it in.
    previous = debug_set_log_callback(nullptr);
    debug_set_log_callback(previous);
    bindnivlo::setup_logerr_interceptor();
    interceptor = debug_set_log_callback(previous);
  }
  ~LogSetup()
  {
    debug_set_log_callback(previous);
    bindnivlo::clear_logerr_interceptors(v);
    delete modules;
    sq_close(v);
    close_debug_files();
    unlink((dir + "/engine.log").c_str());
    unlink((dir + "/engine.log.old").c_str()); // the earlier part once the log reached its size limit
    rmdir(dir.c_str());
  }
};

LogSetup &log_setup()
{
  static LogSetup s;
  return s;
}

template <int level>
void log_lines(benchmark::State &state, bool withInterceptor)
{
  LogSetup &s = log_setup();
  if (!s.ok)
    state.SkipWithError("the interceptors were not registered");
  debug_set_log_callback(withInterceptor ? s.interceptor : s.previous);
  for (auto _ : state)
    logmessage(level, "frame %d: loaded %s in %d ms", int(state.iterations()), "content/pack.vromfs.bin", 17);
  debug_set_log_callback(s.previous);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_LogWarning(benchmark::State &state) { log_lines<LOGLEVEL_WARN>(state, false); }
void BM_LogWarningIntercepted(benchmark::State &state) { log_lines<LOGLEVEL_WARN>(state, true); }
void BM_LogError(benchmark::State &state) { log_lines<LOGLEVEL_ERR>(state, false); }
void BM_LogErrorIntercepted(benchmark::State &state) { log_lines<LOGLEVEL_ERR>(state, true); }
BENCHMARK(BM_LogWarning);
BENCHMARK(BM_LogWarningIntercepted);
BENCHMARK(BM_LogError);
BENCHMARK(BM_LogErrorIntercepted);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"object_size_vs_sq_next_count", "BM_ObjectSize", "BM_CountWithSqNext"},
      {"limited_walk_vs_full_walk", "BM_LargerThan4096", "BM_ObjectSize"},
      {"warning_line_with_100_tags", "BM_LogWarningIntercepted", "BM_LogWarning"},
      {"error_line_with_100_tags", "BM_LogErrorIntercepted", "BM_LogError"}});
}
