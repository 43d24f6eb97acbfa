// Fallback requests: the series of one request over the fallback hosts, with one outcome and one end.
#include <zovix2/zv_debug.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_httpFallback.h>
#include <algorithm>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
}

// Empty hosts are dropped, so every entry of the series can be tried. The extra host goes last and
// is marked as an address to connect to, not as a host name to put into the URL.
ZvFallbackRequest::ZvFallbackRequest(const zv::string_vector &list, const zv::string &extraHost, bool own) : deleteSelf(own)
{
  for (const zv::string &h : list)
    if (!h.empty())
      hosts.push_back(h);
  if (!extraHost.empty())
    hosts.push_back(extraHost);
  lastIsAddress = !extraHost.empty();
}

ZvFallbackRequest::ZvFallbackRequest(const zv::string &host, bool own) : deleteSelf(own)
{
  if (!host.empty())
    hosts.push_back(host);
  lastIsAddress = !host.empty();
}

zv::string ZvFallbackRequest::connectToEntry(const ZvUrl &u, const zv::string &address)
{
  const zv::string proto = u.proto();
  const unsigned urlPort = u.port(strcasecmp(proto.c_str(), "https") == 0 ? 443 : 80);
  zv::string host = u.host(), addr = address, port = std::to_string(urlPort);
  if (!addr.empty() && addr[0] == '[')
  {
    // With a bracketed address only a colon right behind the bracket starts a port: "[::1]:8443"
    // splits into "[::1]" and "8443".
    const size_t close = addr.find(']');
    if (close != zv::string::npos && close + 1 < addr.size() && addr[close + 1] == ':')
    {
      port = addr.substr(close + 2);
      addr.resize(close + 1);
    }
  }
  else if (std::count(addr.begin(), addr.end(), ':') == 1)
  {
    const size_t colon = addr.find(':');
    port = addr.substr(colon + 1);
    addr.resize(colon);
  }
  else if (addr.find(':') != zv::string::npos)
    addr = "[" + addr + "]";
  return host + ":" + std::to_string(urlPort) + ":" + addr + ":" + port;
}

// The arguments are stored in members instead of being passed on, because each fallback builds its
// request from them again.
void *ZvFallbackRequest::get(const zv::string &u, const zv::string_map &p, IHttpCallback *cb)
{
  return start(u, false, cb, [&] { params = p; });
}

void *ZvFallbackRequest::getTimeout(const zv::string &u, const zv::string_map &p, unsigned connect, unsigned total,
  IHttpCallback *cb)
{
  return start(u, false, cb, [&] { params = p; connectTimeout = connect; timeout = total; });
}

void *ZvFallbackRequest::post(const zv::string &u, const zv::string_map &p, IHttpCallback *cb)
{
  return start(u, true, cb, [&] { params = p; });
}

void *ZvFallbackRequest::post(const zv::string &u, const ZvFormData &f, IHttpCallback *cb)
{
  return start(u, true, cb, [&] { form = f; });
}

void *ZvFallbackRequest::post(const zv::string &u, const zv::bytes &b, IHttpCallback *cb)
{
  return start(u, true, cb, [&] { body = b; });
}

void *ZvFallbackRequest::post(const zv::string &u, const zv::string_map &p, const zv::string_map &h, IHttpCallback *cb)
{
  return start(u, true, cb, [&] { params = p; headers = h; });
}

void *ZvFallbackRequest::postTimeout(const zv::string &u, const zv::string_map &p, unsigned connect, unsigned total,
  IHttpCallback *cb)
{
  return start(u, true, cb, [&] { params = p; connectTimeout = connect; timeout = total; });
}

// Without a callback nothing is stored or sent. The thread id and the cleared startDone must be in
// place before sendRequest(), as onHttpEnd() may run on another thread before that call returns.
void *ZvFallbackRequest::start(const zv::string &u, bool post, IHttpCallback *cb, const zv::function<void()> &store)
{
  if (!cb)
    return nullptr;
  store();
  callback = cb;
  url = u;
  firstUrl = u;
  connectTo.clear();
  isPost = post;
  startThread = std::this_thread::get_id();
  startDone = false;
  void *h = sendRequest();
  // Only onHttpEnd() on this same thread sets endDeferred, so it can be read here without a lock.
  // The URL is moved to a local because finish() may delete the object.
  if (endDeferred)
  {
    // The whole series ended inside the call (no request thread could start): end it here.
    const zv::string endUrl = std::move(deferredUrl);
    finish(endUrl);
    return h;
  }
  // From this store on, a request thread may finish and delete the object, so only the local
  // handle is used afterwards.
  startDone.store(true, std::memory_order_release);
  return h;
}

// Runs send() outside the lock and records its handle. The request may already fail and start the
// next one before send() returns, which is what the serial number detects.
void *ZvFallbackRequest::issue(const zv::function<void *()> &send)
{
  uint64_t mine;
  {
    Guard g(sendLock);
    if (stopped)
      return nullptr;
    mine = ++sendSerial;
  }
  void *h = send();
  bool cancelNow;
  {
    Guard g(sendLock);
    // If a nested or parallel call took a higher serial, its handle is the newer one and must not
    // be overwritten by this older one.
    if (sendSerial == mine)
      request = h;
    cancelNow = stopped;
  }
  // stop() came while the request was being made: it may have cancelled the one before.
  if (cancelNow)
    ZvHttp::self()->cancel(h);
  return h;
}

bool ZvFallbackRequest::stopRequested() const
{
  Guard g(sendLock);
  return stopped;
}

void *ZvFallbackRequest::currentRequest() const
{
  Guard g(sendLock);
  return request;
}

// The stored data decides the kind of POST: a body goes before a form, a form before headers, and
// plain parameters are the last choice.
void *ZvFallbackRequest::sendRequest()
{
  ZvHttp *http = ZvHttp::self();
  return issue([&]() -> void * {
    const zv::string &u = url.str();
    // A total time-out given alone is applied too; the client puts its default in place of a 0.
    const bool timed = connectTimeout != 0 || timeout != 0;
    // Made unstarted, given the address and the answer limit, then sent.
    void *r;
    if (!isPost)
      r = timed ? http->createGetTimeout(u, params, connectTimeout, timeout, this) : http->createGet(u, params, this);
    else if (!body.empty())
      r = http->createPost(u, body, this);
    else if (!form.empty())
      r = http->createPost(u, form, this);
    else if (!headers.empty())
      r = http->createPost(u, params, headers, this);
    else
      r = timed ? http->createPostTimeout(u, params, connectTimeout, timeout, this) : http->createPost(u, params, this);
    if (!connectTo.empty())
      http->setConnectTo(r, connectTo);
    if (maxAnswerSize)
      http->setAnswerLimit(r, maxAnswerSize);
    http->send(r);
    return r;
  });
}

// Moves on to the next host, or returns null when none is left or a stop was requested. A null
// result means that no further request is out and the caller of this method has to report the
// outcome.
void *ZvFallbackRequest::retryRequest()
{
  if (nextHost >= hosts.size())
  {
    ZvDebug::out("Couldn't work with %s, no fallback left", url.c_str());
    return nullptr;
  }
  if (stopRequested())
    return nullptr;
  ZvDebug::out("Couldn't work with %s, doing fallback call", url.c_str());
  // The address is only connected to: the URL goes back to the first one, so the request still
  // names the original host. Other entries replace the host in the URL itself.
  if (lastIsAddress && nextHost + 1 == hosts.size())
  {
    url = firstUrl;
    connectTo = connectToEntry(firstUrl, hosts[nextHost]);
  }
  else
    url.setHost(hosts[nextHost]);
  nextHost++;
  fallbackOn = true;
  // Counted before sending, so that the end of the failed request, which comes later, does not
  // bring the count to zero and close the series. Undone if nothing was sent.
  pending.fetch_add(1);
  void *h = sendRequest();
  if (!h)
    pending.fetch_sub(1);
  return h;
}

void ZvFallbackRequest::stopFallback() { fallbackOn = false; }

bool ZvFallbackRequest::stop()
{
  void *h;
  {
    // Flag and handle are taken in one locked step. A request being made at that moment finds the
    // flag in issue() and cancels itself.
    Guard g(sendLock);
    stopped = true;
    h = request;
  }
  stopFallback();
  return ZvHttp::self()->cancel(h);
}

// Passed on for every request of the series, so a caller can see several starts but a single end.
bool ZvFallbackRequest::onHttpStart(const zv::string &u) { return callback->onHttpStart(u); }

void ZvFallbackRequest::onHttpProgress(const zv::string &u, int percent) { callback->onHttpProgress(u, percent); }

void ZvFallbackRequest::onHttpError(const zv::string &u, int code)
{
  // Once the next request is out, this thread touches nothing but its own end.
  if (!wasStopped(code) && retryRequest())
    return;
  callback->onHttpError(u, code);
  stopFallback();
}

void ZvFallbackRequest::onHttpResponse(const zv::string &u, const zv::bytes &answer)
{
  // Cleared first, so a set flag after the callback means that it was raised meanwhile: the answer
  // is rejected and the next host is tried. If none is left, the rejection becomes the error.
  fallbackOn = false;
  callback->onHttpResponse(u, answer);
  if (fallbackOn)
  {
    if (retryRequest())
      return;
    callback->onHttpError(u, ZV_HTTP_ERROR_REJECTED);
  }
  stopFallback();
}

void ZvFallbackRequest::onHttpEnd(const zv::string &u)
{
  // fetch_sub returns the old count, so 1 marks the last outstanding request.
  if (pending.fetch_sub(1) != 1)
    return;
  if (!startDone.load(std::memory_order_acquire))
  {
    // Waiting here would block forever, as start() is further up on this very stack. It picks up
    // the stored URL and ends the series itself.
    if (startThread.load() == std::this_thread::get_id())
    {
      endDeferred = true;
      deferredUrl = u;
      return;
    }
    // The starting call has sent its request and is only returning; it touches nothing after the flag.
    while (!startDone.load(std::memory_order_acquire))
      usleep(100);
  }
  finish(u);
}

void ZvFallbackRequest::finish(const zv::string &u)
{
  // A caller without deleteSelf may destroy the object inside its onHttpEnd.
  const bool own = deleteSelf;
  callback->onHttpEnd(u);
  if (own)
    delete this;
}
