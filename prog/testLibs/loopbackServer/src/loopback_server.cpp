/*
 * Runs a small HTTP/1.1 server with one thread that accepts and one thread for each connection. A
 * connection thread reads a request, records it, picks the handler by path and writes the answer
 * from a string, a file or a source, then goes on with the next request unless the answer or the
 * client ends the connection. The routes, the recorded requests, the open sockets and the worker
 * threads are shared under one mutex, while handlers and network traffic run outside it. Stopping
 * sets a flag that the loops and pauses watch, wakes the accept thread through a pipe, shuts the
 * sockets down and joins every thread before the descriptors are closed.
 */
#include <loopbackServer/loopback_server.h>
#include "loopback_internal.h"
#include <arpa/inet.h>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback
{
namespace
{
// A head that reaches this size without its empty line ends the connection unanswered.
constexpr size_t MAX_HEAD = 64 * 1024;

// Used only when a Response names no reason of its own; a status not listed here still gets a
// word, so the status line keeps its three parts.
const char *reason_of(int status)
{
  switch (status)
  {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The sizes are compared too, because strcasecmp stops at the first NUL byte.
bool iequal(const std::string &a, const std::string &b) { return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string trim(const std::string &s)
{
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One accepted connection, plain or TLS.
struct Conn
{
  int fd = -1;
  SSL *ssl = nullptr;

  // Returns the count of bytes read, at least 1, or -1 for both an error and the end of the
  // stream: callers stop either way.
  long read(char *buf, size_t n)
  {
    if (ssl)
    {
      const int r = SSL_read(ssl, buf, int(n));
      return r > 0 ? r : -1;
    }
    for (;;)
    {
      const ssize_t r = recv(fd, buf, n, 0);
      if (r < 0 && errno == EINTR)
        continue;
      return r > 0 ? long(r) : -1;
    }
  }
  // Repeats until all n bytes are out, since send may take only a part of them. After false, some
  // of the bytes may already have gone out.
  bool write(const char *p, size_t n)
  {
    while (n)
    {
      long w;
      if (ssl)
        w = SSL_write(ssl, p, int(n));
      else
      {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
          continue;
      }
      if (w <= 0)
        return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  bool write(const std::string &s) { return write(s.data(), s.size()); }
  // Reads more into buf until it holds at least n bytes, or ends with a complete head when head is set.
  bool fill(std::string &buf, size_t n, bool head)
  {
    // With head set, n is an upper limit: the loop also ends at n bytes without an empty line, so
    // the caller must look for it again. Bytes past the wanted end stay in buf for the next
    // request.
    while (head ? buf.find("\r\n\r\n") == std::string::npos && buf.size() < n : buf.size() < n)
    {
      char tmp[16384];
      const long got = read(tmp, sizeof(tmp));
      if (got <= 0)
        return false;
      buf.append(tmp, size_t(got));
    }
    return true;
  }
};

// Streams a file body in steps, counting what went out; false when the file or the connection failed.
bool send_file(Conn &c, const Response &r, std::atomic<uint64_t> &served, const std::atomic<bool> &stop, uint64_t rate)
{
  const int fd = open(r.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A limited rate uses smaller steps, so that the bytes flow more evenly between the sleeps.
  std::vector<char> buf(rate ? 16384 : 256 * 1024);
  uint64_t offset = r.fileOffset, left = r.fileLength;
  bool ok = true;
  while (ok && left && !stop)
  {
    const ssize_t got = pread(fd, buf.data(), size_t(std::min<uint64_t>(left, buf.size())), off_t(offset));
    if (got < 0 && errno == EINTR)
      continue;
    // A read of 0 bytes means the file is shorter than the length announced. That counts as a
    // failure, because the answer can no longer be completed.
    ok = got > 0 && c.write(buf.data(), size_t(got));
    if (ok)
    {
      served += uint64_t(got);
      offset += uint64_t(got);
      left -= uint64_t(got);
      // Sleeps as long as the bytes just sent should take: 16384 bytes at a rate of 65536 a second
      // give 250000 microseconds.
      if (rate)
        std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(got) * 1000000 / rate));
    }
  }
  close(fd);
  // Bytes are left over when the server stopped in the middle, which is not a complete answer
  // either.
  return ok && !left;
}
// Streams a source's pieces, chunked when the answer says so; false when the connection failed or the server
// stopped before the source ended.
template <typename Pause>
bool send_source(Conn &c, const Response &r, std::atomic<uint64_t> &served, const std::atomic<bool> &stop, Pause &pause)
{
  std::string piece;
  for (;;)
  {
    if (stop)
      return false;
    if (r.dripIntervalMs)
      pause(r.dripIntervalMs);
    piece.clear();
    if (!r.bodySource(piece))
      break;
    // An empty piece must not be written: in chunked coding a chunk of size 0 would end the body.
    // The pause keeps a silent source from spinning.
    if (piece.empty())
    {
      pause(10);
      continue;
    }
    if (r.chunked)
    {
      // The size line is hexadecimal: a piece of 65536 bytes goes out as "10000", CRLF, the bytes
      // and another CRLF.
      char size[32];
      snprintf(size, sizeof(size), "%zx\r\n", piece.size());
      piece.insert(0, size);
      piece += "\r\n";
    }
    if (!c.write(piece))
      return false;
    served += piece.size();
  }
  // The chunk of size 0 tells the client that the body is complete; without chunked coding,
  // closing the connection does.
  return !r.chunked || c.write("0\r\n\r\n");
}

// Takes only the dotted numeric form: a name such as "localhost" gives false, since inet_pton
// resolves nothing.
bool ipv4_address(const std::string &address, uint16_t port, sockaddr_in &a)
{
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1;
}
} // namespace

// Keeps OpenSSL's types out of the public header. The context serves all connections, and ~Server
// calls stop() before impl goes, so no worker still uses it when it is freed.
struct Server::Impl
{
  SSL_CTX *ctx = nullptr;
  ~Impl()
  {
    if (ctx)
      SSL_CTX_free(ctx);
  }
};

std::string Request::header(const std::string &name) const
{
  for (const auto &h : headers)
    if (iequal(h.first, name))
      return h.second;
  return std::string();
}

bool Request::hasHeader(const std::string &name) const
{
  for (const auto &h : headers)
    if (iequal(h.first, name))
      return true;
  return false;
}

Response Response::text(int status, const std::string &body, const std::string &type)
{
  Response r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", type);
  return r;
}

Response Response::redirect(int status, const std::string &location)
{
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  return r;
}

Response Response::bytes(const Request &req, const std::string &content)
{
  Response r;
  uint64_t first = 0, length = 0;
  apply_range(req, content.size(), r, first, length);
  r.body = content.substr(size_t(first), size_t(length));
  return r;
}

int range_of(const Request &req, uint64_t total, uint64_t &first, uint64_t &last)
{
  first = 0;
  // The last byte there is; it stays the end for an open range and caps one that asks for more.
  last = total ? total - 1 : 0;
  const std::string range = req.header("Range");
  if (range.compare(0, 6, "bytes=") != 0 || range.find(',') != std::string::npos)
    return 200;
  const std::string rangeText = trim(range.substr(6));
  const size_t dash = rangeText.find('-');
  bool ok = dash != std::string::npos;
  try
  {
    if (ok && dash == 0)
    {
      const uint64_t n = std::stoull(rangeText.substr(1));
      ok = n > 0 && total > 0;
      // A suffix longer than the content means all of it.
      first = n >= total ? 0 : total - n;
    }
    else if (ok)
    {
      first = std::stoull(rangeText.substr(0, dash));
      if (dash + 1 < rangeText.size())
        last = std::min<uint64_t>(std::stoull(rangeText.substr(dash + 1)), last);
      ok = first < total && first <= last;
    }
  }
  catch (...)
  {
    // stoull throws when there are no digits or the number is too large; both are answered as a
    // range that cannot be met.
    ok = false;
  }
  return ok ? 206 : 416;
}

void apply_range(const Request &req, uint64_t total, Response &r, uint64_t &first, uint64_t &length)
{
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  uint64_t last = 0;
  r.status = range_of(req, total, first, last);
  length = 0;
  if (r.status == 416)
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
  else if (r.status == 206)
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
  // The bounds are inclusive, so 200..299 is 100 bytes. An empty content needs its own case,
  // because first and last are both 0 there and would count as one byte.
  if (r.status != 416)
    length = total ? last - first + 1 : 0;
}

Server::Server() : impl(new Impl)
{
  fallbackHandler = [](const Request &) { return Response::text(404, "not found"); };
}

Server::~Server() { stop(); }

bool Server::start() { return listen(); }

bool Server::start(const std::string &address, uint16_t port)
{
  listenAddress = address;
  wantedPort = port;
  return listen();
}

bool Server::startTls(const TlsOptions &opt, const std::string &address, uint16_t port)
{
  listenAddress = address;
  wantedPort = port;
  return startTls(opt);
}

bool Server::startTls(const TlsOptions &opt)
{
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx)
    return error = "SSL_CTX_new failed", false;
  impl->ctx = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, opt.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, opt.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return error = "server certificate or key not usable", false;
  if (opt.requireClientCert)
  {
    if (SSL_CTX_load_verify_locations(ctx, opt.clientCaFile.c_str(), nullptr) != 1)
      return error = "client CA not usable", false;
    // The second flag makes the handshake fail for a client that sends no certificate; with
    // SSL_VERIFY_PEER alone it would pass.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // serve() and url() read this flag, so it is set before listen() starts the accept thread.
  tls = true;
  return listen();
}

bool Server::listen()
{
  signal(SIGPIPE, SIG_IGN); // TLS writes to a peer that went away must not end the test process
  stopFlag = false;       // a server stopped may be started again
  sockaddr_in a;
  if (!ipv4_address(listenAddress, wantedPort, a))
    return error = "not an IPv4 address: " + listenAddress, false;
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0)
    return error = "socket failed", false;
  int one = 1;
  // Lets a port be bound again while connections of an earlier server on it are still in
  // TIME_WAIT.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  socklen_t len = sizeof(a);
  // getsockname tells the port the system chose when wantedPort is 0. The pipe comes last, so a
  // failure at any of these steps leaves only the socket to close.
  if (bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(listenFd, 64) != 0 ||
      getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || pipe2(wakePipe, O_CLOEXEC) != 0)
  {
    // Built before close(), which could change errno.
    error = std::string("listen failed: ") + strerror(errno);
    close(listenFd);
    listenFd = -1;
    return false;
  }
  boundPort = ntohs(a.sin_port);
  acceptor = std::thread([this] { acceptLoop(); });
  return true;
}

bool RefusedPort::hold(const std::string &address, uint16_t port)
{
  // Drops the port held before, so one object holds at most one.
  release();
  sockaddr_in a;
  if (!ipv4_address(address, port, a))
    return false;
  // No SO_REUSEADDR: a server that tries to bind here fails, and ours never listens.
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0)
    return true;
  release();
  return false;
}

void RefusedPort::release()
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// The first server starts with port 0 and the system's choice becomes the port for all the others.
// When one of those, or a port to be refused, fails, everything taken in this attempt is given
// back and the next attempt begins with a new choice.
bool start_on_one_port(const std::vector<std::pair<Server *, std::string>> &servers, std::string &why,
  const TlsOptions *tls, const std::vector<std::pair<RefusedPort *, std::string>> &refused)
{
  constexpr int ATTEMPTS = 50;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt)
  {
    uint16_t port = 0;
    size_t started = 0;
    for (const auto &[server, address] : servers)
    {
      if (!(tls ? server->startTls(*tls, address, port) : server->start(address, port)))
      {
        why = server->lastError();
        break;
      }
      port = server->port();
      ++started;
    }
    size_t held = 0;
    if (started == servers.size())
      for (const auto &[holder, address] : refused)
      {
        if (!holder->hold(address, port))
        {
          why = "port " + std::to_string(port) + " taken on " + address;
          break;
        }
        ++held;
      }
    // Both counts are checked, since either loop may have ended early at its first failure.
    if (started == servers.size() && held == refused.size())
      return true;
    if (started == 0)
      return false; // no port at all: another one will not do better
    for (size_t i = 0; i < started; ++i)
      servers[i].first->stop();
    for (size_t i = 0; i < held; ++i)
      refused[i].first->release();
  }
  return false;
}

void Server::stop()
{
  // Nothing to do when the server never started or has stopped already, so the destructor may call
  // this after an explicit stop(). A handler must not call it, because it joins the thread that
  // the handler runs in.
  if (!acceptor.joinable())
    return;
  stopFlag = true;
  // The accept thread may be waiting in poll without a timeout; a byte in the pipe wakes it.
  const char c = 0;
  (void)!::write(wakePipe[1], &c, 1);
  // Joined before the lists are read: from here on no connection or worker is added.
  acceptor.join();
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> g(lock);
    // Shut down, not closed: this wakes workers blocked in a read or write, and each worker closes
    // its own descriptor.
    for (int fd : openFds)
      shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the lock, which every worker takes once more
    // before it ends.
    running.swap(workers);
  }
  for (std::thread &t : running)
    t.join();
  close(listenFd);
  close(wakePipe[0]);
  close(wakePipe[1]);
  listenFd = wakePipe[0] = wakePipe[1] = -1;
}

void Server::route(const std::string &path, Handler h)
{
  // The lock allows routes to be added or replaced while the server runs; a request that already
  // has its handler keeps the old one.
  std::lock_guard<std::mutex> g(lock);
  routes[path] = std::move(h);
}

void Server::routeFolder(const std::string &prefix, const std::string &folder)
{
  std::lock_guard<std::mutex> g(lock);
  folders[prefix] = folder;
}

void Server::fallback(Handler h)
{
  std::lock_guard<std::mutex> g(lock);
  fallbackHandler = std::move(h);
}

std::string Server::url(const std::string &path, const std::string &host) const
{
  return std::string(tls ? "https://" : "http://") + (host.empty() ? listenAddress : host) + ":" + std::to_string(boundPort) + path;
}

std::vector<Request> Server::requests() const
{
  // Returns a copy, as the workers may add requests while the caller looks at the list.
  std::lock_guard<std::mutex> g(lock);
  return seen;
}

size_t Server::requestCount() const
{
  std::lock_guard<std::mutex> g(lock);
  return seen.size();
}

void Server::clearRequests()
{
  std::lock_guard<std::mutex> g(lock);
  seen.clear();
}

void Server::acceptLoop()
{
  for (;;)
  {
    // The second descriptor is the read end of the pipe that stop() writes to, so the wait needs
    // no timeout.
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR)
      return;
    if (stopFlag || (p[1].revents & POLLIN))
      return;
    if (!(p[0].revents & POLLIN))
      continue;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    connections++;
    int one = 1; // a head and its body go out in separate writes: no waiting for the peer's delayed ACK
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Held until the worker is in the list: a connection that ends at once must wait for the lock
    // to remove its descriptor, which is listed by then. It also makes the comparison and update
    // of maxOpen one step.
    std::lock_guard<std::mutex> g(lock);
    openFds.push_back(fd);
    if (openFds.size() > maxOpen.load())
      maxOpen = openFds.size();
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd)
{
  Conn c;
  c.fd = fd;
  std::string clientSubject, localAddress;
  uint16_t localPort = 0;
  {
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0 && inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)))
    {
      localAddress = text;
      localPort = ntohs(local.sin_port);
    }
  }
  bool ok = true;
  if (tls)
  {
    // One SSL per connection, made from the shared context. A failed handshake leaves ok false, so
    // the request loop is skipped and only the cleanup below runs.
    c.ssl = SSL_new(impl->ctx);
    ok = c.ssl && SSL_set_fd(c.ssl, fd) == 1 && SSL_accept(c.ssl) == 1;
    if (ok)
      if (X509 *peer = SSL_get1_peer_certificate(c.ssl))
      {
        char name[512];
        // Gives the slash form of the subject, for example "/CN=loopback client".
        X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof(name));
        clientSubject = name;
        X509_free(peer);
      }
    // OpenSSL queues errors per thread; those left by the handshake would confuse the checks of
    // later calls.
    ERR_clear_error();
  }

  // Lives across requests: what was read beyond one request is the start of the next.
  std::string buf;
  while (ok && !stopFlag)
  {
    // The head, up to its empty line.
    if (!c.fill(buf, MAX_HEAD, true))
      break;
    const size_t headEnd = buf.find("\r\n\r\n");
    if (headEnd == std::string::npos)
      break;

    Request req;
    req.tls = tls;
    req.clientSubject = clientSubject;
    req.localAddress = localAddress;
    req.localPort = localPort;
    // Keeps the CRLF of the last line, so every line ends with one and the header loop below
    // always finds it.
    req.rawHead = buf.substr(0, headEnd + 2);
    buf.erase(0, headEnd + 4);
    size_t lineEnd = req.rawHead.find("\r\n");
    const std::string first = req.rawHead.substr(0, lineEnd);
    // The first and the last space divide the line: "GET /a?b=1 HTTP/1.1" gives the method, the
    // target and the version. With fewer than two spaces the connection ends without an answer.
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 == std::string::npos || s2 == s1)
      break;
    req.method = first.substr(0, s1);
    req.target = first.substr(s1 + 1, s2 - s1 - 1);
    req.version = first.substr(s2 + 1);
    const size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (size_t pos = lineEnd + 2; pos < req.rawHead.size();)
    {
      const size_t e = req.rawHead.find("\r\n", pos);
      const std::string line = req.rawHead.substr(pos, e - pos);
      pos = e + 2;
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
        req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }

    // Must go out before the body is read, since the client may hold the body back until it
    // arrives.
    if (iequal(req.header("Expect"), "100-continue"))
      c.write("HTTP/1.1 100 Continue\r\n\r\n");
    const std::string lengthText = req.header("Content-Length");
    const size_t length = lengthText.empty() ? 0 : size_t(std::stoull(lengthText));
    if (!c.fill(buf, length, false))
      break;
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    // The handler is copied under the lock and called after it is released, so it may use the
    // server itself, and a slow one does not hold up other connections. The request is recorded
    // first, so the handler finds it in requests().
    Handler h;
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(req);
      auto it = routes.find(req.path);
      h = it != routes.end() ? it->second : fallbackHandler;
      if (it == routes.end())
      {
        // The longest folder prefix of the path serves it.
        const std::pair<const std::string, std::string> *best = nullptr;
        for (const auto &f : folders)
          if (req.path.compare(0, f.first.size(), f.first) == 0 && (!best || f.first.size() > best->first.size()))
            best = &f;
        // Captures copies, because best points into the map and is valid only under the lock. With
        // the prefix "/seed/", the path "/seed/a%20b.txt" leaves the rest "a%20b.txt", still
        // encoded.
        if (best)
          h = [folder = best->second, rest = req.path.substr(best->first.size())](const Request &q) {
            std::string file;
            // For other methods Response::file is asked with an empty path only to get its 405.
            if (!folder_file(folder, rest, file))
              return q.method == "GET" || q.method == "HEAD" ? Response::text(404, "not found") : Response::file(q, "");
            return Response::file(q, file);
          };
      }
    }
    Response r = h(req);

    // Sleeps in steps of 5 ms, so that stop() need not wait out a long delay.
    auto pause = [this](unsigned ms) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!stopFlag && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    pause(r.delayMs);
    const bool sourced = bool(r.bodySource);
    // The connection must close when the client or the answer asks for it, or when closing is what
    // marks the end of the body.
    bool closeAfter = iequal(req.header("Connection"), "close") || req.version == "HTTP/1.0" || r.noContentLength ||
      (sourced && !r.chunked);
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + (r.reason.empty() ? reason_of(r.status) : r.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &hd : r.headers)
    {
      head += hd.first + ": " + hd.second + "\r\n";
      hasLength = hasLength || iequal(hd.first, "Content-Length");
      closeAfter = closeAfter || (iequal(hd.first, "Connection") && iequal(hd.second, "close"));
    }
    // A source's length is unknown, so no Content-Length is made up for it; one that the handler
    // set has already gone into the head above.
    if (sourced && r.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (!hasLength && !r.noContentLength && !sourced)
      head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    if (!c.write(head))
      break;
    // The head is the same as for GET, but a body here would be read by the client as the start of
    // the next answer.
    if (req.method == "HEAD")
    {
      if (closeAfter)
        break;
      continue;
    }
    if (sourced)
    {
      ok = send_source(c, r, served, stopFlag, pause);
      if (!ok || closeAfter || stopFlag)
        break;
      continue;
    }
    if (!r.bodyFile.empty())
    {
      ok = send_file(c, r, served, stopFlag, fileRate.load());
      if (!ok || closeAfter || stopFlag)
        break;
      continue;
    }
    // With a body of 1000 bytes, closeAfter 250 and dripBytes 100, the pieces are 100, 100 and 50
    // bytes, and then the connection closes short of the announced length.
    const size_t limit = std::min(r.body.size(), r.closeAfter);
    const size_t chunk = r.dripBytes ? r.dripBytes : limit;
    for (size_t sent = 0; ok && sent < limit && !stopFlag;)
    {
      if (r.dripBytes)
        pause(r.dripIntervalMs);
      const size_t n = std::min(chunk, limit - sent);
      ok = c.write(r.body.data() + sent, n);
      sent += n;
      if (ok)
        served += n;
    }
    // A failed write needs no check here, as the loop condition tests ok.
    if (r.closeAfter < r.body.size() || closeAfter || stopFlag)
      break;
  }

  if (c.ssl)
  {
    // Tells the client that the stream ends on purpose; this must come before the descriptor is
    // closed. SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its
    // ownership.
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  {
    // Removal and close happen under one lock: otherwise stop() could shut down a number that the
    // system has already given to another descriptor.
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 0; i < openFds.size(); i++)
      if (openFds[i] == fd)
      {
        openFds.erase(openFds.begin() + long(i));
        break;
      }
    close(fd);
  }
}
} // namespace loopback
