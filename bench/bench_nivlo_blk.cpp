// The DataBlock script class against native DataBlock calls on the same block of 1000 int params: 10^6 script
// calls each of `getInt("p500", 0)`, of the slot read `b.p500` (through "_get") and of `setInt("p500", i)`,
// beside the same number of native `DataBlock::getInt` and `setInt` calls on that block.
#include "bench_nivlo_loop.h"
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/sqbindTamroMath.h>
#include <ioSys/tmv_dataBlock.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>

namespace
{
constexpr SQInteger CALLS = 1000000;

// Each benchmark builds its own Vm, so the values written by the setInt loop never reach the block
// that another benchmark reads.
struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  SqModulesTamroFileAccess access;
  SqModules *modules = nullptr;
  Sqbind::Object block, getLoop, slotLoop, setLoop;

  Vm()
  {
    modules = new SqModules(v, &access);
    bindnivlo::sqbind_bind_tamro_math(modules);
    bindnivlo::sqbind_bind_datablock(modules, false);
    const Sqbind::Object cls = *modules->findNativeModule("DataBlock");
    // Here `f` is the class itself, so `f()` constructs the block; in the three loops below `f` is
    // the finished block. Parameter p{i} holds i, so p500 holds 500.
    const Sqbind::Object make =
      compile("local b = f()\nfor (local i = 0; i < 1000; i++) b.setInt($\"p{i}\", i)\nreturn b");
    block = call(make, {cls, Sqbind::Object(v)});
    getLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.getInt(\"p500\", 0)\nreturn s");
    slotLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.p500\nreturn s");
    // Reading p500 back after the loop makes the result depend on the writes: it is the last `i`,
    // 999999 for 10^6 calls.
    setLoop = compile("for (local i = 0; i < n; i++) f.setInt(\"p500\", i)\nreturn f.getInt(\"p500\", 0)");
  }
  ~Vm()
  {
    // The objects refer to values inside the VM, and member destructors would run only after this
    // body has closed it, so they are released here first.
    for (Sqbind::Object *o : {&block, &getLoop, &slotLoop, &setLoop})
      o->Release();
    delete modules;
    sq_close(v);
  }

  // The block the script made.
  DataBlock *native() const
  {
    // The push and the pop leave the VM stack as it was. The script instance still owns the
    // DataBlock, so the pointer is good only while `block` keeps that instance alive.
    sq_pushobj(v, block.GetObject());
    SQUserPointer p = nullptr;
    sq_getinstanceup(v, -1, &p, Sqbind::ClassType<DataBlock>::tag());
    sq_poptop(v);
    return static_cast<DataBlock *>(p);
  }

  Sqbind::Object compile(const char *body) { return bench_nivlo::loop_function(v, body); }
  Sqbind::Object call(const Sqbind::Object &fn, std::initializer_list<Sqbind::Object> args)
  {
    return bench_nivlo::call(v, fn, args);
  }
  SQInteger loop(const Sqbind::Object &body) { return bench_nivlo::run_loop(v, body, block, CALLS); }
};

void run_script(benchmark::State &state, Sqbind::Object Vm::*body, SQInteger expect)
{
  Vm vm;
  // One untimed run checks the result before measuring, so a script that fails to do its work is
  // reported instead of timed.
  if (vm.loop(vm.*body) != expect)
  {
    state.SkipWithError("the script loop gives a wrong result");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.loop(vm.*body));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}

// Each pass adds 500, giving 500 * 10^6 = 500000000.
void BM_ScriptGetInt(benchmark::State &state) { run_script(state, &Vm::getLoop, 500 * CALLS); }
BENCHMARK(BM_ScriptGetInt)->Unit(benchmark::kMillisecond);

void BM_ScriptSlotGet(benchmark::State &state) { run_script(state, &Vm::slotLoop, 500 * CALLS); }
BENCHMARK(BM_ScriptSlotGet)->Unit(benchmark::kMillisecond);

void BM_ScriptSetInt(benchmark::State &state) { run_script(state, &Vm::setLoop, CALLS - 1); }
BENCHMARK(BM_ScriptSetInt)->Unit(benchmark::kMillisecond);

void BM_NativeGetInt(benchmark::State &state)
{
  Vm vm;
  const DataBlock *b = vm.native();
  for (auto _ : state)
  {
    int64_t s = 0;
    for (SQInteger i = 0; i < CALLS; i++)
    {
      // Exposing the running sum after each call keeps the compiler from folding the million
      // identical reads into one.
      s += b->getInt("p500", 0);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NativeGetInt)->Unit(benchmark::kMillisecond);

void BM_NativeSetInt(benchmark::State &state)
{
  Vm vm;
  DataBlock *b = vm.native();
  for (auto _ : state)
    for (SQInteger i = 0; i < CALLS; i++)
      benchmark::DoNotOptimize(b->setInt("p500", int(i)));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NativeSetInt)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // The strings repeat the names of the benchmark functions above, so a rename there has to be
  // made here too. Both read rows share one native peer.
  return bench_main_with_ratios(argc, argv,
    {
      {"blk_script_getint_vs_native", "BM_ScriptGetInt", "BM_NativeGetInt"},
      {"blk_script_slot_get_vs_native_getint", "BM_ScriptSlotGet", "BM_NativeGetInt"},
      {"blk_script_setint_vs_native", "BM_ScriptSetInt", "BM_NativeSetInt"},
    });
}
