// bpreport: the crash sender the crash-report binder starts after each minidump. It checks its command line and
// the minidump it names, and prints one line about the report; it uploads nothing, since no crash-report endpoint
// is part of this system. Exit status 0 for a sound report, 1 for a dump that cannot be read, 2 for a bad command
// line.
#include <breakpad/minidumpReader.h>
#include <map>
#include <set>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
const std::set<std::string> REQUIRED = {"--Version", "--ProductName", "--D3DDriver", "--GPUVendor", "--BuildID",
  "--StartupTime", "--ReleaseChannel", "--Hang", "--lang", "--log", "--silent", "--dump_path", "--useragent",
  "--crashtype", "--uid"};
const std::set<std::string> OPTIONAL = {"--Comments", "--systemid", "--env"};
const std::set<std::string> REPEATED = {"--url", "--file"};

int usage(const std::string &why)
{
  fprintf(stderr, "bpreport: %s\n", why.c_str());
  return 2;
}

bool is_flag(const std::string &v) { return v == "0" || v == "1"; }
bool is_number(const std::string &v) { return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos; }
} // namespace

int main(int argc, char **argv)
{
  std::map<std::string, std::string> single;
  std::map<std::string, std::vector<std::string>> lists;
  int elements = 0;
  for (int i = 1; i < argc; i++)
  {
    const std::string key = argv[i];
    if (key == "--")
    {
      elements = argc - i - 1;
      break;
    }
    const bool once = REQUIRED.count(key) || OPTIONAL.count(key);
    if (!once && !REPEATED.count(key))
      return usage("unknown argument '" + key + "'");
    if (i + 1 >= argc)
      return usage("no value after " + key);
    if (once && single.count(key))
      return usage(key + " given twice");
    if (once)
      single[key] = argv[++i];
    else
      lists[key].push_back(argv[++i]);
  }
  for (const std::string &key : REQUIRED)
    if (!single.count(key))
      return usage("missing " + key);
  if (!is_flag(single["--Hang"]) || !is_flag(single["--silent"]) || !is_number(single["--uid"]))
    return usage("--Hang and --silent take 0 or 1, --uid a decimal number");

  const std::string &path = single["--dump_path"];
  crashdump::MinidumpContents dump;
  std::string error;
  if (!crashdump::read_minidump(path.c_str(), dump, error))
  {
    fprintf(stderr, "bpreport: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::string what = dump.signal ? "signal " + std::to_string(dump.signal) + " (" + strsignal(int(dump.signal)) + ")"
                                 : std::string("explicit dump");
  if (dump.hasAssertion && !dump.expression.empty())
    what += " \"" + dump.expression + "\"";
  if (single["--Hang"] == "1")
    what += ", a hang";
  printf("bpreport: %s %s: %s in thread %u at 0x%llx, %zu modules, %zu files, %d command-line elements; kept in %s, "
         "not uploaded (no crash-report endpoint)\n",
    single["--ProductName"].c_str(), single["--Version"].c_str(), what.c_str(), dump.threadId,
    (unsigned long long)dump.context.rip, dump.modules.size(), lists["--file"].size(), elements, path.c_str());
  return 0;
}
