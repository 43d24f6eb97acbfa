// The observables graph's deferred update with compiled script closures as compute functions and
// subscribers. Graphs of 10^3, 10^4 and 10^5 nodes: half watched, half computed, computed node i reading
// watched nodes i and i+1 (wrapping), each computed node consumed by one subscriber. A frame sets 1 % of the
// watched values (or 10 of them) and runs `updateDeferred`. Also one change at the root of a 10^5-node chain,
// and one watched node feeding 10^5 computed nodes. The peer is the VM's floor: the compute closures and
// subscribers of the same frame called directly with sq_call in a loop. Counters: `changed` nodes per frame
// and `per_changed` (time per changed node). The script-driven case builds the 10^4-node graph of Watched and
// Computed values in a script and runs the same frame as a script loop of `set` calls and `update_deferred()`,
// beside the native graph calls and the floor. The script chain rows build a chain of 10^3, 10^4 and 10^5
// Computed values, each with a subscriber, and propagate one change of its root through it, in nodes per
// second beside the same script work done directly; the script fan-out rows build as many Computed values
// reading one root. Their `_per_node_` ratio lines compare the sizes, which stay within 2x of each other while
// the work grows linearly.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <nivlo/frp/tmv_frp.h>
#include <sqmodules/sqmodules.h>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

using namespace sqfrp;

namespace
{
HSQOBJECT int_obj(SQInteger i)
{
  HSQOBJECT o{};
  o._type = OT_INTEGER;
  o._unVal.nInteger = i;
  return o;
}

SQInteger encode(NodeId id) { return SQInteger(id.index) | (SQInteger(id.generation) << 32); }

SQInteger native_get(HSRAVODIZVM v)
{
  SQInteger raw = 0;
  sq_getinteger(v, 2, &raw);
  const Sqbind::Object val =
    ObservablesGraph::get_from_vm(v)->getValue(NodeId{uint32_t(raw & 0xFFFFFFFF), uint32_t(uint64_t(raw) >> 32)});
  sq_pushobj(v, val.GetObject());
  return 1;
}

enum class Shape
{
  Pairs,  // computed i reads watched i and i + 1
  Chain,  // computed i reads computed i - 1 (the first reads the root)
  Fanout, // every computed node reads the root
};

struct Graph
{
  HSRAVODIZVM v = sq_open(1024);
  ObservablesGraph *graph = nullptr;
  std::vector<NodeId> watched, computed;
  std::vector<HSQOBJECT> computeFns; // held by the graph
  Sqbind::Object subscriber;
  SQInteger round = 0;

  Graph(Shape shape, int nodes)
  {
    graph = new ObservablesGraph(v, "bench");
    sq_pushroottable(v);
    sq_pushstring(v, "get", -1);
    sq_newclosure(v, &native_get, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const Sqbind::Object twoSources = compile("return function(a, b) { return @() ::get(a) + ::get(b) }");
    const Sqbind::Object oneSource = compile("return function(a) { return @() ::get(a) + 1 }");
    subscriber = compile("local sink = [0]\nreturn function(v) { sink[0] = v }");
    const int watchedCount = shape == Shape::Pairs ? nodes / 2 : 1;
    const int computedCount = shape == Shape::Pairs ? nodes / 2 : nodes;
    for (int i = 0; i < watchedCount; i++)
      watched.push_back(graph->createWatched(Sqbind::Object(int_obj(i), v).GetObject()));
    for (int i = 0; i < computedCount; i++)
    {
      tmv::Vector<SourceEntry> sources;
      Sqbind::Object fn;
      if (shape == Shape::Pairs)
      {
        const NodeId a = watched[i], b = watched[(i + 1) % watchedCount];
        sources.push_back().id = a;
        sources.push_back().id = b;
        fn = make(twoSources, {encode(a), encode(b)});
      }
      else
      {
        const NodeId a = shape == Shape::Chain && i > 0 ? computed.back() : watched[0];
        sources.push_back().id = a;
        fn = make(oneSource, {encode(a)});
      }
      const NodeId id = graph->createComputed(fn.GetObject(), std::move(sources), false);
      for (const SourceEntry &e : graph->slot(id)->sources)
        graph->addDependent(e.id, id);
      graph->slot(id)->dirtyState = 2;
      computed.push_back(id);
      computeFns.push_back(fn.GetObject());
      graph->addScriptSubscriber(id, Sqbind::Function(v, HSQOBJECT{}, subscriber.GetObject()), false);
    }
    graph->recalcAllComputedValues();
    graph->updateDeferred();
  }
  ~Graph()
  {
    subscriber.Release();
    graph->shutdown(true);
    sq_close(v);
    delete graph;
  }

  Sqbind::Object compile(const char *src)
  {
    sq_compile(v, src, SQInteger(strlen(src)), "bench_frp.nut", SQTrue, nullptr);
    sq_pushnull(v);
    sq_call(v, 1, SQTrue, SQTrue);
    HSQOBJECT o{};
    sq_getstackobj(v, -1, &o);
    Sqbind::Object r(o, v);
    sq_pop(v, 2);
    return r;
  }
  Sqbind::Object make(const Sqbind::Object &factory, std::initializer_list<SQInteger> args)
  {
    sq_pushobj(v, factory.GetObject());
    sq_pushnull(v);
    for (SQInteger a : args)
      sq_pushinteger(v, a);
    sq_call(v, SQInteger(1 + args.size()), SQTrue, SQTrue);
    HSQOBJECT o{};
    sq_getstackobj(v, -1, &o);
    Sqbind::Object r(o, v);
    sq_pop(v, 2);
    return r;
  }

  // Sets `count` watched values spread over the graph (the root for one-root shapes).
  void setSome(int count)
  {
    round++;
    const int step = count > 0 ? int(watched.size()) / count : 1;
    for (int i = 0; i < count; i++)
      graph->setValue(watched[size_t(i) * step], Sqbind::Object(int_obj(round * 1000 + i), v));
  }
  // The computed nodes a frame of setSome(count) recalculates: with pairs, the two readers of each set value.
  std::vector<size_t> affected(int count) const
  {
    std::vector<size_t> out;
    if (watched.size() == 1)
    {
      for (size_t i = 0; i < computed.size(); i++)
        out.push_back(i);
      return out;
    }
    const int step = int(watched.size()) / count;
    for (int i = 0; i < count; i++)
    {
      const size_t w = size_t(i) * step;
      out.push_back((w + watched.size() - 1) % watched.size());
      out.push_back(w);
    }
    return out;
  }
};

void run_graph(benchmark::State &state, Shape shape, int nodes, int changes)
{
  Graph g(shape, nodes);
  double changed = 0;
  for (auto _ : state)
  {
    g.setSome(changes);
    g.graph->updateDeferred();
    changed = double(changes) + g.graph->getComputedRecalcs();
  }
  state.counters["changed"] = changed;
  state.counters["per_changed"] =
    benchmark::Counter(changed * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same frame's script work without the graph: every affected compute closure, then its subscriber with
// the result.
void run_floor(benchmark::State &state, Shape shape, int nodes, int changes)
{
  Graph g(shape, nodes);
  const std::vector<size_t> work = g.affected(changes);
  HSRAVODIZVM v = g.v;
  for (auto _ : state)
  {
    for (size_t i : work)
    {
      sq_pushobj(v, g.computeFns[i]);
      sq_pushnull(v);
      sq_call(v, 1, SQTrue, SQTrue);
      HSQOBJECT r{};
      sq_getstackobj(v, -1, &r);
      sq_pushobj(v, g.subscriber.GetObject());
      sq_pushnull(v);
      sq_pushobj(v, r);
      sq_call(v, 2, SQFalse, SQTrue);
      sq_pop(v, 2);
    }
  }
  state.counters["changed"] = double(changes + work.size());
  state.counters["per_changed"] = benchmark::Counter(double(changes + work.size()) * double(state.iterations()),
    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A VM with the module "frp" and its graph, the module's table as ::frp, and the table a script returned.
struct ScriptWorld
{
  HSRAVODIZVM v = sq_open(1024);
  SqModulesTamroFileAccess files;
  std::unique_ptr<SqModules> modules;
  std::unique_ptr<ObservablesGraph> graph;
  Sqbind::Object exports;

  explicit ScriptWorld(const std::string &src)
  {
    modules = std::make_unique<SqModules>(v, &files);
    bind_frp_classes(modules.get());
    graph = std::make_unique<ObservablesGraph>(v, "bench");
    const Sqbind::Object *frp = modules->findNativeModule("frp");
    sq_pushroottable(v);
    sq_pushstring(v, "frp", -1);
    sq_pushobj(v, frp->GetObject());
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    sq_compile(v, src.data(), SQInteger(src.size()), "bench_frp_script.nut", SQTrue, nullptr);
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQTrue);
    HSQOBJECT built{};
    sq_getstackobj(v, -1, &built);
    exports = Sqbind::Object(built, v);
    sq_pop(v, 2);
  }
  ~ScriptWorld()
  {
    exports.Release();
    graph->shutdown(true);
    modules.reset();
    sq_close(v);
  }

  // Calls the exported function `name` with the arguments; its result (or null) when `keep`.
  Sqbind::Object call(const char *name, std::initializer_list<HSQOBJECT> args, bool keep = false)
  {
    const Sqbind::Object fn = exports.GetSlot(name);
    sq_pushobj(v, fn.GetObject());
    sq_pushnull(v);
    for (const HSQOBJECT &a : args)
      sq_pushobj(v, a);
    sq_call(v, SQInteger(1 + args.size()), keep ? SQTrue : SQFalse, SQTrue);
    Sqbind::Object r;
    if (keep)
    {
      HSQOBJECT o{};
      sq_getstackobj(v, -1, &o);
      r = Sqbind::Object(o, v);
      sq_pop(v, 1);
    }
    sq_pop(v, 1);
    return r;
  }
};

// The script classes' version of the 1 % frame at 10^4 nodes.
void BM_FrpScript1pct(benchmark::State &state)
{
  const int nodes = 10000, changes = nodes / 200;
  const char *src = "let {Watched, Computed, update_deferred} = ::frp\n"
                    "let ws = [], cs = []\n"
                    "let sink = [0]\n"
                    "let sub = function(v) { sink[0] = v }\n"
                    "let half = N / 2\n"
                    "for (local i = 0; i < half; i++) ws.append(Watched(i))\n"
                    "for (local i = 0; i < half; i++) {\n"
                    "  let a = ws[i], b = ws[(i + 1) % half]\n"
                    "  let c = Computed(@() a.get() + b.get())\n"
                    "  c.subscribe(sub)\n"
                    "  cs.append(c)\n"
                    "}\n"
                    "let step = half / K\n"
                    "return {ws, cs, frame = function(round) {\n"
                    "  for (local i = 0; i < K; i++) ws[i * step].set(round * 1000 + i)\n"
                    "  update_deferred()\n"
                    "}}";
  ScriptWorld w(std::string("const N = ") + std::to_string(nodes) + "\nconst K = " + std::to_string(changes) + "\n" +
                src);
  SQInteger round = 0;
  for (auto _ : state)
    w.call("frame", {int_obj(++round)});
  state.counters["changed"] = double(changes) + w.graph->getComputedRecalcs();
}

// A chain as a script writes it: a Watched root, then Computed nodes each reading the one before and each with
// a subscriber; `build(n)` makes it, `propagate(chain, round)` sets the root and runs the deferred update. The
// fan-out is built the same way with every node reading the root. The direct peer is the same script work
// without the graph: tables holding the compute closure, the subscribers and the value, built the same way and
// brought up to date by a loop that computes every node and calls its subscribers.
// `reads` names what each node reads: "p" (the node before it) or "root".
std::string shape_src(bool frp, const char *reads)
{
  std::string src = frp ? "let {Watched, Computed, update_deferred} = ::frp\n" : "";
  src += "let sink = [0]\n"
         "let sub = function(v) { sink[0] = v }\n";
  if (frp)
    src += std::string("let new_root = @() Watched(0)\n"
                       "let new_node = function(root, p) {\n"
                       "  let c = Computed(@() ") +
           reads +
           ".get() + 1)\n"
           "  c.subscribe(sub)\n"
           "  return c\n"
           "}\n";
  else
    src += std::string("let new_root = @() {v = 0}\n"
                       "let new_node = function(root, p) {\n"
                       "  let c = {f = @() ") +
           reads +
           ".v + 1, subs = [sub], v = null}\n"
           "  c.v = c.f()\n"
           "  return c\n"
           "}\n";
  src += "return {\n"
         "  build = function(n) {\n"
         "    let root = new_root()\n"
         "    let nodes = []\n"
         "    local prev = root\n"
         "    for (local i = 0; i < n; i++) {\n"
         "      let c = new_node(root, prev)\n"
         "      nodes.append(c)\n"
         "      prev = c\n"
         "    }\n"
         "    return {root, nodes}\n"
         "  }\n";
  if (frp)
    src += "  propagate = function(shape, round) {\n"
           "    shape.root.set(round)\n"
           "    update_deferred()\n"
           "  }\n"
           "}";
  else
    src += "  propagate = function(shape, round) {\n"
           "    shape.root.v = round\n"
           "    foreach (c in shape.nodes) {\n"
           "      c.v = c.f()\n"
           "      foreach (s in c.subs)\n"
           "        s(c.v)\n"
           "    }\n"
           "  }\n"
           "}";
  return src;
}

// Items are nodes: the figures are nodes per second, so rows of different sizes compare per node.
void run_shape_build(benchmark::State &state, const std::string &src)
{
  const int nodes = int(state.range(0));
  ScriptWorld w(src);
  for (auto _ : state)
  {
    Sqbind::Object shape = w.call("build", {int_obj(nodes)}, true);
    state.PauseTiming();
    shape.Release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * nodes);
}

void run_shape_propagate(benchmark::State &state, const std::string &src)
{
  const int nodes = int(state.range(0));
  ScriptWorld w(src);
  Sqbind::Object shape = w.call("build", {int_obj(nodes)}, true);
  w.graph->updateDeferred();
  SQInteger round = 0;
  for (auto _ : state)
    w.call("propagate", {shape.GetObject(), int_obj(++round)});
  state.SetItemsProcessed(int64_t(state.iterations()) * nodes);
  shape.Release();
}

void BM_FrpChainBuild(benchmark::State &s) { run_shape_build(s, shape_src(true, "p")); }
void BM_DirectChainBuild(benchmark::State &s) { run_shape_build(s, shape_src(false, "p")); }
void BM_FrpChainPropagate(benchmark::State &s) { run_shape_propagate(s, shape_src(true, "p")); }
void BM_DirectChainPropagate(benchmark::State &s) { run_shape_propagate(s, shape_src(false, "p")); }
void BM_FrpFanoutBuild(benchmark::State &s) { run_shape_build(s, shape_src(true, "root")); }
void BM_DirectFanoutBuild(benchmark::State &s) { run_shape_build(s, shape_src(false, "root")); }

void BM_FrpUpdate1pct(benchmark::State &s) { run_graph(s, Shape::Pairs, int(s.range(0)), int(s.range(0) / 200)); }
void BM_FloorUpdate1pct(benchmark::State &s) { run_floor(s, Shape::Pairs, int(s.range(0)), int(s.range(0) / 200)); }
void BM_FrpUpdate10(benchmark::State &s) { run_graph(s, Shape::Pairs, int(s.range(0)), 10); }
void BM_FloorUpdate10(benchmark::State &s) { run_floor(s, Shape::Pairs, int(s.range(0)), 10); }
void BM_FrpChain(benchmark::State &s) { run_graph(s, Shape::Chain, 100000, 1); }
void BM_FloorChain(benchmark::State &s) { run_floor(s, Shape::Chain, 100000, 1); }
void BM_FrpFanout(benchmark::State &s) { run_graph(s, Shape::Fanout, 100000, 1); }
void BM_FloorFanout(benchmark::State &s) { run_floor(s, Shape::Fanout, 100000, 1); }
} // namespace

BENCHMARK(BM_FrpUpdate1pct)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorUpdate1pct)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpUpdate10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorUpdate10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpScript1pct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpFanout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpChainBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectChainBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpChainPropagate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectChainPropagate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrpFanoutBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFanoutBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorFanout)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {
      {"frp_update_1pct_1e3", "BM_FrpUpdate1pct/1000", "BM_FloorUpdate1pct/1000"},
      {"frp_update_1pct_1e4", "BM_FrpUpdate1pct/10000", "BM_FloorUpdate1pct/10000"},
      {"frp_update_1pct_1e5", "BM_FrpUpdate1pct/100000", "BM_FloorUpdate1pct/100000"},
      {"frp_update_10_1e3", "BM_FrpUpdate10/1000", "BM_FloorUpdate10/1000"},
      {"frp_update_10_1e4", "BM_FrpUpdate10/10000", "BM_FloorUpdate10/10000"},
      {"frp_update_10_1e5", "BM_FrpUpdate10/100000", "BM_FloorUpdate10/100000"},
      {"frp_chain_1e5", "BM_FrpChain", "BM_FloorChain"},
      {"frp_script_vs_native_1pct_1e4", "BM_FrpScript1pct", "BM_FrpUpdate1pct/10000"},
      {"frp_script_vs_floor_1pct_1e4", "BM_FrpScript1pct", "BM_FloorUpdate1pct/10000"},
      {"frp_fanout_1e5", "BM_FrpFanout", "BM_FloorFanout"},
      {"frp_script_chain_build_1e3", "BM_FrpChainBuild/1000", "BM_DirectChainBuild/1000"},
      {"frp_script_chain_build_1e4", "BM_FrpChainBuild/10000", "BM_DirectChainBuild/10000"},
      {"frp_script_chain_build_1e5", "BM_FrpChainBuild/100000", "BM_DirectChainBuild/100000"},
      {"frp_script_chain_build_per_node_1e4_vs_1e3", "BM_FrpChainBuild/10000", "BM_FrpChainBuild/1000"},
      {"frp_script_chain_build_per_node_1e5_vs_1e3", "BM_FrpChainBuild/100000", "BM_FrpChainBuild/1000"},
      {"frp_script_chain_propagate_1e3", "BM_FrpChainPropagate/1000", "BM_DirectChainPropagate/1000"},
      {"frp_script_chain_propagate_1e4", "BM_FrpChainPropagate/10000", "BM_DirectChainPropagate/10000"},
      {"frp_script_chain_propagate_1e5", "BM_FrpChainPropagate/100000", "BM_DirectChainPropagate/100000"},
      {"frp_script_chain_propagate_per_node_1e4_vs_1e3", "BM_FrpChainPropagate/10000", "BM_FrpChainPropagate/1000"},
      {"frp_script_chain_propagate_per_node_1e5_vs_1e3", "BM_FrpChainPropagate/100000", "BM_FrpChainPropagate/1000"},
      {"frp_script_fanout_build_1e3", "BM_FrpFanoutBuild/1000", "BM_DirectFanoutBuild/1000"},
      {"frp_script_fanout_build_1e4", "BM_FrpFanoutBuild/10000", "BM_DirectFanoutBuild/10000"},
      {"frp_script_fanout_build_1e5", "BM_FrpFanoutBuild/100000", "BM_DirectFanoutBuild/100000"},
      {"frp_script_fanout_build_per_node_1e4_vs_1e3", "BM_FrpFanoutBuild/10000", "BM_FrpFanoutBuild/1000"},
      {"frp_script_fanout_build_per_node_1e5_vs_1e3", "BM_FrpFanoutBuild/100000", "BM_FrpFanoutBuild/1000"},
    });
}
