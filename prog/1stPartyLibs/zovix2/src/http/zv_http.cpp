// The process-wide client: library start and stop, settings, and the handles of asynchronous requests.
#include "http/zv_httpCurl.h"
#include <zovix2/zv_debug.h>
#include <debug/tmv_fatal.h>
#include <mutex>
#include <openssl/rand.h>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// Set by the constructor and cleared only after destroy(), so requests still running during a
// shutdown can read the client's settings although the owner is already empty by then.
std::atomic<ZvHttp *> live{nullptr};

// Deletes a client still there at normal process exit.
struct Owner
{
  zv::unique_ptr<ZvHttp> client;
};
Owner owner;
} // namespace

ZvHttp *zv::http_live_client() { return live.load(); }

ZvHttp::ZvHttp() { live = this; }

ZvHttp::~ZvHttp()
{
  destroy();
  live = nullptr;
}

// The first call creates and initialises the client; after destroySelf() the next call makes a
// fresh one.
ZvHttp *ZvHttp::self()
{
  if (!owner.client)
  {
    owner.client.reset(new ZvHttp);
    owner.client->init();
    G_ASSERT(owner.client->inited);
  }
  return owner.client.get();
}

void ZvHttp::destroySelf()
{
  zv::unique_ptr<ZvHttp> gone = std::move(owner.client);
}

void zovix2_shutdown_http() { ZvHttp::destroySelf(); }

bool ZvHttp::init()
{
  inited = curl_global_init(CURL_GLOBAL_SSL) == CURLE_OK;
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  G_ASSERT_TEXT(info && (info->features & CURL_VERSION_SSL), "info->features & (1<<2)");
  RAND_status();
  return inited;
}

void ZvHttp::destroy()
{
  if (!inited)
    return;
  // Requests have to be gone before libcurl's global state is, because they still work on easy
  // handles.
  stopAll();
  curl_global_cleanup();
  inited = false;
}

void ZvHttp::setCaFile(const zv::string &host, const ZvPath &file)
{
  Guard g(settingsLock);
  caFiles[host] = file;
}

ZvPath ZvHttp::caFileFor(const zv::string &host) const
{
  Guard g(settingsLock);
  auto it = caFiles.find(host);
  // The entry under "*" serves hosts without one of their own; with neither, the empty path makes
  // sendRequest() leave libcurl's CA setting alone.
  if (it == caFiles.end())
    it = caFiles.find("*");
  return it == caFiles.end() ? ZvPath() : it->second;
}

zv::string ZvHttp::getUserAgentSuffix() const
{
  Guard g(settingsLock);
  return userAgentSuffix;
}

void ZvHttp::setUserAgentSuffix(const zv::string &suffix)
{
  Guard g(settingsLock);
  userAgentSuffix = suffix;
}

// Accepts a caller's handle only while the pool owns it; null and unsent requests give null.
// Callers hold handleLock from this check until they are done with the request.
ZvHttp::HttpReqAsync *ZvHttp::held(void *request) const
{
  HttpReqAsync *r = static_cast<HttpReqAsync *>(request);
  return r && requests.owned(r) ? r : nullptr;
}

void ZvHttp::startRequest(HttpReqAsync *req)
{
  // send() arrives here with handleLock already held, so the lock has to be re-entrant.
  Guard g(handleLock);
  requests.add(req);
  // While a stop-all runs the pool only queues the request and deletes it unstarted: it must not be read here.
  if (stopping || !req->startFailed())
    return;
  ZvDebug::out("Couldn't start the request to %s", req->url.c_str());
  // The request will not run, so its end is played through here: error, end, then the event that
  // releases wait().
  req->ran = true;
  if (req->callback)
  {
    req->callback->onHttpError(req->url, ZV_HTTP_ERROR_NO_HANDLE);
    req->callback->onHttpEnd(req->url);
  }
  req->ended->set();
}

bool ZvHttp::wait(void *request, int ms)
{
  // The shared event outlives the request, and waiting after the lock is released lets cancel()
  // get in meanwhile.
  zv::shared_ptr<ZvEvent> ended;
  {
    Guard g(handleLock);
    if (stopping)
      return false;
    HttpReqAsync *r = held(request);
    if (!r)
      return false;
    ended = r->ended;
  }
  return ended->wait(ms < 0 ? -1 : ms);
}

bool ZvHttp::cancel(void *request)
{
  Guard g(handleLock);
  HttpReqAsync *r = held(request);
  if (!r)
    return false;
  if (!stopping)
    r->stopEvent.set();
  return true;
}

bool ZvHttp::send(void *request)
{
  HttpReqAsync *r = static_cast<HttpReqAsync *>(request);
  if (!r)
    return false;
  Guard g(handleLock);
  if (held(r))
  {
    ZvDebug::out("Attempt to start already running HTTP request");
    return false;
  }
  startRequest(r);
  return true;
}

void ZvHttp::stopAll()
{
  {
    Guard g(handleLock);
    // A counter rather than a flag: with two overlapping stops it goes 0, 1, 2, 1, 0, and wait()
    // refuses until both are done.
    stopping++;
  }
  // Runs without handleLock, so calls from other threads see the stop at once instead of queueing
  // behind it.
  requests.clear();
  Guard g(handleLock);
  stopping--;
}

// The setters below write without a lock, so they take a request only before the pool owns it;
// once started, another thread may be reading the same fields.
ZvHttp::HttpReqAsync *ZvHttp::unstarted(void *request)
{
  HttpReqAsync *r = static_cast<HttpReqAsync *>(request);
  return r && !requests.owned(r) ? r : nullptr;
}

bool ZvHttp::setConnectTo(void *request, const zv::string &entry)
{
  HttpReqAsync *r = unstarted(request);
  if (!r)
    return false;
  r->connectTo = entry;
  return true;
}

bool ZvHttp::setAnswerLimit(void *request, uint64_t maxBytes)
{
  HttpReqAsync *r = unstarted(request);
  if (!r)
    return false;
  // 0 means no limit, as onDataReceived() tests for it first.
  r->maxAnswerSize = maxBytes;
  return true;
}

bool ZvHttp::setTotalTimeout(void *request, unsigned seconds)
{
  HttpReqAsync *r = unstarted(request);
  if (!r)
    return false;
  r->timeoutSec = seconds;
  return true;
}

// Exactly one of bytes and text is given: bytes go into the chosen member, otherwise the text
// becomes the key password and member is not used.
bool ZvHttp::setTlsMaterial(void *request, zv::bytes HttpReq::*member, const zv::bytes *bytes, const zv::string *text)
{
  HttpReqAsync *r = unstarted(request);
  if (!r)
    return false;
  if (bytes)
    r->*member = *bytes;
  else
    r->sslKeyPassword = *text;
  return true;
}

bool ZvHttp::setSSLCertificate(void *request, const zv::bytes &certificate)
{
  return setTlsMaterial(request, &HttpReq::sslCert, &certificate, nullptr);
}

bool ZvHttp::setSSLPrivateKey(void *request, const zv::bytes &key)
{
  return setTlsMaterial(request, &HttpReq::sslKey, &key, nullptr);
}

bool ZvHttp::setSSLCertificatePassword(void *request, const zv::string &passPhrase)
{
  return setTlsMaterial(request, nullptr, nullptr, &passPhrase);
}
