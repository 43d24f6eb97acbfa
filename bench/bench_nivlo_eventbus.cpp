// The event bus: 1, 4 and 8 sender threads sending 10^5 small jsoncpp payloads in all, drained into a script
// subscriber by process_events, beside a std::mutex + std::vector queue handing the same values over; the
// delivery of one event (no payload, 5 members, 10 KB) beside converting the payload and calling the
// subscriber directly; a payload rebuilt in a second VM by sq_cross_push beside the document round trip of
// mtsafe mode (nivlo_to_rapidjson + rapidjson_to_nivlo), flat and nested.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <memory>
#include <mutex>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <nivlo/nivlo_json/rapidjson.h>
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqmodules/sqModulesFileAccess.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
constexpr int SENDS = 100000;
constexpr int BATCH = 1000;

// A VM bound to the bus as "ui" with one subscriber to "tick" that counts its calls in ::n.
struct BusVm
{
  HSRAVODIZVM v = sq_open(1024);
  SqModulesTamroFileAccess files;
  std::unique_ptr<SqModules> mods = std::make_unique<SqModules>(v, &files);
  BusVm()
  {
    sqstd_seterrorhandlers(v);
    sqstd_register_root_libraries(v);
    sqeventbus::bind(mods.get(), "ui", false, false);
    sq_pushroottable(v);
    sq_pushstring(v, "eventbus", -1);
    sq_pushobj(v, mods->findNativeModule("eventbus")->GetObject());
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    run("::n <- 0\n::eventbus.subscribe(\"tick\", function(_) { ::n++ })\n"
        "::handler <- function(_) { ::n++ }");
  }
  ~BusVm()
  {
    sqeventbus::unbind(v);
    mods.reset();
    sq_close(v);
  }
  void run(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_compile(v, src, SQInteger(strlen(src)), "bench.nut", SQTrue, nullptr)))
    {
      sq_pushroottable(v);
      sq_call(v, 1, SQFalse, SQTrue);
    }
    sq_settop(v, top);
  }
};

Json::Value small_payload(int i)
{
  Json::Value p(Json::objectValue);
  p["i"] = i;
  return p;
}

// One round: `senders` threads share SENDS sends while this thread drains until all were consumed.
template <typename Send, typename Drain, typename Left>
void senders_round(int senders, Send send, Drain drain, Left left)
{
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; s++)
    threads.emplace_back([&, s] {
      for (int i = s; i < SENDS; i += senders)
        send(i);
    });
  do
    drain();
  while (left());
  for (std::thread &t : threads)
    t.join();
}

void BM_BusSenders(benchmark::State &state)
{
  init_main_thread_id();
  BusVm vm;
  const int senders = int(state.range(0));
  std::atomic<int> sent{0};
  for (auto _ : state)
  {
    sent = 0;
    senders_round(
      senders,
      [&](int i) {
        sqeventbus::send_event("tick", small_payload(i), "worker");
        sent.fetch_add(1, std::memory_order_relaxed);
      },
      [&] { sqeventbus::process_events(vm.v); },
      [&] { return sent.load(std::memory_order_relaxed) < SENDS || sqeventbus::has_pending(vm.v); });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SENDS);
}

// The plain queue: senders append under a mutex, the consumer swaps the vector out and drops the values.
struct PlainQueue
{
  std::mutex lock;
  std::vector<Json::Value> queue, taken;
  int64_t consumed = 0;
  void send(Json::Value &&v)
  {
    std::lock_guard<std::mutex> g(lock);
    queue.push_back(std::move(v));
  }
  void drain()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      taken.swap(queue);
    }
    for (Json::Value &v : taken)
      consumed += v.isObject();
    taken.clear();
  }
};

void BM_MutexVectorSenders(benchmark::State &state)
{
  PlainQueue q;
  const int senders = int(state.range(0));
  for (auto _ : state)
  {
    q.consumed = 0;
    senders_round(
      senders, [&](int i) { q.send(small_payload(i)); }, [&] { q.drain(); },
      [&] { return q.consumed < SENDS; });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SENDS);
}

Json::Value payload_of_kind(int64_t kind)
{
  if (kind == 0)
    return Json::Value();
  Json::Value p(Json::objectValue);
  if (kind == 5)
  {
    p["a"] = 1;
    p["b"] = "two";
    p["c"] = 3.5;
    p["d"] = true;
    p["e"].append(1);
    return p;
  }
  for (int i = 0; i < 100; i++) // 100 members of 100 bytes: 10 KB
    p["k" + std::to_string(i)] = std::string(100, char('a' + i % 26));
  return p;
}

void BM_BusDeliver(benchmark::State &state)
{
  init_main_thread_id();
  BusVm vm;
  const Json::Value payload = payload_of_kind(state.range(0));
  for (auto _ : state)
  {
    for (int i = 0; i < BATCH; i++)
      sqeventbus::send_event("tick", payload, nullptr);
    sqeventbus::process_events(vm.v);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

// The same work without the bus: the payload converted and the subscriber called.
void BM_DirectCall(benchmark::State &state)
{
  BusVm vm;
  const Json::Value payload = payload_of_kind(state.range(0));
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "handler", -1);
  sq_get(vm.v, -2);
  HSQOBJECT fn{};
  sq_getstackobj(vm.v, -1, &fn);
  const SQInteger top = sq_gettop(vm.v);
  for (auto _ : state)
    for (int i = 0; i < BATCH; i++)
    {
      Sqbind::Object value = jsoncpp_to_nivlo(vm.v, payload);
      sq_pushobj(vm.v, fn);
      sq_pushnull(vm.v);
      sq_pushobj(vm.v, value.GetObject());
      sq_call(vm.v, 2, SQFalse, SQTrue);
      sq_settop(vm.v, top);
    }
  sq_settop(vm.v, 0);
  state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

// Two plain VMs and a value made in the first: flat (20 members) or nested (4 levels of tables with arrays).
struct TwoVms
{
  HSRAVODIZVM a = sq_open(1024), b = sq_open(1024);
  TwoVms(bool nested)
  {
    sqstd_register_root_libraries(a);
    sqstd_register_root_libraries(b);
    const char *src = nested ? "local t = {n = 1}\n"
                               "for (local i = 0; i < 4; i++) t = {a = [t, i, \"s\"], b = {x = i, y = 0.5}, c = t}\n"
                               "return t"
                             : "local t = {}\nfor (local i = 0; i < 10; i++) { t[\"i\" + i] <- i; t[\"s\" + i] <- \"text\" }\n"
                               "return t";
    sq_compile(a, src, SQInteger(strlen(src)), "value.nut", SQTrue, nullptr);
    sq_pushroottable(a);
    sq_call(a, 1, SQTrue, SQTrue);
    sq_remove(a, -2);
  }
  ~TwoVms()
  {
    sq_close(a);
    sq_close(b);
  }
};

void BM_CrossPush(benchmark::State &state)
{
  TwoVms vms(state.range(0) != 0);
  for (auto _ : state)
  {
    const SQInteger top = sq_gettop(vms.b);
    benchmark::DoNotOptimize(sq_cross_push(vms.a, -1, vms.b, nullptr));
    sq_settop(vms.b, top);
  }
}

void BM_RapidjsonRoundTrip(benchmark::State &state)
{
  TwoVms vms(state.range(0) != 0);
  HSQOBJECT o{};
  sq_getstackobj(vms.a, -1, &o);
  const Sqbind::Object value(o, vms.a);
  for (auto _ : state)
  {
    const rapidjson::Document doc = nivlo_to_rapidjson(value);
    benchmark::DoNotOptimize(rapidjson_to_nivlo(vms.b, doc));
  }
}
} // namespace

BENCHMARK(BM_BusSenders)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutexVectorSenders)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusDeliver)->Arg(0)->Arg(5)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCall)->Arg(0)->Arg(5)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossPush)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidjsonRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"bus_1_sender_vs_mutex_vector", "BM_BusSenders/1/real_time", "BM_MutexVectorSenders/1/real_time"},
      {"bus_4_senders_vs_mutex_vector", "BM_BusSenders/4/real_time", "BM_MutexVectorSenders/4/real_time"},
      {"bus_8_senders_vs_mutex_vector", "BM_BusSenders/8/real_time", "BM_MutexVectorSenders/8/real_time"},
      {"bus_deliver_empty_vs_direct_call", "BM_BusDeliver/0", "BM_DirectCall/0"},
      {"bus_deliver_5_members_vs_direct_call", "BM_BusDeliver/5", "BM_DirectCall/5"},
      {"bus_deliver_10kb_vs_direct_call", "BM_BusDeliver/10000", "BM_DirectCall/10000"},
      {"cross_push_flat_vs_rapidjson", "BM_CrossPush/0", "BM_RapidjsonRoundTrip/0"},
      {"cross_push_nested_vs_rapidjson", "BM_CrossPush/1", "BM_RapidjsonRoundTrip/1"}});
}
