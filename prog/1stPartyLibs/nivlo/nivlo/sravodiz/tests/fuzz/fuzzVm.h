// The script fuzz targets' VM: one per run, made at its first use and brought back after each input to how its
// set-up left it (stack, constants, last error, cyclic garbage), so that an input pays for no VM start. Every VM
// block an input made must have gone back by then (the VM may keep room an input made it grow: the input then runs
// once more and must take none), and every block of the VM after its sq_close when the run ends.
#pragma once
#include <nivlo/sqmemtrace.h>
#include <sravodiz.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace fuzzvm
{
[[noreturn]] inline void blocks_left(const char *what, uint32_t before, uint32_t now)
{
  fprintf(stderr, "%s left %d VM blocks behind\n", what, int(now - before));
  abort();
}

struct Vm
{
  HSRAVODIZVM v = nullptr;
  uint32_t blocksBeforeOpen = 0;
};

inline Vm &vm_record()
{
  static Vm vm;
  return vm;
}

// The run's VM; `setup` runs once on it when it is made, and what it leaves stays for every input.
inline HSRAVODIZVM vm(void (*setup)(HSRAVODIZVM) = nullptr)
{
  Vm &r = vm_record();
  if (!r.v)
  {
    r.blocksBeforeOpen = sqmemtrace::mem_cur_ptrs.load();
    r.v = sq_open(1024);
    if (setup)
      setup(r.v);
    sq_settop(r.v, 0);
    atexit([] {
      Vm &last = vm_record();
      sq_close(last.v);
      if (sqmemtrace::mem_cur_ptrs.load() != last.blocksBeforeOpen)
        blocks_left("the run's VM", last.blocksBeforeOpen, sqmemtrace::mem_cur_ptrs.load());
    });
  }
  return r.v;
}

// Runs one input's work on the VM and brings the VM back; stops the run, naming `what`, when the work left
// VM blocks behind.
// Compiled constants ("const", "global const") stay in the VM's constant table: each input starts without, the
// table's own room kept.
inline void clear_constants(HSRAVODIZVM v)
{
  sq_pushconsttable(v);
  sq_clear(v, -1, SQFalse);
  sq_poptop(v);
}

// One pass of the work, the VM brought back after it; the change in the count of live VM blocks.
template <class Work>
int32_t pass(HSRAVODIZVM v, Work &work)
{
  const SQInteger top = sq_gettop(v);
  clear_constants(v);
  const uint32_t before = sqmemtrace::mem_cur_ptrs.load();
  work(v);
  sq_settop(v, top);
  clear_constants(v);
  sq_reseterror(v);
  // A full collection marks the whole VM: it runs only when blocks are left, which cyclic garbage would be.
  if (sqmemtrace::mem_cur_ptrs.load() != before)
    sq_collectgarbage(v);
  return int32_t(sqmemtrace::mem_cur_ptrs.load() - before);
}

// Runs one input's work on the VM and brings the VM back. The VM may keep room the work first made it grow (its
// call stack, a table's slots): the same work once more must then take no block. Stops the run, naming `what`,
// when it does.
template <class Work>
void run(HSRAVODIZVM v, const char *what, Work &&work)
{
  if (pass(v, work) == 0)
    return;
  if (const int32_t again = pass(v, work); again != 0)
    blocks_left(what, 0, uint32_t(again));
}
} // namespace fuzzvm
