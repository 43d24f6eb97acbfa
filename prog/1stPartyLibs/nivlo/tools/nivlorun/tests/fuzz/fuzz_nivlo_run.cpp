// Scripts run under libFuzzer. Each input is the source of the entry module of a module manager over the
// standard libraries and the runner's native modules (fuzzRunVm.h), compiled and run in the run's one VM,
// then one frame of the work cycle; the VM is brought back after it. A failed check ends the run as it ends
// the launcher, so every check a script can reach shows as a finding. The run's time and memory are bounded
// by libFuzzer's per-input limits, with which its fork mode carries on (see CMakeLists.txt).
#include "fuzzRunSandbox.h"
#include "fuzzRunVm.h"
#include "fuzzVm.h"
#include <debug/tmv_fatal.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// The launcher's rule for a failed check: the report, then the end of the process.
bool fatal_assertion(bool verify, const char *file, int line, const char *func, const char *cond, const char *fmt,
  const TamroSafeArg *, int)
{
  fprintf(stderr, "%s failed in %s:%d, %s(): \"%s\"%s%s\n", verify ? "verify" : "assert", file, line,
    func ? func : "", cond ? cond : "", fmt ? " " : "", fmt ? fmt : "");
  abort();
}

void set_up(HSRAVODIZVM v)
{
  tsg_assertion_handler = &fatal_assertion;
  const bool confined = fuzzrun::sandbox_enter();
  if (!confined)
    fprintf(stderr, "fuzz_nivlo_run: the kernel cannot confine the process's writes; scripts get no file writers\n");
  fuzzrun::set_up(v, confined);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
  fuzzrun::sandbox_note_args(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  HSRAVODIZVM v = fuzzvm::vm(&set_up);
  // The set-up's parts go before the VM is closed: registered after the VM's own exit handler, this runs first.
  static const bool tearDown = [] { return atexit([] { fuzzrun::tear_down(fuzzvm::vm()); }) == 0; }();
  (void)tearDown;
  auto work = [&](HSRAVODIZVM vm) { fuzzrun::run_script(vm, reinterpret_cast<const char *>(data), size); };
  // What a script leaves in the VM's own tables is not taken back (a class or a type's methods it changed):
  // the blocks an input leaves are no finding here.
  fuzzvm::pass(v, work);
  fuzzrun::sandbox_clean();
  return 0;
}
