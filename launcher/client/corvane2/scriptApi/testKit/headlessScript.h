// A headless run of the launcher's script host for tests: the host's VM with every module it registers, plus
// the modules a test gives and "launcher.testkit", running a .nut from a folder of the test, with the main
// loop's script side (the per-frame work, the callback queue, the download projects) driven by the test.
//
// The script reports through "launcher.testkit": param(name) gives a text the test set ("" when unset),
// note(text) records a line, check(cond, text) records a failure when cond is false, fail(text) records one,
// done() ends the run. Script errors logged by the VM count as failures too.
#pragma once
#include <debug/tmv_logCapture.h>
#include <fileManager.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

class SqModules;

namespace launchertest
{
using RegisterModule = void (*)(SqModules *);

class HeadlessScript
{
public:
  HeadlessScript();
  // Shuts the host down (the projects with it) and removes the folder.
  ~HeadlessScript();
  HeadlessScript(const HeadlessScript &) = delete;
  HeadlessScript &operator=(const HeadlessScript &) = delete;

  // The folder the scripts are read from.
  const std::string &folder() const { return dataDir; }
  // Writes a file below the folder; every file must be written before run.
  void write(const std::string &name, const std::string &text) const;
  // Copies a .nut of the source tree into the folder under the same file name.
  bool copy(const std::string &path) const;
  void setParam(const std::string &name, const std::string &value) { params[name] = value; }

  // Starts the host over the folder, registers the given modules, then runs the script as the entry module.
  // False when the host or the script failed to start; the reason is in error.
  bool run(const std::string &script, std::vector<RegisterModule> modules = {});
  // One pass of the main loop's script side: the per-frame work, then queued callbacks and project messages
  // until neither has work left.
  void pass();
  // Passes every 20 ms until the condition holds or the seconds are over; true when it held.
  bool passUntil(const std::function<bool()> &condition, int seconds);
  // Passes until the script called done() or recorded a failure.
  bool waitDone(int seconds);
  // The host's shutdown, as at the launcher's exit (the projects are shut down); repeated calls do nothing.
  void shutdown();

  bool isDone() const { return doneCalled; }
  // The script's failures and the VM's error reports, in order.
  std::vector<std::string> failures();
  const std::vector<std::string> &notes() const { return noted; }
  // Every failure and note, one a line, for a test's message.
  std::string report();

  LogCapture log;
  std::string error;

private:
  static void registerKit(SqModules *mgr);

  std::string root, dataDir;
  FileManager files{false, true};
  std::map<std::string, std::string> params;
  std::vector<std::string> failed, noted;
  bool doneCalled = false;
  bool running = false;
  static HeadlessScript *current;
};
} // namespace launchertest
