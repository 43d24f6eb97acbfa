/*
 * Connects test clients to the server while the calling thread plays the main thread. The server's
 * handlers wait for delayed actions, so a test has to keep running them through pump_until until
 * its answer is there. WebSocketClient::next does this itself, while onData fills the queue from
 * CivetWeb's client thread.
 */
#include "statClient.h"
#include <util/tmv_delayedAction.h>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stattest
{
namespace
{
sockaddr_in loopback(int port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
} // namespace

int connect_to(int port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopback(port);
  if (connect(fd, (const sockaddr *)&addr, sizeof(addr)) == 0)
    return fd;
  close(fd);
  return -1;
}

int free_port()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose; getsockname then tells which port it was, and closing the
  // socket frees it for the server.
  sockaddr_in a = loopback(0);
  bind(fd, (sockaddr *)&a, sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, (sockaddr *)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool pump_until(const std::function<bool()> &done)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until)
  {
    perform_delayed_actions();
    usleep(1000);
  }
  // Asked once more, so that a condition met right at the deadline still counts.
  return done();
}

WebSocketClient::WebSocketClient(int port, const char *origin)
{
  char error[256] = "";
  conn = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof(error), "/", origin, onData, onClose, this);
  connectError = error;
}

WebSocketClient::~WebSocketClient()
{
  // onData uses this object, so the connection is closed before the members go.
  if (conn)
    mg_close_connection(conn);
}

void WebSocketClient::send(const std::string &text)
{
  mg_websocket_client_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
}

std::string WebSocketClient::next()
{
  // The lock is held just for each look at the queue; onData can add a message while the actions
  // run.
  pump_until([&] {
    std::lock_guard<std::mutex> g(lock);
    return !messages.empty();
  });
  std::lock_guard<std::mutex> g(lock);
  if (messages.empty())
    return "<none>";
  std::string m = messages.front();
  messages.erase(messages.begin());
  return m;
}

int WebSocketClient::onData(mg_connection *, int bits, char *data, size_t size, void *self)
{
  auto *c = static_cast<WebSocketClient *>(self);
  // Frames of other kinds are ignored, and the connection stays open.
  if ((bits & 0xf) == MG_WEBSOCKET_OPCODE_TEXT)
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->messages.emplace_back(data, size);
  }
  return 1;
}
} // namespace stattest
