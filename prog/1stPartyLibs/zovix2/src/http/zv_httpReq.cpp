// Construction and the run of one request: onHttpStart, the transfer, onHttpEnd.
#include <zovix2/zv_http.h>

using Req = ZvHttp::HttpReq;

// The other constructors lead to this one and then add their own part, so the common fields are
// set in one place.
Req::HttpReq(const zv::string &u, Method m, unsigned connect, unsigned total, IHttpCallback *cb) :
  method(m), url(u), callback(cb), connectTimeoutSec(connect), timeoutSec(total)
{
}

Req::HttpReq(const zv::string &u, const zv::string_map &p, Method m, unsigned connect, unsigned total, IHttpCallback *cb) :
  HttpReq(u, m, connect, total, cb)
{
  params = p;
}

Req::HttpReq(const zv::string &u, const zv::string_map &p, Method m, unsigned connect, unsigned total, unsigned lowSpeed,
  IHttpCallback *cb) :
  HttpReq(u, p, m, connect, total, cb)
{
  lowSpeedTimeSec = lowSpeed;
}

Req::HttpReq(const zv::string &u, const zv::string_map &p, const zv::string_map &h, Method m, unsigned connect,
  unsigned total, IHttpCallback *cb) :
  HttpReq(u, p, m, connect, total, cb)
{
  headers = h;
}

// Form and body requests take no method argument, they are always POST.
Req::HttpReq(const zv::string &u, const ZvFormData &form, unsigned connect, unsigned total, IHttpCallback *cb) :
  HttpReq(u, POST, connect, total, cb)
{
  formData = form;
}

Req::HttpReq(const zv::string &u, const ZvFormData &form, unsigned connect, unsigned total, unsigned lowSpeed,
  IHttpCallback *cb) :
  HttpReq(u, form, connect, total, cb)
{
  lowSpeedTimeSec = lowSpeed;
}

Req::HttpReq(const zv::string &u, const ZvFormData &form, const zv::string_map &h, unsigned connect, unsigned total,
  IHttpCallback *cb) :
  HttpReq(u, form, connect, total, cb)
{
  headers = h;
}

Req::HttpReq(const zv::string &u, const zv::bytes &body, unsigned connect, unsigned total, IHttpCallback *cb) :
  HttpReq(u, POST, connect, total, cb)
{
  data = body;
}

Req::HttpReq(const zv::string &u, const zv::bytes &body, const zv::string_map &h, unsigned connect, unsigned total,
  IHttpCallback *cb) :
  HttpReq(u, body, connect, total, cb)
{
  headers = h;
}

// The transfer is skipped if onHttpStart() returns false, but onHttpEnd() still follows. Without a
// callback the transfer just runs.
void Req::send()
{
  if (!callback || callback->onHttpStart(url))
    sendRequest();
  if (callback)
    callback->onHttpEnd(url);
}

void Req::releaseBuffers()
{
  // Swapping with an empty temporary gives the memory back, while clear() may keep the capacity.
  // The URL stays, as later callbacks still need it.
  zv::string_map().swap(params);
  ZvFormData().fields.swap(formData.fields);
  zv::bytes().swap(data);
  zv::bytes().swap(answer);
  zv::bytes().swap(answerHeaders);
  zv::bytes().swap(sslKey);
  zv::bytes().swap(sslCert);
  // Overwritten at full length first, because clear() alone leaves the characters in the buffer.
  sslKeyPassword.assign(sslKeyPassword.size(), '\0');
  sslKeyPassword.clear();
}

void Req::report(int code)
{
  if (callback)
    callback->onHttpError(url, code);
}

// Asks the transfer to stop and waits without limit before the members go away, since a running
// action() still uses them.
ZvHttp::HttpReqAsync::~HttpReqAsync()
{
  stopEvent.set();
  doneEvent.wait(-1);
  // A request that never ran (dropped by a stop-all before its thread started) still ends for its caller.
  if (!ran.exchange(true) && callback)
  {
    callback->onHttpError(url, ZV_HTTP_ERROR_STOPPED);
    callback->onHttpEnd(url);
  }
  ended->set();
}

void ZvHttp::HttpReqAsync::action()
{
  // Set before anything else: the destructor reports the stopped error and the end only for a
  // request that never got here, so the caller gets no second end.
  ran = true;
  send();
  // Done before the signal, so whoever waits for the end finds the buffers already released.
  releaseBuffers();
  ended->set();
}
