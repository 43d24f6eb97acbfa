// Writes the libFuzzer dictionary of the script-running fuzz target: every name its VM's set-up leaves
// reachable (fuzzRunVm.h), each as a word, each native module also as its require call, and the ways to call
// them with another `this` or odd arguments.
#include "fuzzRunVm.h"
#include <nivlo/sqmemtrace.h>
#include <set>
#include <stdio.h>
#include <string>

namespace
{
// A dictionary word: the text in quotes, quotes, backslashes and bytes outside printable ASCII escaped.
std::string word(const std::string &text)
{
  std::string out = "\"";
  for (unsigned char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c < 0x20 || c >= 0x7F)
    {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
    else
      out += char(c);
  }
  return out + "\"";
}

// Ways to call a name with another `this` or odd arguments, and values to pass.
const char *const CALL_FORMS[] = {".call(", ".pcall(", ".acall([", ".bindenv(", ".constructor", ".getbase()",
  ".instance()", ".weakref()", ".getfuncinfos()", "(null)", "(this)", "({})", "([])", "(\"\")", "(-1)", "(1<<32)",
  "(1<<62)", "(0x7FFFFFFFFFFFFFFF)", "(-0.0)", "(1e300)", "function() {}", "class {}"};

void collect(const char *name, bool isModule, void *user)
{
  auto &words = *static_cast<std::set<std::string> *>(user);
  if (!*name)
    return;
  words.insert(word(name));
  if (isModule)
    words.insert(word(std::string("require(\"") + name + "\")"));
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
    words.insert(word(form));
  fuzzrun::tear_down(v);
  sq_close(v);
  FILE *f = fopen(argv[1], "w");
  if (!f)
  {
    fprintf(stderr, "fuzz_nivlo_run_dict: cannot write %s\n", argv[1]);
    return 1;
  }
  fprintf(f, "# The names a script reaches in fuzz_nivlo_run, written by fuzz_nivlo_run_dict at build time.\n");
  for (const std::string &w : words)
    fprintf(f, "%s\n", w.c_str());
  return fclose(f) == 0 ? 0 : 1;
}
