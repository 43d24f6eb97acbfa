// A small HTTP and WebSocket server that shows the download projects' state to a browser: two status pages from
// the launcher's file manager, and for every WebSocket message a JSON array with each project's network figures
// and peers. Nothing in the launcher starts it; it is complete with its start and stop.
//
// The handlers run on the server's threads, while the projects and the file manager belong to the main thread:
// every read of them is a delayed action run by the main thread's loop, which the handler waits for (at most
// MAIN_THREAD_WAIT_MS). Only the table's paths are answered (404 for every other), and only requests whose Host
// and Origin name this machine (403 otherwise), so that a page from elsewhere cannot read the state through the
// user's browser.
#pragma once
#include <zvd_downloader.h>
#include <stddef.h>
#include <vector>

class FileManager;
struct mg_connection;
struct mg_context;

// The download projects the server reports; asked on the main thread only.
class IStatProjects
{
public:
  // The downloader project of every project in the registry's order; null for one that has none.
  virtual std::vector<IZovix2DownloaderProject *> downloaderProjects() = 0;

protected:
  ~IStatProjects() = default;
};

class StatWebServer
{
public:
  static constexpr int MAIN_THREAD_WAIT_MS = 2000;

  static FileManager *pFileManager;
  static mg_context *pContext;
  static bool active;
  // The projects reported: the launcher's registry proj_mgr unless another is set; not owned.
  static IStatProjects *projects;

  // Listens on the port, on 127.0.0.1 only with `local_only`. A port that cannot be had is logged; the server
  // then counts as active without a context.
  static void start(FileManager *file_manager, int port, bool local_only);
  static void stop();

  // 1 when answered here, 0 to let the WebSocket handler take the request.
  static int onRequestBegin(mg_connection *conn);
  static void okAnswerHtml(mg_connection *conn, const char *data, unsigned long size, const char *contentType);
  // Any message gets the status array; always 1, so the connection stays open.
  static int onWebsocketGetsData(mg_connection *conn, int bits, char *data, size_t size, void *user_data);
  // The state's name, cut to fit the buffer and always ended by a zero byte.
  static char *zvloadStateToString(int state, char *buffer, int size);
};
