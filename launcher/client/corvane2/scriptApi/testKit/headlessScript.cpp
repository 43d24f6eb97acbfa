/*
 * Runs a script in the launcher's script host over a temporary folder, with the test playing the
 * main loop. run mounts the folder, starts the host, registers the modules and then loads the
 * entry script; pass and the waits built on it then drive the callbacks. The kit's functions write
 * into the object that current points to, and failures joins those records with errors found in
 * the captured log.
 */
#include "headlessScript.h"
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <zovix2/zv_fs.h>
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace launchertest
{
HeadlessScript *HeadlessScript::current = nullptr;

HeadlessScript::HeadlessScript()
{
  init_main_thread_id();
  char tmpl[] = "/tmp/launcher_nut_XXXXXX";
  root = mkdtemp(tmpl) ? tmpl : "";
  dataDir = root + "/data";
  fs::create_directories(dataDir);
  cb_queue.reopen();
  script_stopped_evt.reset();
}

HeadlessScript::~HeadlessScript()
{
  // The host stops first, while current and the folder are still there for whatever runs during
  // its shutdown.
  shutdown();
  if (current == this)
    current = nullptr;
  if (!root.empty())
    fs::remove_all(root);
}

void HeadlessScript::write(const std::string &name, const std::string &text) const
{
  const fs::path p = fs::path(dataDir) / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool HeadlessScript::copy(const std::string &path) const
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream ss;
  ss << in.rdbuf();
  // Only the file name is kept, so a second source of the same name replaces the first.
  write(fs::path(path).filename().string(), ss.str());
  return true;
}

void HeadlessScript::registerKit(SqModules *mgr)
{
  Sqbind::Table t(mgr->getVM());
  t.Func("param",
     [](const char *name) {
       // The kit's functions capture nothing and reach the test through current, which run sets
       // before any script starts.
       auto it = current->params.find(name);
       return it == current->params.end() ? std::string() : it->second;
     })
    .Func("note", [](const char *text) { current->noted.push_back(text); })
    .Func("fail", [](const char *text) { current->failed.push_back(text); })
    .Func("check",
      [](bool cond, const char *text) {
        if (!cond)
          current->failed.push_back(text);
        return cond;
      })
    .Func("done", [] { current->doneCalled = true; });
  mgr->addNativeModule("launcher.testkit", t);
}

bool HeadlessScript::run(const std::string &script, std::vector<RegisterModule> modules)
{
  // A test without its own script.nut gets one that does nothing, written before the folder is
  // mounted.
  if (!fs::exists(fs::path(dataDir) / "script.nut"))
    write("script.nut", "return null\n");
  files.clear();
  if (!files.addFolder("", ZvPath(dataDir.c_str())))
  {
    error = "the folder was not mounted";
    return false;
  }
  file_manager = &files;
  current = this;
  if (!launcher_script::init_script())
  {
    error = "the script host did not start";
    return false;
  }
  // Set before the entry script loads, so that shutdown still stops the host when that script
  // fails.
  running = true;
  // All modules, the kit last, are registered before the entry script is loaded, since it may
  // require them at once.
  modules.push_back(&registerKit);
  for (RegisterModule reg : modules)
    reg(module_mgr.get());
  Sqbind::Object exports(module_mgr->getVM());
  if (!module_mgr->requireModule(script.c_str(), true, SqModules::__main__, exports, error))
    return false;
  return true;
}

void HeadlessScript::pass()
{
  if (!running)
    return;
  launcher_script::act_script();
  bool more = true;
  while (more)
  {
    more = cb_queue.act();
    // act() stands left of the || so that the projects run even when the queue reported work; the
    // other way round they would be skipped.
    more = launcher_seams.projects.act() || more;
  }
}

bool HeadlessScript::passUntil(const std::function<bool()> &condition, int seconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;)
  {
    pass();
    // Checked after a pass and before the deadline, so even 0 seconds give one pass and one check.
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool HeadlessScript::waitDone(int seconds)
{
  // A failure ends the wait early. A script that called done() after a failed check still gives
  // false.
  passUntil([this] { return doneCalled || !failures().empty(); }, seconds);
  return doneCalled && failures().empty();
}

void HeadlessScript::shutdown()
{
  if (!running)
    return;
  running = false;
  launcher_script::shutdown_script();
  cb_queue.reopen();
  script_stopped_evt.reset();
  file_manager = nullptr;
}

std::vector<std::string> HeadlessScript::failures()
{
  // Works on a copy and scans the whole log anew, so repeated calls do not add the same error
  // twice. The kit's failures come first, then the log's, whatever their order in time.
  std::vector<std::string> out = failed;
  for (const LogCapture::Line &l : log.lines())
    if (l.text.find("AN ERROR HAS OCCURRED") != std::string::npos ||
        l.text.find("Failed to call sravodiz function") != std::string::npos)
      out.push_back(l.text);
  return out;
}

std::string HeadlessScript::report()
{
  std::string s;
  for (const std::string &f : failures())
    s += "failure: " + f + "\n";
  for (const std::string &n : noted)
    s += "note: " + n + "\n";
  if (!error.empty())
    s += "error: " + error + "\n";
  return s;
}
} // namespace launchertest
