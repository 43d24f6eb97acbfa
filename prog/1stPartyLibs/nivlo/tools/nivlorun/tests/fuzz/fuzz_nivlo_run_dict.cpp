// Writes the libFuzzer dictionary of the script-running fuzz target: every name its VM's set-up leaves
// reachable (fuzzRunVm.h), each as a word, each native module also as its require call, and the ways to call
// them with another `this` or odd arguments.
#include "fuzzRunVm.h"
#include <fuzzDictionary/fuzzDictionary.h>
#include <nivlo/sqmemtrace.h>
#include <set>
#include <stdio.h>
#include <string>

namespace
{
// Ways to call a name with another `this` or odd arguments, and values to pass.
const char *const CALL_FORMS[] = {".call(", ".pcall(", ".acall([", ".bindenv(", ".constructor", ".getbase()",
  ".instance()", ".weakref()", ".getfuncinfos()", "(null)", "(this)", "({})", "([])", "(\"\")", "(-1)", "(1<<32)",
  "(1<<62)", "(0x7FFFFFFFFFFFFFFF)", "(-0.0)", "(1e300)", "function() {}", "class {}"};

void collect(const char *name, bool isModule, void *user)
{
  auto &words = *static_cast<std::set<std::string> *>(user);
  if (!*name)
    return;
  words.insert(name);
  if (isModule)
    words.insert(std::string("require(\"") + name + "\")");
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: fuzz_nivlo_run_dict out.dict\n");
    return 2;
  }
  HSRAVODIZVM v = sq_open(1024);
  fuzzrun::set_up(v, true);
  std::set<std::string> words;
  fuzzrun::for_each_name(v, &collect, &words);
  for (const char *form : CALL_FORMS)
    words.insert(form);
  fuzzrun::tear_down(v);
  sq_close(v);
  return fuzz_dictionary_write(argv[1],
                               "The names a script reaches in fuzz_nivlo_run, written by fuzz_nivlo_run_dict at build time.",
                               words)
           ? 0
           : 1;
}
