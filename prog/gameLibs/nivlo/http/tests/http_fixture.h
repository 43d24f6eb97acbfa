// The bus fixture's VM (bound as "ui") with "tamro.http" registered and its exports as the table `http`
// among the names test scripts are compiled against, beside:
//   url(path)            the loopback server's URL of path
//   pump()               one poll of the client, the kernel's delayed actions and the bus queue, then 1 ms
//   seen(field)          a field of the last request the server saw: "method", "path", "query", "body",
//                        or "h:" and a header name
//   tmp_path(name)       a path inside the test's own folder
//   read_file(path)      the file's bytes as a string, null when it does not exist
//   write_file(path, s)  writes the string into the file
//   set_limits(size, reserve)  the module's limits (maxResponseSize, downloadDiskReserve), reset after each test
//   logged(part)         how many captured log lines contain part
//   errors(part)         how many error lines contain part, which are then expected
// The server answers: /echo (200, the request's body), /404 (404 "nope"), /empty (200, no body),
// /hdr (200 with X-A: 1), /slow (200 after 300 ms), /data (1000 bytes of 'd'), /redirect-file (302 to a
// file: URL), /unannounced (300000 bytes of the digits 0-9 in turn, without a length), /cut (announces 5000
// bytes of 'k', closes after 3000), and the hostile answers of loopback::route_hostile. The client verifies TLS
// against the test CA.
#pragma once
#include "eventbus_fixture.h"
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <fstream>
#include <loopbackServer/loopback_hostile.h>
#include <loopbackServer/loopback_server.h>
#include <nivlo/http/sqHttpClient.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <sqstdlib/sqstdblob.h>
#include <sstream>
#include <stdlib.h>
#include <util/tmv_delayedAction.h>

class HttpFixture : public EventBusFixture
{
protected:
  void SetUp() override
  {
    EventBusFixture::SetUp();
    std::string tmpl = "/tmp/nivlo_http_" + std::string(6, 'X'); // mkdtemp's template
    dir = mkdtemp(tmpl.data());
    httprequests::InitAsyncParams p;
    if (serving)
    {
      ASSERT_TRUE(certs_made()) << certs.error;
      p.caBundleFile = certs.caCert.c_str();
    }
    httprequests::init_async(p);
    if (serving)
    {
      routes(server);
      ASSERT_TRUE(server.start()) << server.lastError();
    }

    bindnivlo::bind_http_client(&manager());
    const Sqbind::Object *exports = manager().findNativeModule("tamro.http");
    ASSERT_NE(exports, nullptr);
    current_vm = v;
    Sqbind::Table names(v);
    names.BindValue("http", -1, *exports);
    // The blob class, which the module's result tables use too.
    sq_newtable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_bloblib(v)));
    HSQOBJECT iostream{};
    sq_getstackobj(v, -1, &iostream);
    names.BindValue("blob", -1, Sqbind::Object(iostream, v).GetSlot("blob"));
    sq_poptop(v);
    HSRAVODIZVM vm = v;
    names.Func("url", [this](const char *path) { return server.url(path); });
    names.Func("pump", [vm]() { pump_once(vm); });
    names.Func("seen", [this](const char *field) { return seen(field); });
    names.Func("tmp_path", [this](const char *name) { return dir + "/" + name; });
    names.Func("read_file", [](const char *path) -> Sqbind::Object { return read_file_value(path); });
    names.Func("write_file", [](const char *path, const char *text) { std::ofstream(path, std::ios::binary) << text; });
    names.Func("set_limits",
      [](SQInteger size, SQInteger reserve) { bindnivlo::http_set_module_limits({uint64_t(size), uint64_t(reserve)}); });
    names.Func("logged", [this](const char *part) { return log->count(part); });
    names.Func("errors", [this](const char *part) { return errors(part); });
    addBindings(names);
  }
  // The slots of names among the names scripts are compiled against.
  void addBindings(Sqbind::Table &names)
  {
    SQObjectPtr pos, key, val;
    SQTable *from = _table(names.GetObject());
    for (SQInteger p; (p = from->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
      _table(bindings())->NewSlot(key, val);
  }
  void TearDown() override
  {
    bindnivlo::http_client_on_vm_shutdown(v);
    httprequests::shutdown_async();
    perform_delayed_actions();
    sqeventbus::process_events(v);
    bindnivlo::http_set_blocking_wait_mode(false);
    bindnivlo::http_set_module_limits({});
    server.stop();
    system(("rm -rf '" + dir + "'").c_str());
    EventBusFixture::TearDown();
  }

  static void routes(loopback::Server &s)
  {
    using loopback::Request;
    using loopback::Response;
    s.route("/echo", [](const Request &r) { return Response::text(200, r.body); });
    s.route("/404", [](const Request &) { return Response::text(404, "nope"); });
    s.route("/empty", [](const Request &) { return Response::text(200, ""); });
    s.route("/hdr", [](const Request &) { return Response::text(200, "").header("X-A", "1"); });
    s.route("/slow",
      [](const Request &)
      {
        Response r = Response::text(200, "late");
        r.delayMs = 300;
        return r;
      });
    s.route("/data", [](const Request &) { return Response::text(200, std::string(1000, 'd')); });
    s.route("/redirect-file", [](const Request &) { return Response::redirect(302, "file:///etc/hostname"); });
    s.route("/unannounced",
      [](const Request &)
      {
        Response r = Response::text(200, unannounced_body());
        r.noContentLength = true;
        return r;
      });
    s.route("/cut",
      [](const Request &)
      {
        Response r = Response::text(200, std::string(5000, 'k'));
        r.closeAfter = 3000;
        return r;
      });
    loopback::route_hostile(s);
  }

  static const std::string &unannounced_body()
  {
    static const std::string body = []
    {
      std::string s(300000, '0');
      for (size_t i = 0; i < s.size(); i++)
        s[i] = char('0' + i % 10);
      return s;
    }();
    return body;
  }

  static void pump_once(HSRAVODIZVM vm)
  {
    httprequests::poll();
    perform_delayed_actions();
    sqeventbus::process_events(vm);
    sleep_msec(1);
  }

  std::string seen(const std::string &field)
  {
    const std::vector<loopback::Request> all = server.requests();
    if (all.empty())
      return "<none>";
    const loopback::Request &r = all.back();
    if (field == "method")
      return r.method;
    if (field == "path")
      return r.path;
    if (field == "query")
      return r.query;
    if (field == "body")
      return r.body;
    if (field.compare(0, 2, "h:") == 0)
      return r.hasHeader(field.substr(2)) ? r.header(field.substr(2)) : "<absent>";
    return "<unknown field>";
  }

  static Sqbind::Object read_file_value(const char *path)
  {
    std::ifstream in(path, std::ios::binary);
    HSRAVODIZVM vm = current_vm;
    if (!in)
      return Sqbind::Object(vm);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    sq_pushstring(vm, text.data(), SQInteger(text.size()));
    HSQOBJECT o{};
    sq_getstackobj(vm, -1, &o);
    Sqbind::Object out(o, vm);
    sq_poptop(vm);
    return out;
  }

  // Pumps until pred holds (at most 20 s).
  template <class P>
  bool pump_until(P pred)
  {
    for (int i = 0; i < 20000 && !pred(); i++)
      pump_once(v);
    return pred();
  }

  // The certificates are made once for the program (openssl takes its time), in a folder of their own.
  static bool certs_made()
  {
    static const bool made = []
    {
      std::string tmpl = "/tmp/nivlo_http_certs_" + std::string(6, 'X'); // mkdtemp's template
      const std::string at = mkdtemp(tmpl.data());
      const bool ok = certs.make(at);
      std::atexit([] { system(("rm -rf '" + certs.dir + "'").c_str()); });
      return ok;
    }();
    return made;
  }

  // Off before SetUp: no server is started and no certificates are made, so the fixture makes no thread of its own
  // and leaves no folder behind a run that ends without its exit handlers (a fresh child).
  bool serving = true;
  static inline HSRAVODIZVM current_vm = nullptr;
  static inline loopback::TestCerts certs;
  std::string dir;
  loopback::Server server;
};
