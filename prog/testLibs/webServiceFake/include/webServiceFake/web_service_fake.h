// A stand-in of the maker's web services on loopback: answers scripted by path (JSON, plain text, status codes,
// delays, answers held until released) and a record of every request, over HTTP or HTTPS, on one or more
// loopback addresses sharing one port.
#pragma once
#include <loopbackServer/loopback_server.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wsfake
{
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Part
{
  std::string name, fileName, contentType;
  std::string bytes; // raw, exactly as sent
};

struct Seen
{
  std::string method, path, target;
  std::string address; // the loopback address and port the connection reached
  uint16_t port = 0;
  bool tls = false;
  loopback::HeaderList headers; // in order
  Pairs query, form;            // decoded, in order
  std::vector<Part> parts;      // multipart bodies
  std::string body;

  std::string header(const std::string &name) const;
  // First value of a query or form field; empty when absent.
  std::string field(const std::string &name) const;
  bool hasField(const std::string &name) const;
};

// Holds an answer until released (or the fake stops).
class Gate
{
public:
  void release() { open = true; }
  bool released() const { return open.load(); }
  // Requests that reached the gate so far.
  int arrived() const { return waiting.load(); }

private:
  friend class Fake;
  std::atomic<bool> open{false};
  std::atomic<int> waiting{0};
};

struct Answer
{
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  unsigned delayMs = 0;
  std::shared_ptr<Gate> gate;
  size_t dripBytes = 0; // > 0: a slow body, this many bytes every dripIntervalMs
  unsigned dripIntervalMs = 0;

  static Answer json(const std::string &text, int status = 200);
  static Answer text(const std::string &text, int status = 200);
};

// Makes the answer of a route from the request.
using Handler = std::function<Answer(const Seen &)>;

class Fake
{
public:
  Fake();
  ~Fake();
  Fake(const Fake &) = delete;
  Fake &operator=(const Fake &) = delete;

  // Plain HTTP, or HTTPS with the certificate and key given, on the address and port (0: any).
  bool start(const std::string &address = "127.0.0.1", uint16_t port = 0);
  bool startTls(const std::string &cert, const std::string &key, const std::string &address = "127.0.0.1", uint16_t port = 0);
  // Plain HTTP (no certificate) or HTTPS on every address with one port, held refused on the addresses of
  // refused: when another socket holds the port on a later address, all are started again on a new one.
  bool startOnAll(const std::vector<std::string> &addresses, const std::string &cert = "", const std::string &key = "",
    const std::vector<std::pair<loopback::RefusedPort *, std::string>> &refused = {});
  void stop();
  const std::string &lastError() const { return error; }

  // The answers of a path: one after another, the last one repeated.
  void route(const std::string &path, const std::vector<Answer> &answers);
  void json(const std::string &path, const std::string &text, int status = 200) { route(path, {Answer::json(text, status)}); }
  void text(const std::string &path, const std::string &body, int status = 200) { route(path, {Answer::text(body, status)}); }
  // The answers of the path are made by the handler (it runs outside the fake's lock).
  void handle(const std::string &path, Handler handler);
  // The answer of the path waits for the gate.
  std::shared_ptr<Gate> hold(const std::string &path, Answer answer);

  uint16_t port() const;
  bool tls() const { return secure; }
  // "scheme://host:port" + path; the first address when no host is given.
  std::string url(const std::string &path, const std::string &host = "") const;
  // "address:port", for host options.
  std::string hostPort(const std::string &address = "") const;

  std::vector<Seen> requests() const;
  std::vector<Seen> requestsTo(const std::string &path) const;
  // Requests seen at the path.
  size_t count(const std::string &path) const;
  void clear();

private:
  loopback::Response serve(const loopback::Request &req);
  // A new server of the fake's answers, not yet started.
  loopback::Server &added();

  std::vector<std::unique_ptr<loopback::Server>> servers;
  std::string error;
  bool secure = false;
  std::atomic<bool> stopping{false};
  mutable std::mutex lock;
  std::vector<std::pair<std::string, std::vector<Answer>>> routes;
  std::vector<std::pair<std::string, Handler>> handlers;
  std::vector<std::pair<std::string, size_t>> served;
  std::vector<Seen> seen;
};

// The package master: its path answers the MD5 of the file, a line break, and the URL of the first mirror that
// the query's "ignore[n]" values do not name ("NOITEM" when there is none); each mirror serves its own bytes,
// the file or others. A fixed answer replaces the rule.
class PackageMaster
{
public:
  PackageMaster(Fake &fake, const std::string &path);
  void file(const std::string &bytes);
  // Mirrors are offered in the order they were added.
  void mirror(const std::string &path, const std::string &bytes);
  void mirror(const std::string &path);
  void answer(const std::string &body);
  void hashText(const std::string &hash); // announce this in place of the file's MD5
  std::string mirrorUrl(const std::string &path) const { return fake.url(path); }
  size_t queries() const { return fake.count(path); }
  static std::string md5(const std::string &bytes);

private:
  // Shared with the route, which may answer after this object is gone.
  struct State
  {
    std::mutex lock;
    std::string bytes, fixed, hash;
    std::vector<std::string> mirrors;
  };
  static Answer serve(const Fake &fake, State &state, const Seen &query);

  Fake &fake;
  std::string path;
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Parsing of what a client sends, also for tests of their own.
Pairs parse_form(const std::string &text);
std::vector<Part> parse_multipart(const std::string &contentType, const std::string &body);
} // namespace wsfake
