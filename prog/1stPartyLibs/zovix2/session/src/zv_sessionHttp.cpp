#include "zv_sessionHttp.h"
#include <zovix2/zv_http.h>
#include <atomic>

namespace
{
class ClientHttp final : public IZvSessionHttp
{
public:
  void *start(const ZvSessionHttpCall &c, IHttpCallback *cb) override
  {
    ZvHttp *http = ZvHttp::self();
    // There is no default case: a value outside the enum reaches the final return, and null means
    // the request was not accepted.
    switch (c.form)
    {
      case ZvSessionHttpCall::POST_FIELDS: return http->post(c.url, c.fields, cb);
      case ZvSessionHttpCall::POST_HEADERS: return http->post(c.url, c.fields, c.headers, cb);
      case ZvSessionHttpCall::POST_FORM: return http->post(c.url, c.multipart, cb);
      case ZvSessionHttpCall::POST_BODY: return http->post(c.url, c.body, cb);
      case ZvSessionHttpCall::POST_TIMEOUT: return http->postTimeout(c.url, c.fields, c.connectTimeoutSec, c.timeoutSec, cb);
      case ZvSessionHttpCall::GET_FIELDS: return http->get(c.url, c.fields, cb);
      case ZvSessionHttpCall::GET_TIMEOUT: return http->getTimeout(c.url, c.fields, c.connectTimeoutSec, c.timeoutSec, cb);
      case ZvSessionHttpCall::GET_LOW_SPEED:
        return http->getTimeout(c.url, c.fields, c.connectTimeoutSec, c.timeoutSec, c.lowSpeedSec, cb);
    }
    return nullptr;
  }
  void *startFallback(ZvFallbackRequest &r, const ZvSessionHttpCall &c, IHttpCallback *cb) override
  {
    switch (c.form)
    {
      case ZvSessionHttpCall::POST_FIELDS: return r.post(c.url, c.fields, cb);
      case ZvSessionHttpCall::POST_HEADERS: return r.post(c.url, c.fields, c.headers, cb);
      case ZvSessionHttpCall::POST_FORM: return r.post(c.url, c.multipart, cb);
      case ZvSessionHttpCall::POST_BODY: return r.post(c.url, c.body, cb);
      case ZvSessionHttpCall::POST_TIMEOUT: return r.postTimeout(c.url, c.fields, c.connectTimeoutSec, c.timeoutSec, cb);
      case ZvSessionHttpCall::GET_FIELDS: return r.get(c.url, c.fields, cb);
      // Both forms share one call here, so lowSpeedSec has no effect on a fallback request.
      case ZvSessionHttpCall::GET_TIMEOUT:
      case ZvSessionHttpCall::GET_LOW_SPEED: return r.getTimeout(c.url, c.fields, c.connectTimeoutSec, c.timeoutSec, cb);
    }
    return nullptr;
  }
  bool cancel(void *handle) override { return ZvHttp::self()->cancel(handle); }
};

ClientHttp client;
// Null selects the real client. The object is not owned, so whoever sets it must keep it alive
// while it is in use.
std::atomic<IZvSessionHttp *> standIn{nullptr};
} // namespace

IZvSessionHttp &zv_session_http()
{
  // Loaded once, so that the test and the dereference see the same pointer even if another thread
  // resets it in between.
  IZvSessionHttp *s = standIn.load();
  return s ? *s : client;
}

void zv_session_set_http(IZvSessionHttp *http) { standIn = http; }
