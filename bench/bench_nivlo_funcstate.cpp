// The function state and the bytecode optimizer: one builder-made function of 10^4 and of 10^5 instructions,
// full of foldable triples, comparisons before jumps and empty jumps, emitted alone (the peer) and emitted
// then optimized. Items are instructions, so "items_per_second" reads as instructions per second and the
// time per instruction is its inverse. At the end: "ratio emit_N_over_optimize_N" (emitting and optimizing costs
// that many times as much as emitting alone) and "ratio optimize_100k_vs_10k" (the
// per-instruction rate of the long function over the short one: near 1 when the cost grows with the length,
// near 0.1 when it grows with its square).
#include "bench_ratio.h"
#include <compilationcontext.h>
#include <nivlo/sqmem_tamro.h>
#include <optimizer.h>
#include <sqfuncstate.h>
#include <sqstate.h>

using namespace SQCompilation;

namespace
{
void ignore_last_error(SQVM *, const char *, size_t) {}

struct Env
{
  SQAllocContextT *alloc = nullptr;
  SQSharedState *ss = nullptr;
  CompilerHost host;
  SQCompilationContext *ctx = nullptr;

  Env()
  {
    sq_vm_init_alloc_context(&alloc);
    ss = sq_vm_new<SQSharedState>(alloc, alloc);
    ss->Init();
    host.allocContext = alloc;
    host.setLastError = &ignore_last_error;
    ctx = new SQCompilationContext(host, nullptr, "bench.nut", "", 0, nullptr, true);
  }
  ~Env()
  {
    delete ctx;
    sq_vm_delete(alloc, ss);
    sq_vm_destroy_alloc_context(&alloc);
  }
};

// About n instructions in blocks of eight: a foldable multiplication, an integer compare-and-jump over the
// block's tail, an empty jump and a jump to a jump.
void emit_function(SQFuncState &fs, int n)
{
  fs.AddParameter(SQObjectPtr(fs.CreateString("this")), 0x1);
  fs.AddParameter(SQObjectPtr(fs.CreateString("a")), 0xFFFFFFFF);
  for (int t = 0; t < 6; t++)
    fs.AllocStackPos();
  for (int k = 0; SQInteger(fs._instructions.size()) + 8 < n; k++)
  {
    fs._mergeAllowed = false;
    fs.AddInstruction(_OP_LOADINT, 2, k & 0xFFFF);
    fs.AddInstruction(_OP_LOADINT, 3, 3);
    fs.AddInstruction(_OP_MUL, 4, 3, 2);
    fs.AddInstruction(_OP_LOADINT, 5, k & 0xFF);
    fs.AddInstruction(_OP_CMP, 6, 5, 1, CMP_L);
    fs.AddInstruction(_OP_JZ, 6, 3, 0); // becomes a JCMP over the next three
    fs.AddInstruction(_OP_JMP, 0, 0);
    fs.AddInstruction(_OP_JMP, 0, 0);
    fs.AddInstruction(_OP_JMP, 0, -1 - 8 * (k & 1)); // a backward jump every other block
    fs.AddInstruction(_OP_MOVE, 1, 4);
  }
  fs.AddInstruction(_OP_RETURN, 1, 1);
}

void BM_Emit(benchmark::State &state)
{
  Env env;
  const int n = int(state.range(0));
  for (auto _ : state)
  {
    SQFuncState fs(env.ss, nullptr, *env.ctx);
    emit_function(fs, n);
    benchmark::DoNotOptimize(fs._instructions.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_EmitOptimize(benchmark::State &state)
{
  Env env;
  const int n = int(state.range(0));
  for (auto _ : state)
  {
    SQFuncState fs(env.ss, nullptr, *env.ctx);
    emit_function(fs, n);
    SQOptimizer(fs).optimize();
    benchmark::DoNotOptimize(fs._instructions.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Emit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmitOptimize)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"emit_10k_over_optimize_10k", "BM_Emit/10000", "BM_EmitOptimize/10000"},
      {"emit_100k_over_optimize_100k", "BM_Emit/100000", "BM_EmitOptimize/100000"},
      {"optimize_100k_vs_10k", "BM_EmitOptimize/100000", "BM_EmitOptimize/10000"}});
}
