/*
 * Answers HTTP or HTTPS requests by path from prepared answers or handlers, and records what was
 * asked. Each server's fallback leads to one serve function, which parses the request, stores it,
 * picks the answer and may hold it on a gate. A mutex guards the records, routes, handlers and
 * answer counts, which server threads share with the calling code. URLs carry the port of the
 * first server, so they are only useful after a successful start.
 */
#include <webServiceFake/web_service_fake.h>
#include <chrono>
#include <strings.h>
#include <thread>

namespace wsfake
{
namespace
{
using loopback::hex_value;

// Undoes form encoding: "a+b%41" becomes "a bA". A cut-off or non-hex escape such as "%4" or "%zz"
// is kept as it stands.
std::string decode(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
  {
    if (s[i] == '+')
      out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0)
    {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    }
    else
      out += s[i];
  }
  return out;
}

// The value of a parameter such as boundary= or name="…" in a header value.
std::string param(const std::string &value, const std::string &key)
{
  for (size_t p = 0; (p = value.find(key + "=", p)) != std::string::npos; p++)
  {
    // The key must start the value or follow a space or semicolon; otherwise looking for name=
    // would match inside filename=.
    if (p > 0 && value[p - 1] != ' ' && value[p - 1] != ';')
      continue;
    size_t b = p + key.size() + 1;
    // A quoted value may contain semicolons and runs to the next quote, or to the end of the text
    // if there is none.
    if (b < value.size() && value[b] == '"')
    {
      const size_t e = value.find('"', b + 1);
      return value.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
    }
    const size_t e = value.find(';', b);
    return value.substr(b, e == std::string::npos ? std::string::npos : e - b);
  }
  return std::string();
}

// Header names compare without regard to case and the first match wins. An absent header and an
// empty one both give an empty string.
std::string find_header(const loopback::HeaderList &list, const std::string &name)
{
  for (const auto &h : list)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
      return h.second;
  return std::string();
}

loopback::TlsOptions tls_of(const std::string &cert, const std::string &key)
{
  loopback::TlsOptions tls;
  tls.certFile = cert;
  tls.keyFile = key;
  return tls;
}
} // namespace

Pairs parse_form(const std::string &text)
{
  Pairs out;
  size_t p = 0;
  // A trailing separator gives one more pass with an empty item, which is skipped: "a=1&" yields a
  // single pair.
  while (p <= text.size() && !text.empty())
  {
    size_t e = text.find('&', p);
    if (e == std::string::npos)
      e = text.size();
    const std::string item = text.substr(p, e - p);
    if (!item.empty())
    {
      // The split comes before decoding, so an encoded separator stays in the value: "a=b%26c%3Dd"
      // gives a with "b&c=d". An item without an equals sign becomes a name with an empty value.
      const size_t eq = item.find('=');
      out.emplace_back(decode(item.substr(0, eq)), eq == std::string::npos ? std::string() : decode(item.substr(eq + 1)));
    }
    p = e + 1;
  }
  return out;
}

std::vector<Part> parse_multipart(const std::string &contentType, const std::string &body)
{
  std::vector<Part> parts;
  const std::string boundary = param(contentType, "boundary");
  if (boundary.empty())
    return parts;
  const std::string delim = "--" + boundary;
  size_t p = body.find(delim);
  while (p != std::string::npos)
  {
    p += delim.size();
    // Two dashes after the delimiter mark the end of the whole body.
    if (body.compare(p, 2, "--") == 0)
      break;
    if (body.compare(p, 2, "\r\n") == 0)
      p += 2;
    const size_t headEnd = body.find("\r\n\r\n", p);
    if (headEnd == std::string::npos)
      break;
    Part part;
    for (size_t l = p; l < headEnd;)
    {
      size_t e = body.find("\r\n", l);
      if (e == std::string::npos || e > headEnd)
        e = headEnd;
      const std::string line = body.substr(l, e - l);
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
      {
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (strcasecmp(key.c_str(), "Content-Disposition") == 0)
        {
          part.name = param(value, "name");
          part.fileName = param(value, "filename");
        }
        else if (strcasecmp(key.c_str(), "Content-Type") == 0)
          part.contentType = value.substr(value.find_first_not_of(' '));
      }
      l = e + 2;
    }
    const size_t dataStart = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the bytes,
    // while line breaks within the data are kept. A part with no delimiter after it is dropped.
    const size_t next = body.find("\r\n" + delim, dataStart);
    if (next == std::string::npos)
      break;
    part.bytes = body.substr(dataStart, next - dataStart);
    parts.push_back(part);
    // Steps over the line break only, leaving the position on the delimiter that the top of the
    // loop skips.
    p = next + 2;
  }
  return parts;
}

Answer Answer::json(const std::string &text, int status)
{
  Answer a;
  a.status = status;
  a.body = text;
  return a;
}

Answer Answer::text(const std::string &text, int status)
{
  Answer a = json(text, status);
  a.contentType = "text/plain";
  return a;
}

std::string Seen::header(const std::string &name) const { return find_header(headers, name); }

bool Seen::hasField(const std::string &name) const
{
  // The query is searched before the form, so it wins when both have the name. Multipart parts are
  // not searched.
  for (const Pairs *list : {&query, &form})
    for (const auto &f : *list)
      if (f.first == name)
        return true;
  return false;
}

std::string Seen::field(const std::string &name) const
{
  for (const Pairs *list : {&query, &form})
    for (const auto &f : *list)
      if (f.first == name)
        return f.second;
  return std::string();
}

Fake::Fake() = default;
Fake::~Fake() { stop(); }

loopback::Server &Fake::added()
{
  servers.emplace_back(new loopback::Server);
  // The callback holds this object's address, so the servers must be stopped before the object
  // goes; the destructor does that.
  servers.back()->fallback([this](const loopback::Request &r) { return serve(r); });
  return *servers.back();
}

bool Fake::start(const std::string &address, uint16_t port)
{
  secure = false;
  loopback::Server &server = added();
  if (!server.start(address, port))
    return error = server.lastError(), false;
  return true;
}

bool Fake::startTls(const std::string &cert, const std::string &key, const std::string &address, uint16_t port)
{
  secure = true;
  loopback::Server &server = added();
  if (!server.startTls(tls_of(cert, key), address, port))
    return error = server.lastError(), false;
  return true;
}

bool Fake::startOnAll(const std::vector<std::string> &addresses, const std::string &cert, const std::string &key,
  const std::vector<std::pair<loopback::RefusedPort *, std::string>> &refused)
{
  // This check comes before stop(), so an empty list leaves running servers as they were. After
  // it, the old servers are replaced by one per address, all on one port, and an empty certificate
  // path means plain HTTP.
  if (addresses.empty())
    return error = "no address", false;
  stop();
  secure = !cert.empty();
  std::vector<std::pair<loopback::Server *, std::string>> all;
  for (const std::string &a : addresses)
    all.push_back({&added(), a});
  const loopback::TlsOptions tls = tls_of(cert, key);
  if (!loopback::start_on_one_port(all, error, secure ? &tls : nullptr, refused))
    return servers.clear(), false;
  return true;
}

void Fake::stop()
{
  // Set before the servers stop so that requests held on a gate leave their wait. It is reset at
  // the end so gates hold again after a restart.
  stopping = true;
  for (auto &s : servers)
    s->stop();
  servers.clear();
  stopping = false;
}

// Replacing a route keeps the path's answer count: after two requests, a new list of three answers
// begins at its third. clear() resets the count.
void Fake::route(const std::string &path, const std::vector<Answer> &answers)
{
  std::lock_guard<std::mutex> g(lock);
  for (auto &r : routes)
    if (r.first == path)
    {
      r.second = answers;
      return;
    }
  routes.emplace_back(path, answers);
}

std::shared_ptr<Gate> Fake::hold(const std::string &path, Answer answer)
{
  // The stored answer and the caller share this gate, so releasing it lets every request held on
  // the path go on.
  answer.gate = std::make_shared<Gate>();
  route(path, {answer});
  return answer.gate;
}

uint16_t Fake::port() const { return servers.empty() ? 0 : servers.front()->port(); }

std::string Fake::url(const std::string &path, const std::string &host) const
{
  return std::string(secure ? "https://" : "http://") + hostPort(host) + path;
}

std::string Fake::hostPort(const std::string &address) const
{
  const std::string host = !address.empty() ? address : servers.empty() ? "127.0.0.1" : servers.front()->address();
  return host + ":" + std::to_string(port());
}

std::vector<Seen> Fake::requests() const
{
  std::lock_guard<std::mutex> g(lock);
  return seen;
}

std::vector<Seen> Fake::requestsTo(const std::string &path) const
{
  std::vector<Seen> out;
  for (const Seen &s : requests())
    if (s.path == path)
      out.push_back(s);
  return out;
}

size_t Fake::count(const std::string &path) const { return requestsTo(path).size(); }

void Fake::handle(const std::string &path, Handler handler)
{
  std::lock_guard<std::mutex> g(lock);
  for (auto &h : handlers)
    if (h.first == path)
    {
      h.second = std::move(handler);
      return;
    }
  handlers.emplace_back(path, std::move(handler));
}

void Fake::clear()
{
  // Routes and handlers stay, but each route starts again from its first answer.
  std::lock_guard<std::mutex> g(lock);
  seen.clear();
  served.clear();
}

loopback::Response Fake::serve(const loopback::Request &req)
{
  Seen s;
  s.method = req.method;
  s.path = req.path;
  s.target = req.target;
  s.address = req.localAddress;
  s.port = req.localPort;
  s.tls = req.tls;
  s.headers = req.headers;
  s.body = req.body;
  s.query = parse_form(req.query);
  // Only the start of the type is compared, so a charset or boundary after it does no harm.
  const std::string type = req.header("Content-Type");
  if (strncasecmp(type.c_str(), "application/x-www-form-urlencoded", 33) == 0)
    s.form = parse_form(req.body);
  else if (strncasecmp(type.c_str(), "multipart/form-data", 19) == 0)
    s.parts = parse_multipart(type, req.body);

  Answer a = Answer::text("no route", 404);
  Handler handler;
  {
    std::lock_guard<std::mutex> g(lock);
    // Recorded before an answer is chosen, so unrouted and held requests are counted too.
    seen.push_back(s);
    for (const auto &h : handlers)
      if (h.first == req.path)
        handler = h.second;
    for (const auto &r : routes)
      if (r.first == req.path && !r.second.empty())
      {
        size_t *count = nullptr;
        for (auto &c : served)
          if (c.first == req.path)
            count = &c.second;
        if (!count)
        {
          served.emplace_back(req.path, 0);
          count = &served.back().second;
        }
        // The last answer repeats: with three answers, successive requests get indexes 0, 1, 2, 2.
        a = r.second[std::min(*count, r.second.size() - 1)];
        ++*count;
      }
  }
  // A handler overrides the route's answer. It runs on a copy outside the lock, so it may itself
  // call methods that take the lock, such as requests().
  if (handler)
    a = handler(s);
  if (a.gate)
  {
    // Counts the arrival so the gate's holder can tell that a request has reached it. The wait is
    // outside the lock, so other requests can still be recorded and answered.
    a.gate->waiting++;
    while (!a.gate->released() && !stopping)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  loopback::Response r = loopback::Response::text(a.status, a.body, a.contentType);
  r.delayMs = a.delayMs;
  r.dripBytes = a.dripBytes;
  r.dripIntervalMs = a.dripIntervalMs;
  return r;
}
} // namespace wsfake
