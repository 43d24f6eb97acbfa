/*
 * Runs a CivetWeb server whose request callback sends the pages and errors itself and lets
 * WebSocket requests through to the message handler. Both callbacks run on CivetWeb's threads and
 * reach the file manager or the projects through call_on_main_thread, with the same time limit and
 * the same stopping flag. start sets up the host list and the flag before mg_start, since a
 * request may arrive as soon as the port is open.
 */
#include "statWebServer.h"
#include "mainThreadCall.h"
#include "registryProjects.h"
#include "requestOrigin.h"
#include "statusJson.h"
#include <fileManager.h>
#include <zovix2/zv_debug.h>
#include <civetweb.h>
#include <atomic>
#include <stdio.h>
#include <string.h>
#include <string>

FileManager *StatWebServer::pFileManager = nullptr;
mg_context *StatWebServer::pContext = nullptr;
bool StatWebServer::active = false;
namespace
{
RegistryProjects registry_projects;
} // namespace
IStatProjects *StatWebServer::projects = &registry_projects;

namespace
{
// Set while the server stops, so that handlers waiting for the main thread (which is the one stopping) give up.
std::atomic<bool> stopping{false};
// Replaced in start before the server's threads exist and read by the handlers afterwards, which
// is why it has no lock.
AllowedHosts allowed_hosts;

constexpr const char *WEBUI_PAGE = "webui.html";
constexpr const char *STATUS_PAGE = "launcher-status.html";
constexpr const char WINDOWS_ONLY[] = "Windows only";

void answer_error(mg_connection *conn, const char *status)
{
  // The status text doubles as the body: "403 Forbidden" goes out with a Content-Length of 13.
  mg_printf(conn, "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
    status, strlen(status), status);
}

bool is_websocket_request(mg_connection *conn)
{
  const char *upgrade = mg_get_header(conn, "Upgrade");
  // A substring in any letter case is enough, because the header may list several protocols.
  return upgrade && strcasestr(upgrade, "websocket");
}

// A page of the file manager, copied on the main thread; false when it is not there.
bool read_page(const char *name, std::string &out)
{
  bool found = false;
  const bool ran = call_on_main_thread(
    [&] {
      if (!StatWebServer::pFileManager)
        return;
      if (MemGeneralLoadCB *f = StatWebServer::pFileManager->getFileHandle(name))
      {
        // Copied here because the sending happens on the server's thread, while the file manager
        // belongs to the main one.
        out.assign(f->data(), size_t(f->size()));
        found = true;
      }
    },
    StatWebServer::MAIN_THREAD_WAIT_MS, stopping);
  // The action can run and still find no page, so both flags count.
  return ran && found;
}

bool answer_page(mg_connection *conn, const char *name)
{
  std::string page;
  if (!read_page(name, page))
    return false;
  StatWebServer::okAnswerHtml(conn, page.data(), page.size(), "text/html");
  return true;
}
} // namespace

void StatWebServer::start(FileManager *file_manager, int port, bool local_only)
{
  // A running server keeps its port and file manager; changing either needs stop first.
  if (active)
    return;
  if (!file_manager)
    ZvDebug::out("StatWebServer warning: FileManager was not provided");
  pFileManager = file_manager;

  char ports[32];
  snprintf(ports, sizeof(ports), local_only ? "127.0.0.1:%d" : "%d", port);
  allowed_hosts = AllowedHosts::ofThisMachine(!local_only);
  // An earlier stop left this set; uncleared, the handlers would give up their waits in the new
  // server too.
  stopping = false;
  // No document root: nothing of the working folder is served.
  const char *options[] = {"listening_ports", ports, "request_timeout_ms", "10000", nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = onRequestBegin;
  pContext = mg_start(&callbacks, nullptr, options);
  if (pContext)
    mg_set_websocket_handler(pContext, "/", nullptr, nullptr, onWebsocketGetsData, nullptr, nullptr);
  else
    ZvDebug::out("StatWebServer: couldn't listen on %s", ports);
  // Set even when mg_start failed, so another attempt needs stop first.
  active = true;
}

void StatWebServer::stop()
{
  if (!active)
    return;
  if (pContext)
  {
    // Must come before mg_stop, which waits for the handlers while this thread cannot run the
    // actions they wait for.
    stopping = true;
    mg_stop(pContext);
  }
  pContext = nullptr;
  active = false;
}

void StatWebServer::okAnswerHtml(mg_connection *conn, const char *data, unsigned long size, const char *contentType)
{
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lu\r\n\r\n", contentType, size);
  mg_write(conn, data, size);
}

int StatWebServer::onRequestBegin(mg_connection *conn)
{
  const mg_request_info *info = mg_get_request_info(conn);
  if (!info || !allowed_hosts.allows(mg_get_header(conn, "Host"), mg_get_header(conn, "Origin")))
  {
    answer_error(conn, "403 Forbidden");
    // Any value but 0 tells CivetWeb that the request has been answered.
    return 403;
  }
  const char *path = info->local_uri ? info->local_uri : "";
  const bool query = info->query_string != nullptr;
  // Comes before the paths, since a handshake for "/" would otherwise get the web page.
  if (is_websocket_request(conn))
    return 0;
  // A query on "/" leads to the 404 below, as does a page that could not be read.
  if (strcmp(path, "/") == 0 && !query && pFileManager && answer_page(conn, WEBUI_PAGE))
    return 1;
  if (strcmp(path, "/launcher-status") == 0 && pFileManager && answer_page(conn, STATUS_PAGE))
    return 1;
  if (strcmp(path, "/launcher-ui") == 0)
  {
    okAnswerHtml(conn, WINDOWS_ONLY, sizeof(WINDOWS_ONLY) - 1, "text/plain; charset=UTF-8");
    return 1;
  }
  answer_error(conn, "404 Not Found");
  return 404;
}

int StatWebServer::onWebsocketGetsData(mg_connection *conn, int bits, char *, size_t, void *)
{
  // One answer for each data message, at its last frame; pings, pongs and the closing frame are the library's.
  const int opcode = bits & 0xf;
  // The top bit marks a message's last frame and the low four bits its kind: 0x81 is a complete
  // text message.
  const bool last_frame = (bits & 0x80) != 0;
  if (!last_frame || (opcode != MG_WEBSOCKET_OPCODE_TEXT && opcode != MG_WEBSOCKET_OPCODE_BINARY &&
                       opcode != MG_WEBSOCKET_OPCODE_CONTINUATION))
    return 1;
  std::vector<ProjectStatus> status;
  // Starts true, so a main thread that does not answer in time yields an empty array; a null
  // project yields no answer at all.
  bool complete = true;
  call_on_main_thread([&] { complete = !projects || take_project_status(*projects, status); }, MAIN_THREAD_WAIT_MS,
    stopping);
  if (!complete)
  {
    ZvDebug::out("StatWebServer: Couldn't get project info");
    return 1;
  }
  const std::string text = project_status_json(status);
  const int written = mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  if (written == 0)
    ZvDebug::out("StatWebServer: mg_websocket_write: Connection was closed");
  else if (written < 0)
    ZvDebug::out("StatWebServer: mg_websocket_write error");
  return 1;
}

char *StatWebServer::zvloadStateToString(int state, char *buffer, int size)
{
  static const char *const NAMES[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding",
    "Other"};
  if (!buffer || size <= 0)
    return buffer;
  // The table covers 0 to 7; the cast to int keeps the comparison signed for negative states.
  const char *name = state >= 0 && state < int(sizeof(NAMES) / sizeof(NAMES[0])) ? NAMES[state] : "";
  // snprintf does the cutting: "Downloading" in 5 bytes becomes "Down" and the zero byte.
  snprintf(buffer, size_t(size), "%s", name);
  return buffer;
}
