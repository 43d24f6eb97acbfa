// A scripted HTTP and HTTPS server on 127.0.0.1 for tests: every request is recorded as it arrived, and
// handlers answer with status, headers, bodies, slow drips, early closes, redirects and byte ranges.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback
{
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of a hexadecimal digit (either case), -1 for any other character.
int hex_value(char c);

struct Request
{
  std::string method, target, path, query, version;
  std::string localAddress; // the address and port the connection reached, "a.b.c.d"
  uint16_t localPort = 0;
  HeaderList headers;     // in arrival order, names as sent
  std::string rawHead;    // request line and header lines exactly as received, up to the empty line
  std::string body;
  bool tls = false;
  std::string clientSubject; // subject of the verified client certificate, empty without one

  // First header of the name, compared without regard to case; empty when absent.
  std::string header(const std::string &name) const;
  bool hasHeader(const std::string &name) const;
};

struct Response
{
  int status = 200;
  std::string reason;  // derived from the status when empty
  HeaderList headers;  // sent in this order; Content-Length is added unless present
  std::string body;
  size_t dripBytes = 0;         // > 0: the body goes out in chunks of this size...
  unsigned dripIntervalMs = 0;  // ...with this pause before each piece
  size_t closeAfter = SIZE_MAX; // close the connection once this many body bytes are out
  unsigned delayMs = 0;         // pause before the status line
  bool noContentLength = false; // leave Content-Length out (the body then ends with the connection)
  // Set: the body is fileLength bytes of this file from fileOffset, read as it goes out (body stays unused).
  std::string bodyFile;
  uint64_t fileOffset = 0, fileLength = 0;
  // Set: the body comes from this source piece by piece (body stays unused), dripIntervalMs before each, until
  // the source returns false, the connection fails or the server stops; an empty piece sends nothing and asks
  // again shortly. Without Content-Length: the connection closes after it, or with chunked the pieces go out
  // in chunked coding.
  using BodySource = std::function<bool(std::string &piece)>;
  BodySource bodySource;
  bool chunked = false;

  static Response text(int status, const std::string &body, const std::string &type = "text/plain");
  static Response redirect(int status, const std::string &location);
  // The content, or the one byte range the request asks for (206, or 416 for a range outside it).
  static Response bytes(const Request &req, const std::string &content);
  // The file at path for GET and HEAD, or the one byte range the request asks for (206, or 416), streamed from
  // the file; 404 when it is not a regular file, 405 for other methods.
  static Response file(const Request &req, const std::string &path);

  Response &header(const std::string &name, const std::string &value)
  {
    headers.emplace_back(name, value);
    return *this;
  }
};

using Handler = std::function<Response(const Request &)>;

struct TlsOptions
{
  std::string certFile, keyFile; // PEM; both set for HTTPS
  std::string clientCaFile;      // with requireClientCert: the CA that client certificates must chain to
  bool requireClientCert = false;

  // Serving one certificate and its key, asking nothing of clients.
  static TlsOptions serving(const std::string &cert, const std::string &key)
  {
    TlsOptions t;
    t.certFile = cert;
    t.keyFile = key;
    return t;
  }
};

class Server
{
public:
  Server();
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Listens on 127.0.0.1 with a port of the system's choice; false with the reason in lastError().
  bool start();
  bool startTls(const TlsOptions &tls);
  // The same on another loopback address (IPv4 dotted form) and a given port (0: the system's choice), so that
  // servers on several addresses can share one port.
  bool start(const std::string &address, uint16_t port);
  bool startTls(const TlsOptions &tls, const std::string &address, uint16_t port);
  const std::string &address() const { return listenAddress; }
  void stop();

  // Handlers by exact path (without the query); the fallback answers every other path (404 by default).
  void route(const std::string &path, Handler h);
  void fallback(Handler h);
  // Serves the files below folder under the path prefix (for example "/seed/"), as Response::file does. The rest
  // of the path is percent-decoded; one that names nothing inside the folder (a ".." step, a link leading out)
  // gets 404. Exact routes come first, then the longest matching prefix.
  void routeFolder(const std::string &prefix, const std::string &folder);
  // Each connection streams file bodies at most this fast (0, the default: as fast as it can).
  void setFileRate(uint64_t bytesPerSecond) { fileRate = bytesPerSecond; }

  uint16_t port() const { return boundPort; }
  // "http://address:port" + path, or https when serving TLS; host replaces the listen address when given.
  std::string url(const std::string &path = "/", const std::string &host = "") const;

  std::vector<Request> requests() const;
  size_t requestCount() const;
  void clearRequests();
  // Connections accepted so far, including those whose TLS handshake failed.
  size_t connectionCount() const { return connections.load(); }
  // The most connections that were open at one time.
  size_t maxOpenConnections() const { return maxOpen.load(); }
  // Body bytes written to clients so far (heads not counted), and its reset.
  uint64_t bytesServed() const { return served.load(); }
  void resetBytesServed() { served = 0; }
  const std::string &lastError() const { return error; }
  // Set while stop() runs: long handlers and drips end early.
  bool stopping() const { return stopFlag.load(); }

private:
  struct Impl;
  bool listen();
  void acceptLoop();
  void serve(int fd);

  std::unique_ptr<Impl> impl;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  uint16_t boundPort = 0;
  std::string listenAddress = "127.0.0.1";
  uint16_t wantedPort = 0;
  bool tls = false;
  std::string error;
  std::atomic<bool> stopFlag{false};
  std::atomic<size_t> connections{0};
  std::atomic<size_t> maxOpen{0};
  std::atomic<uint64_t> served{0};
  std::atomic<uint64_t> fileRate{0};
  std::thread acceptor;
  mutable std::mutex lock;
  std::map<std::string, Handler> routes;
  std::map<std::string, std::string> folders; // path prefix -> folder
  Handler fallbackHandler;
  std::vector<Request> seen;
  std::vector<std::thread> workers;
  std::vector<int> openFds;
};

// A TCP port held on a loopback address without listening: a connection there is refused, and no other socket
// can listen there while it is held (a test that counts on "nothing listens" is not answered by another's server).
class RefusedPort
{
public:
  RefusedPort() = default;
  RefusedPort(const RefusedPort &) = delete;
  RefusedPort &operator=(const RefusedPort &) = delete;
  ~RefusedPort() { release(); }
  bool hold(const std::string &address, uint16_t port);
  void release();

private:
  int fd = -1;
};

// Starts each server on its loopback address, all on one port of the system's choice (a client that swaps the
// host of a URL keeps its port), and holds that port refused on the other addresses given. A port that something
// else holds on one of the other addresses (another test's connection from it, say) is given up for another.
// With tls, each serves HTTPS. False with the last reason in why.
bool start_on_one_port(const std::vector<std::pair<Server *, std::string>> &servers, std::string &why,
  const TlsOptions *tls = nullptr, const std::vector<std::pair<RefusedPort *, std::string>> &refused = {});

// A throw-away CA with a server certificate for 127.0.0.1 and localhost, one for another name, a client
// certificate, and a second CA that signed nothing the server uses, all made with the openssl command.
struct TestCerts
{
  std::string dir;
  std::string caCert, caKey;
  std::string serverCert, serverKey;       // names 127.0.0.1, localhost
  std::string otherNameCert, otherNameKey; // name other.invalid, signed by the CA
  std::string localNameCert, localNameKey; // name service.localhost only (no address), signed by the CA
  std::string clientCert, clientKey;       // CN "loopback client", signed by the CA
  std::string strangerCaCert;              // a CA nobody used

  // Makes everything inside dir; false with the failing step in error.
  bool make(const std::string &dir);
  std::string error;

  static std::string readFile(const std::string &path);
};
} // namespace loopback
