// httpRequest, httpAbort and poll as scripts see them: results, events, refusals in their order, URL
// admission, time-outs and the blocking wait.
#include "http_fixture.h"

// Runs script snippets through runSource against a loopback server and compares the text that
// comes back: a printed value, or "error: " followed by the message of a refused call. A callback
// stores its result in a root-table slot such as ::res, and the script pumps until the slot is set
// or a bounded number of rounds has passed. Host functions (whitelist, wait, shutdown) are called
// from C++ between scripts, which works because root slots outlive the script that made them.
// Server request counts show what really went out.
TEST_F(HttpFixture, ScriptCases)
{
  Sqbind::Table extra(v);
  extra.Func("set_blocking", [](bool on) { bindnivlo::http_set_blocking_wait_mode(on); });
  addBindings(extra);
  run_case_files(HTTP_SCRIPT_DIR,
    [this](const std::string &path, const std::string &source)
    {
      // Done before each case file, since all of them run in the one VM and would otherwise share
      // event bus state.
      sqeventbus::clear_on_reload(v);
      return runSource(source, path.c_str());
    });
}

TEST_F(HttpFixture, RefusalsComeInTheirOrder)
{
  struct Case
  {
    const char *params;
    const char *error;
  };
  // Each row is the argument text and the exact message expected. In the last row method = 1 is
  // skipped as a non-string, so the error comes from respEventId.
  const Case cases[] = {
    {"1", "parameter 1 of 'httpRequest' has an invalid type 'integer' ; expected: 'table'"},
    {"{}", "No url provided"},
    {"{url = \"\"}", "No url provided"},
    {"{url = \"file:///etc/passwd\"}", "Unknown scheme (only http and https are supported)"},
    {"{url = \"ftp://127.0.0.1/\"}", "Unknown scheme (only http and https are supported)"},
    {"{url = \"http:host\"}", "Host name / address required"},
    {"{url = U, method = \"get\"}", "Only GET, POST and HEAD methods are supported"},
    {"{url = U, data = \"a\", json = \"b\"}", "Only one of 'data' and 'json' arguments can be provided"},
    {"{url = U, data = [1]}", "Unsupported 'data' type array (0X8000040), only string, table, class and instance are supported"},
    {"{url = U, json = 5}", "Unsupported 'json' type integer (0X4000002), only string, table, class and instance are supported"},
    {"{url = U, headers = {[1] = \"x\"}}", "Header name is not a string"},
    {"{url = U, headers = {[\"X-A\\r\\nX-B\"] = \"x\"}}", "Header name 'X-A\r\nX-B' is not a valid HTTP token"},
    {"{url = U, headers = {[\"X-A\"] = \"x\\r\\nInjected: 1\"}}", "Value of header 'X-A' contains CR, LF or NUL"},
    {"{url = U, userAgent = \"a\\nb\"}", "userAgent must not contain CR, LF or NUL"},
    {"{url = U, method = \"GET\", callback = \"x\"}", "Provided callback is not of callable type"},
    {"{url = U, method = 1, respEventId = 5}", "'respEventId' must be a string"},
  };
  for (const Case &c : cases)
  {
    // The argument text is pasted into a call, with U bound to a working URL: "{url = U, json =
    // 5}" is refused for its json value and not for its address.
    const std::string src = "let U = url(\"/echo\")\nreturn http.httpRequest(" + std::string(c.params) + ")";
    EXPECT_EQ(runSource(src, "refuse.nut"), std::string("error: ") + c.error) << c.params;
  }
  EXPECT_EQ(server.requestCount(), 0u) << "no refused call starts a request";
  // A headers slot that is not a table, and a method that is not a string, are ignored.
  EXPECT_EQ(runSource("return http.httpRequest({url = url(\"/echo\"), method = 1, headers = \"h\"}) > 0", "ok.nut"), "true");
}

TEST_F(HttpFixture, TimeoutsAreClampedAndNotFloats)
{
  httprequests::InitAsyncParams verbose;
  // The effective time-out is visible only in the log text, which this setting makes the request
  // write.
  verbose.verboseDebug = true;
  httprequests::init_async(verbose);
  // Absent or float values leave the default of 10000, 30000 is cut to 20000, -5 is raised to 0,
  // and 700 lies in the range and passes unchanged.
  const std::pair<const char *, const char *> cases[] = {
    {"", "reqTimeoutMs:10000"},
    {", timeout_ms = 30000", "reqTimeoutMs:20000"},
    {", timeout_ms = 0", "reqTimeoutMs:0"},
    {", timeout_ms = -5", "reqTimeoutMs:0"},
    {", timeout_ms = 1.5", "reqTimeoutMs:10000"},
    {", timeout_ms = 700", "reqTimeoutMs:700"},
  };
  for (const auto &c : cases)
  {
    // Two rows expect the same text, so without clearing the log the second of them would count 2
    // lines instead of 1.
    log->clear();
    runSource("return http.httpRequest({url = url(\"/echo\")" + std::string(c.first) + "})", "t.nut");
    EXPECT_EQ(log->count(c.second), 1) << c.first;
  }
  // Puts the default parameters back, so that verbose logging does not stay on for later tests.
  httprequests::init_async(httprequests::InitAsyncParams{});
}

TEST_F(HttpFixture, WhitelistAdmitsExactHostsOnly)
{
  bindnivlo::http_set_domains_whitelist(v, {"127.0.0.1"});
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
    {"HTTPS://127.0.0.1:1/", ""},
    {"http://127.0.0.1/x", ""},
    {"http://localhost:" + port + "/", "Request to host 'localhost' is forbidden"},
    {"http://sub.127.0.0.1/", "Request to host 'sub.127.0.0.1' is forbidden"},
    {"http://127.0.0.1:x@evil.example/", "Request to host 'evil.example' is forbidden"},
    {"http://user@127.0.0.1/", "Request to host '127.0.0.1' is forbidden"},
    {"ftp://127.0.0.1/", "Unknown scheme (only http and https are supported)"},
    {"http:127.0.0.1", "Host name / address required"},
  };
  for (const auto &c : cases)
  {
    // A positive handle is enough to show admission; the outcome of the request is not looked at,
    // so nothing has to listen on port 1.
    const std::string out = runSource("return http.httpRequest({url = \"" + c.first + "\"}) > 0", "w.nut");
    EXPECT_EQ(out, c.second.empty() ? "true" : "error: " + c.second) << c.first;
  }
  // A redirect is checked again: one to a host off the list ends FAILED before it is followed.
  loopback::Server other;
  other.fallback([](const loopback::Request &) { return loopback::Response::text(200, "other"); });
  ASSERT_TRUE(other.start());
  // The second server is reached as "localhost", which the list does not hold although it leads to
  // the same machine: names are compared, not the addresses behind them.
  const std::string away = other.url("/", "localhost");
  server.route("/away", [away](const loopback::Request &) { return loopback::Response::redirect(302, away); });
  // If no callback came within 20000 rounds, ::res would still be null and reading its status
  // would raise an error, so the test fails instead of hanging.
  EXPECT_EQ(runSource("::res <- null\nhttp.httpRequest({url = url(\"/away\"), callback = @(r) ::res = r})\n"
                      "for (local i = 0; i < 20000 && ::res == null; i++) pump()\nreturn ::res.status",
              "redirect.nut"),
    "1");
  EXPECT_EQ(other.requestCount(), 0u);
  // Drops the list of this VM: localhost, refused above, is admitted below, while ftp stays
  // refused.
  bindnivlo::http_client_on_vm_shutdown(v);
  EXPECT_EQ(runSource("return http.httpRequest({url = \"ftp://x/\"}) > 0", "gone.nut"),
    "error: Unknown scheme (only http and https are supported)")
    << "without its list the VM still speaks only http and https";
  EXPECT_EQ(runSource("return http.httpRequest({url = \"http://localhost:1/\"}) > 0", "gone.nut"), "true");
}

TEST_F(HttpFixture, AbortAndHostWaits)
{
  // No pump loop here: the callback of an aborted request has to arrive by the end of the second
  // poll, with status 2. The handle stays in ::h for the stale abort that follows.
  EXPECT_EQ(runSource("::res <- null\n::h <- http.httpRequest({url = url(\"/slow\"), waitable = true, callback = @(r) ::res = r})\n"
                      "http.poll()\nhttp.httpAbort(::h)\nhttp.poll()\nreturn ::res.status",
              "abort.nut"),
    "2");
  EXPECT_EQ(runSource("http.httpAbort(::h)\nreturn 0", "stale.nut"), "0") << "a stale handle only logs";
  EXPECT_EQ(runSource("::res <- null\nhttp.httpRequest({url = url(\"/slow\"), callback = @(r) ::res = r})\nreturn 0", "nw.nut"), "0");
  // The pending request was made without waitable, so this returns with its callback not yet run
  // and ::res still null.
  bindnivlo::http_client_wait_active_requests(0);
  EXPECT_EQ(runSource("return ::res", "nw2.nut"), "null") << "no waitable request: no wait";
  EXPECT_EQ(runSource("http.httpRequest({url = url(\"/slow\"), waitable = true, callback = @(r) ::res = r})\nreturn 0", "w.nut"), "0");
  // With a waitable request the call blocks until the callback has run, so the next script can
  // read the status without polling.
  bindnivlo::http_client_wait_active_requests(0);
  EXPECT_EQ(runSource("return ::res.status", "w2.nut"), "0");
}

TEST_F(HttpFixture, FailedCallbacksAreReportedAndTheEventStillGoes)
{
  // The callback throws before it could store anything, so ::got can only be set by the event
  // subscriber; its 0 shows that the event carries the request's own status, not the callback's
  // failure.
  EXPECT_EQ(runSource("::got <- null\neventbus.subscribe(\"e\", @(r) ::got = r.status)\n"
                      "http.httpRequest({url = url(\"/echo\"), respEventId = \"e\", callback = function(r) { throw \"boom\" }})\n"
                      "for (local i = 0; i < 20000 && ::got == null; i++) pump()\nreturn ::got",
              "fail.nut"),
    "0");
  EXPECT_EQ(errors("Failed to call HTTP request callback"), 1);
  takeErrors();
}

TEST_F(HttpFixture, HttpsIsVerifiedAgainstTheConfiguredCa)
{
  loopback::Server good, otherName;
  ASSERT_TRUE(good.startTls(loopback::TlsOptions::serving(certs.serverCert, certs.serverKey)));
  ASSERT_TRUE(otherName.startTls(loopback::TlsOptions::serving(certs.otherNameCert, certs.otherNameKey)));
  good.fallback([](const loopback::Request &) { return loopback::Response::text(200, "secure"); });
  otherName.fallback([](const loopback::Request &) { return loopback::Response::text(200, "x"); });
  // Both requests are in flight together and the loop waits for both results. The first
  // certificate is accepted (status 0 and the body), the second is refused (status 1).
  EXPECT_EQ(runSource("::a <- null\n::b <- null\n"
                      "http.httpRequest({url = \"" + good.url("/") + "\", callback = @(r) ::a = r})\n"
                      "http.httpRequest({url = \"" + otherName.url("/") + "\", callback = @(r) ::b = r})\n"
                      "for (local i = 0; i < 20000 && (::a == null || ::b == null); i++) pump()\n"
                      "return [::a.status, ::a.body.as_string(), ::b.status]",
              "tls.nut"),
    "[0, \"secure\", 1]");
  // The refusal comes during the TLS handshake, before any HTTP request is sent.
  EXPECT_EQ(otherName.requestCount(), 0u);
}
