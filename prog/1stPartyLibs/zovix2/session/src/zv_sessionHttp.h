// The one way the session's actions start their requests: straight through the HTTP client, or through a
// fallback request. Tests put a stand-in here for the cases no server can produce.
#pragma once
#include <zovix2/zv_formData.h>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_httpFallback.h>
#include <zovix2/zv_types.h>

struct ZvSessionHttpCall
{
  enum Form : int32_t
  {
    POST_FIELDS,
    POST_HEADERS,
    POST_FORM,
    POST_BODY,
    POST_TIMEOUT,
    GET_FIELDS,
    GET_TIMEOUT,
    GET_LOW_SPEED, // GET_TIMEOUT with a low-speed time
  };
  Form form = POST_FIELDS;
  zv::string url;
  zv::string_map fields, headers;
  ZvFormData multipart;
  zv::bytes body;
  unsigned connectTimeoutSec = 0, timeoutSec = 0, lowSpeedSec = 0;
};

class IZvSessionHttp
{
public:
  virtual ~IZvSessionHttp() = default;
  // The request's handle, or null when it was not accepted (then no callback follows).
  virtual void *start(const ZvSessionHttpCall &call, IHttpCallback *cb) = 0;
  virtual void *startFallback(ZvFallbackRequest &request, const ZvSessionHttpCall &call, IHttpCallback *cb) = 0;
  virtual bool cancel(void *handle) = 0;
};

// The HTTP client itself unless a stand-in was set; setting null restores the client.
IZvSessionHttp &zv_session_http();
void zv_session_set_http(IZvSessionHttp *http);
