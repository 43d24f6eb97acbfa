// Clients of the status server for its tests, on 127.0.0.1: plain sockets, CivetWeb's WebSocket client, and the
// main thread's delayed actions run while a client waits for the server.
#pragma once
#include <civetweb.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace stattest
{
// A socket connected to the server, or -1.
int connect_to(int port);
// A port that nothing listens on right now.
int free_port();
// Runs the main thread's delayed actions until `done` holds or about ten seconds pass.
bool pump_until(const std::function<bool()> &done);

class WebSocketClient
{
public:
  explicit WebSocketClient(int port, const char *origin = nullptr);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient &) = delete;
  WebSocketClient &operator=(const WebSocketClient &) = delete;

  bool connected() const { return conn != nullptr; }
  void send(const std::string &text);
  // The next message, pumping the main thread meanwhile; "<none>" when none comes.
  std::string next();

  std::string connectError;

private:
  static int onData(mg_connection *, int bits, char *data, size_t size, void *self);
  static void onClose(const mg_connection *, void *) {}

  mg_connection *conn = nullptr;
  std::mutex lock;
  std::vector<std::string> messages;
};
} // namespace stattest
