// The crash sender's argument vector, built from the context whenever it changes, and the child that runs it.
#include "binder_internal.h"
#include <breakpad/safeText.h>
#include <debug/tmv_log.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace breakpad
{
// The entries are borrowed pointers into the context's strings, user_id, the handler's path and
// literals. Whatever changes one of those strings must rebuild the vector before the next crash.
const char *uploader_cmd[MAX_CLI_ARGUMENTS];
// The largest 64-bit id has 20 digits, so the text and its terminator fit.
char user_id[32];

namespace internal
{
// Filled by build_args(); run_uploader() uses them as indexes without a check, so a vector must
// have been built before a dump can start the sender.
CrashSlots crash_slots;
bool args_building = true;

namespace
{
// Appends to the static vector without a bounds check, relying on build_args() to have worked out
// beforehand how many entries fit.
class ArgVector
{
public:
  // Returns the index of the stored entry, which is how the slots completed at crash time are
  // remembered.
  int put(const char *s)
  {
    uploader_cmd[n] = s;
    return n++;
  }
  void pair(const char *key, const char *value)
  {
    put(key);
    put(value);
  }
  // The terminating null is not counted in size().
  void finish() { uploader_cmd[n] = nullptr; }
  int size() const { return n; }

private:
  int n = 0;
};

template <typename T>
T smaller(T a, T b)
{
  return a < b ? a : b;
}
} // namespace

void run_uploader(const Context &c, const crashdump::MinidumpDescriptor &descriptor)
{
  // Only static storage and texts already in memory: the child may stem from a crashed process.
  uploader_cmd[crash_slots.productName] = c.crashInfo.productName ? c.crashInfo.productName : c.name.str();
  // Type 1 is passed on as a hang; other types leave the flag at "0".
  uploader_cmd[crash_slots.hang] = c.crashInfo.type == 1 ? "1" : "0";
  uploader_cmd[crash_slots.dumpPath] = descriptor.path();
  uploader_cmd[crash_slots.crashType] = c.crashInfo.crashTypeText ? c.crashInfo.crashTypeText : c.crashType.str();
  // The crash signals are blocked while a crash is handled, and a new program would inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  errno = 0;
  execv(c.senderPath.str(), (char *const *)uploader_cmd);
  // execv() returns only on failure. Its error is saved at once, before another call can overwrite
  // errno.
  const int err = errno;
  char line[1024];
  crashdump::SafeText text(line, sizeof(line));
  text.add(c.name.str()).add(": Could not execute ").add(c.senderPath.str()).add(": (").addDec(err).add(") ");
  text.add(strerrordesc_np(err)).add("\n");
  (void)!write(2, text.str(), text.size());
  // Ends the child without running exit handlers or flushing stdio buffers, both of which are
  // copies of the parent's.
  _exit(1);
}
} // namespace internal

void reset_args() { internal::build_args(false); }

void internal::build_args(bool report)
{
  Context *c = context;
  if (!c || !args_building)
    return;
  // Rewrites the static buffer that the --uid entry points to.
  snprintf(user_id, sizeof(user_id), "%llu", (unsigned long long)c->userId);

  // Room for the lists once the fixed entries and the terminating null are counted.
  const int fixed = 31 + (c->comments.empty() ? 0 : 2) + (c->systemId.empty() ? 0 : 2) + (c->environment.empty() ? 0 : 2);
  // The 31 fixed entries are the sender's path and fifteen key-value pairs; a new unconditional
  // pair below must raise that number by two, or the vector can overflow.
  int room = MAX_CLI_ARGUMENTS - 1 - fixed;
  // Upload addresses are served first, then files, then the command line. With room for 5 entries,
  // one address and three files, the address takes 2, one file takes 2, and the last free entry is
  // too little for the command line.
  const int urls = smaller(int(c->urls.size()), room / 2);
  room -= 2 * urls;
  const int files = smaller(int(c->files.size()), room / 2);
  room -= 2 * files;
  // One entry goes to the "--" marker, so room for 2 carries a single element. Elements are
  // dropped from the end.
  const int elements = room >= 2 ? smaller(int(c->commandLine.size()), room - 1) : 0;

  ArgVector a;
  a.put(c->senderPath.str());
  a.pair("--Version", c->version.str());
  a.put("--ProductName");
  crash_slots.productName = a.put(c->name.str());
  a.pair("--D3DDriver", c->d3dDriver.str());
  a.pair("--GPUVendor", c->gpuVendor.str());
  a.pair("--BuildID", c->buildId.str());
  a.pair("--StartupTime", c->startupTime.str());
  a.pair("--ReleaseChannel", c->releaseChannel.str());
  if (!c->comments.empty())
    a.pair("--Comments", c->comments.str());
  a.put("--Hang");
  // A placeholder that run_uploader() overwrites, like the product name, dump path and crash type.
  crash_slots.hang = a.put("0");
  a.pair("--lang", c->locale.str());
  a.pair("--log", c->logFile.str());
  a.pair("--silent", c->silent ? "1" : "0");
  a.put("--dump_path");
  // During init this runs after the handler is created; without a handler the entry is an empty
  // text.
  crash_slots.dumpPath = a.put(handler ? handler->descriptor().path() : "");
  for (int i = 0; i < urls; i++)
    a.pair("--url", c->urls[uint32_t(i)].str());
  a.pair("--useragent", c->userAgent.str());
  a.put("--crashtype");
  crash_slots.crashType = a.put(c->crashType.str());
  if (!c->systemId.empty())
    a.pair("--systemid", c->systemId.str());
  if (!c->environment.empty())
    a.pair("--env", c->environment.str());
  a.pair("--uid", user_id);
  for (int i = 0; i < files; i++)
    a.pair("--file", c->files[uint32_t(i)].str());
  if (elements)
  {
    a.put("--");
    for (int i = 0; i < elements; i++)
      a.put(c->commandLine[uint32_t(i)].str());
  }
  a.finish();

  const int leftUrls = int(c->urls.size()) - urls, leftFiles = int(c->files.size()) - files;
  const int leftElements = int(c->commandLine.size()) - elements;
  const int leftOut = leftUrls + leftFiles + leftElements;
  // The setters rebuild without a report, so entries they push out are dropped without a log line.
  if (leftOut && report)
    logerr("breakpad: the crash sender's command line is full (%d arguments): %d upload addresses, %d files and %d "
           "command-line elements left out",
      a.size(), leftUrls, leftFiles, leftElements);
}

void reload_args() { reset_args(); }
} // namespace breakpad
