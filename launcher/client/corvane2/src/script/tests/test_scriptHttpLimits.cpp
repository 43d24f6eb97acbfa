// The launcher's settings reach the scripts' HTTP module: its VM refuses a response past the setting's size.
#include "../scriptHost.h"
#include "../../launcherGlobals.h"
#include <fileManager.h>
#include <scriptCb.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <loopbackServer/loopback_server.h>
#include <osApiWrappers/tmv_threads.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// The server streams an oversized body, the script polls until its callback stores a response, and
// the captured log shows both the module's abort message and what the script received.
TEST(ScriptHostHttpLimits, TheSettingsSizeLimitHoldsTheScriptsResponses)
{
  init_main_thread_id();
  char tmpl[] = "/tmp/script_http_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  loopback::Server server;
  loopback::Response endless;
  endless.bodyFile = "/dev/zero";
  // 1 << 40 is 1 TiB, far above the limit of 100000 bytes; the uint64_t cast is needed because the
  // shift would overflow a 32-bit int.
  endless.fileLength = uint64_t(1) << 40;
  endless.noContentLength = true;
  server.route("/endless", [endless](const loopback::Request &) { return endless; });
  ASSERT_TRUE(server.start());
  // Zeros without end, and a script that waits for its answer before the host goes on.
  std::ofstream(dir + "/script.nut")
    << "let http = require(\"tamro.http\")\nlocal res = null\n"
       "http.httpRequest({url = \"" + server.url("/endless") + "\", method = \"GET\", callback = @(r) res = r})\n"
       "for (local i = 0; i < 100000 && res == null; i++)\n  http.poll()\n"
       "print($\"answer {res.status} {res.body.len() <= 100000}\\n\")\n";
  // The settings object outlives the test, so the old limit is put back at the end.
  const int64_t saved = appSettings.scriptHttpMaxResponseSize;
  appSettings.scriptHttpMaxResponseSize = 100000;
  FileManager files{false, true};
  file_manager = &files;
  // Clears any closed state an earlier test left in the process-wide queue.
  cb_queue.reopen();
  ASSERT_TRUE(files.addFolder("", ZvPath(dir.c_str())));
  LogCapture log;
  ASSERT_TRUE(launcher_script::init_script());
  EXPECT_EQ(log.count("exceeded maximum limit of 100000 bytes. Request aborted"), 1);
  EXPECT_EQ(log.count("answer 1 true"), 1);
  launcher_script::shutdown_script();
  appSettings.scriptHttpMaxResponseSize = saved;
  cb_queue.reopen();
  script_stopped_evt.reset();
  // The global points at a local object and must not outlive it.
  file_manager = nullptr;
  server.stop();
  fs::remove_all(dir);
}
