// The request calls of the client: asynchronous ones make a pool job, blocking ones run on the caller's thread.
#include <zovix2/zv_http.h>
#include <type_traits>

using Req = ZvHttp::HttpReq;
using Map = zv::string_map;

namespace
{
// A 0 cannot be passed through as a value of its own: with a default of 20, 0 gives 20 and 7 gives
// 7.
unsigned or_default(unsigned v, unsigned def) { return v ? v : def; }
// Seconds a transfer may stay below the 64 bytes per second set in sendRequest() before libcurl
// gives it up; 0 becomes 10.
unsigned low_speed(unsigned v) { return v ? v : 10; }

// Runs one request to its end on the calling thread and collects the answer through a callback
// object on the stack. The type of out picks the callback class, and the remaining arguments go
// unchanged to the matching HttpReq constructor, which takes the callback last.
template <typename Out, typename... A>
bool run_sync(Out &out, int *code, A &&...args)
{
  using Cb = std::conditional_t<std::is_same_v<Out, zv::bytes>, ZvHttpSimpleCb, ZvHttpSimpleCbString>;
  // Declared before the request, which keeps its address; destruction runs in reverse, so the
  // request goes first.
  Cb cb(&out);
  Req req(static_cast<A &&>(args)..., &cb);
  req.send();
  // The error code is read from the byte callback only, so the overloads that fill a string pass a
  // null code. When wanted, the code is written on success as well as on failure.
  if constexpr (std::is_same_v<Out, zv::bytes>)
    if (code)
      *code = cb.errorCode;
  return cb.succeeded;
}
} // namespace

// Builds the request and, with start set, gives it to the pool. A started request belongs to the
// pool and may be finished before the caller sees the pointer, so the result is a handle to pass
// back to wait() or cancel(), not an object to read. Without start the pool does not know the
// request until send() is called with it.
template <typename... A>
void *ZvHttp::makeAsync(bool start, A &&...args)
{
  HttpReqAsync *r = new HttpReqAsync(static_cast<A &&>(args)...);
  if (start)
    startRequest(r);
  return r;
}

// Asynchronous GET.
void *ZvHttp::get(const zv::string &url, IHttpCallback *cb) { return makeAsync(true, url, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb); }
// The parameters become the query: sendRequest() joins them with combineUri() and puts the result
// behind the url and a "?". An empty map leaves the url as it is.
void *ZvHttp::get(const zv::string &url, const Map &params, IHttpCallback *cb)
{
  // The time-outs are read now, on the caller's thread; changing the client's settings later does
  // not affect a request that already exists.
  return makeAsync(true, url, params, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// On a GET the caller's headers go out as given, next to the client id line that sendRequest()
// adds. A name or value with a line break or NUL makes the whole request fail.
void *ZvHttp::get(const zv::string &url, const Map &params, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(true, url, params, headers, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// The create calls leave room for setConnectTo(), setAnswerLimit(), setTotalTimeout() and the
// certificate setters, which refuse a request that the pool already owns. Calling send()
// afterwards starts it.
void *ZvHttp::createGet(const zv::string &url, IHttpCallback *cb)
{
  return makeAsync(false, url, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createGet(const zv::string &url, const Map &params, IHttpCallback *cb)
{
  return makeAsync(false, url, params, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// The request works on its own copy of the maps, since sendRequest() empties its parameters; the
// caller's maps may go away before send().
void *ZvHttp::createGet(const zv::string &url, const Map &params, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(false, url, params, headers, Req::GET, connectTimeoutSec.load(), timeoutSec.load(), cb);
}

// Asynchronous POST.
void *ZvHttp::post(const zv::string &url, IHttpCallback *cb) { return makeAsync(true, url, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb); }
// Here the same parameters travel as the body, in the form-urlencoded type, and the url stays
// untouched. An empty map still makes a POST, with a body of length 0.
void *ZvHttp::post(const zv::string &url, const Map &params, IHttpCallback *cb)
{
  return makeAsync(true, url, params, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// A Content-Type among the headers is dropped, because the body is built from the parameters and
// its type is fixed by that.
void *ZvHttp::post(const zv::string &url, const Map &params, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(true, url, params, headers, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// No method is passed, unlike with parameters: the constructors that take a form or a raw body
// have no argument for it.
void *ZvHttp::post(const zv::string &url, const ZvFormData &form, IHttpCallback *cb)
{
  return makeAsync(true, url, form, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// The caller's Content-Type gives way here too: only the generated line names the boundary that
// separates the fields in the body.
void *ZvHttp::post(const zv::string &url, const ZvFormData &form, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(true, url, form, headers, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// The bytes are sent as they are, labelled application/octet-stream. An empty body is treated like
// a POST without parameters and goes out with the form-urlencoded type instead.
void *ZvHttp::post(const zv::string &url, const zv::bytes &body, IHttpCallback *cb)
{
  return makeAsync(true, url, body, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// With a non-empty body a Content-Type from the headers is kept, so this is the way to post JSON,
// for example; the octet-stream type is added only when there is none.
void *ZvHttp::post(const zv::string &url, const zv::bytes &body, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(true, url, body, headers, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// The callback is held as a plain pointer, so it has to stay valid from here until the request has
// ended, including the time before send().
void *ZvHttp::createPost(const zv::string &url, IHttpCallback *cb)
{
  return makeAsync(false, url, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createPost(const zv::string &url, const Map &params, IHttpCallback *cb)
{
  return makeAsync(false, url, params, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createPost(const zv::string &url, const Map &params, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(false, url, params, headers, Req::POST, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
// Files in the form were read when they were assigned to their fields, so a change on disk between
// this call and send() does not show in the body.
void *ZvHttp::createPost(const zv::string &url, const ZvFormData &form, IHttpCallback *cb)
{
  return makeAsync(false, url, form, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createPost(const zv::string &url, const ZvFormData &form, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(false, url, form, headers, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createPost(const zv::string &url, const zv::bytes &body, IHttpCallback *cb)
{
  return makeAsync(false, url, body, connectTimeoutSec.load(), timeoutSec.load(), cb);
}
void *ZvHttp::createPost(const zv::string &url, const zv::bytes &body, const Map &headers, IHttpCallback *cb)
{
  return makeAsync(false, url, body, headers, connectTimeoutSec.load(), timeoutSec.load(), cb);
}

// Asynchronous calls with their own time-outs; a 0 takes the client's default (the total of the first one excepted).
void *ZvHttp::getTimeout(const zv::string &url, unsigned timeout, IHttpCallback *cb)
{
  // The total goes through unchanged: libcurl reads 0 as no total limit, and the connect phase
  // keeps the client's own limit.
  return makeAsync(true, url, Req::GET, connectTimeoutSec.load(), timeout, cb);
}
void *ZvHttp::getTimeout(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, IHttpCallback *cb)
{
  // The two limits are replaced independently: connect 0 and timeout 30 with client defaults 5 and
  // 20 give 5 and 30. The total includes the connect phase, so a connect limit above it has no
  // effect.
  return makeAsync(true, url, params, Req::GET, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
void *ZvHttp::getTimeout(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, unsigned lowSpeedTime,
  IHttpCallback *cb)
{
  // The extra argument after the total selects the stall limit, which ends a slow transfer even
  // when the total still has time left.
  return makeAsync(true, url, params, Req::GET, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec),
    low_speed(lowSpeedTime), cb);
}
void *ZvHttp::getTimeout(const zv::string &url, const Map &params, const Map &headers, unsigned connect, unsigned timeout,
  IHttpCallback *cb)
{
  return makeAsync(true, url, params, headers, Req::GET, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
void *ZvHttp::createGetTimeout(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, IHttpCallback *cb)
{
  return makeAsync(false, url, params, Req::GET, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
// setTotalTimeout() can still replace the total before send(), and there a 0 is stored as it is
// instead of taking the default.
void *ZvHttp::createPostTimeout(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, IHttpCallback *cb)
{
  return makeAsync(false, url, params, Req::POST, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
void *ZvHttp::postTimeout(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, IHttpCallback *cb)
{
  return makeAsync(true, url, params, Req::POST, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
void *ZvHttp::postTimeout(const zv::string &url, const Map &params, const Map &headers, unsigned connect, unsigned timeout,
  IHttpCallback *cb)
{
  return makeAsync(true, url, params, headers, Req::POST, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}
// The total also covers the upload, so a form with large files needs a limit that fits its size.
void *ZvHttp::postTimeout(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned timeout, IHttpCallback *cb)
{
  return makeAsync(true, url, form, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec), cb);
}

// Blocking GET.
bool ZvHttp::getSync(const zv::string &url, zv::bytes &out) { return run_sync(out, nullptr, url, Req::GET, connectTimeoutSec.load(), timeoutSec.load()); }
// The code is whatever error the callback recorded. sendRequest() reports either one of the
// ZV_HTTP_ERROR values or libcurl's own result number, such as 28 for a time-out.
bool ZvHttp::getSync(const zv::string &url, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, Req::GET, connectTimeoutSec.load(), timeoutSec.load());
}
// Same transfer as for bytes, with the answer collected as a string; there is no way to learn the
// cause of a failure here, just that it failed.
bool ZvHttp::getSync(const zv::string &url, zv::string &out) { return run_sync(out, nullptr, url, Req::GET, connectTimeoutSec.load(), timeoutSec.load()); }
// A blocking call returns no handle, so wait() and cancel() cannot be used on it, and its
// time-outs bound how long the caller is held.
bool ZvHttp::getSync(const zv::string &url, const Map &params, zv::bytes &out)
{
  return run_sync(out, nullptr, url, params, Req::GET, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::getSync(const zv::string &url, const Map &params, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, params, Req::GET, connectTimeoutSec.load(), timeoutSec.load());
}
// stopAll() works on the pool, which never sees a blocking request, so such calls should have
// returned before the client is destroyed.
bool ZvHttp::getSync(const zv::string &url, const Map &params, zv::string &out)
{
  return run_sync(out, nullptr, url, params, Req::GET, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::getTimeoutSync(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, params, Req::GET, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec));
}

// Blocking POST.
bool ZvHttp::postSync(const zv::string &url, zv::bytes &out) { return run_sync(out, nullptr, url, Req::POST, connectTimeoutSec.load(), timeoutSec.load()); }
bool ZvHttp::postSync(const zv::string &url, zv::string &out) { return run_sync(out, nullptr, url, Req::POST, connectTimeoutSec.load(), timeoutSec.load()); }
bool ZvHttp::postSync(const zv::string &url, const Map &params, zv::bytes &out)
{
  return run_sync(out, nullptr, url, params, Req::POST, connectTimeoutSec.load(), timeoutSec.load());
}
// A status other than 200 is reported as an error too, even though the server did answer.
bool ZvHttp::postSync(const zv::string &url, const Map &params, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, params, Req::POST, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const Map &params, zv::string &out)
{
  return run_sync(out, nullptr, url, params, Req::POST, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const Map &params, const Map &headers, zv::bytes &out)
{
  return run_sync(out, nullptr, url, params, headers, Req::POST, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const Map &params, const Map &headers, zv::string &out)
{
  return run_sync(out, nullptr, url, params, headers, Req::POST, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const ZvFormData &form, zv::bytes &out)
{
  return run_sync(out, nullptr, url, form, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const ZvFormData &form, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, form, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const ZvFormData &form, zv::string &out)
{
  return run_sync(out, nullptr, url, form, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const ZvFormData &form, const Map &headers, zv::bytes &out)
{
  return run_sync(out, nullptr, url, form, headers, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const ZvFormData &form, const Map &headers, zv::string &out)
{
  return run_sync(out, nullptr, url, form, headers, connectTimeoutSec.load(), timeoutSec.load());
}
// Body and answer have the same type, so their order matters: what is sent comes first, what is
// filled comes second.
bool ZvHttp::postSync(const zv::string &url, const zv::bytes &body, zv::bytes &out)
{
  return run_sync(out, nullptr, url, body, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const zv::bytes &body, zv::string &out)
{
  return run_sync(out, nullptr, url, body, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const zv::bytes &body, const Map &headers, zv::bytes &out)
{
  return run_sync(out, nullptr, url, body, headers, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postSync(const zv::string &url, const zv::bytes &body, const Map &headers, zv::string &out)
{
  return run_sync(out, nullptr, url, body, headers, connectTimeoutSec.load(), timeoutSec.load());
}
bool ZvHttp::postTimeoutSync(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, zv::bytes &out)
{
  return run_sync(out, nullptr, url, params, Req::POST, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec));
}
bool ZvHttp::postTimeoutSync(const zv::string &url, const Map &params, unsigned connect, unsigned timeout, zv::bytes &out, int &code)
{
  return run_sync(out, &code, url, params, Req::POST, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec));
}
// The one blocking call with a stall limit of its own; a 0 for it means 10 seconds, not the
// client's setting.
bool ZvHttp::postTimeoutSync(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned timeout,
  unsigned lowSpeedTime, zv::bytes &out)
{
  return run_sync(out, nullptr, url, form, or_default(connect, connectTimeoutSec), or_default(timeout, timeoutSec),
    low_speed(lowSpeedTime));
}
