// httpRequest with its callback and result event, httpAbort, poll, and the module table.
#include "httpModuleState.h"
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <nivlo/sqStackChecker.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <stdlib.h>
#include <string.h>

namespace bindnivlo
{
HttpModuleState &http_state()
{
  static HttpModuleState *state = new HttpModuleState;
  return *state;
}

std::vector<std::pair<std::string, std::string>> copy_headers(const httprequests::StringMapView &headers)
{
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(headers.size());
  for (const auto &h : headers)
    out.emplace_back(std::string(h.first), std::string(h.second));
  return out;
}

namespace
{
void new_slot_string(HSRAVODIZVM vm, const std::string &key, const std::string &value)
{
  sq_pushstring(vm, key.data(), SQInteger(key.size()));
  sq_pushstring(vm, value.data(), SQInteger(value.size()));
  sq_newslot(vm, -3, SQFalse);
}

void new_slot_integer(HSRAVODIZVM vm, const char *key, SQInteger value)
{
  sq_pushstring(vm, key, -1);
  sq_pushinteger(vm, value);
  sq_newslot(vm, -3, SQFalse);
}

// Adds the result slots to the table on top of the stack.
void add_result_slots(HSRAVODIZVM vm, int status, int httpCode, const Sqbind::Object *context,
  const std::vector<std::pair<std::string, std::string>> &headers, const ResultBody &body)
{
  new_slot_integer(vm, "status", status);
  new_slot_integer(vm, "http_code", httpCode);
  if (context)
  {
    sq_pushstring(vm, "context", -1);
    if (context->GetVM())
      sq_pushobj(vm, context->GetObject());
    else
      sq_pushnull(vm);
    sq_newslot(vm, -3, SQFalse);
  }
  if (!headers.empty())
  {
    sq_pushstring(vm, "headers", -1);
    sq_newtable(vm);
    for (const auto &h : headers)
      new_slot_string(vm, h.first, h.second);
    sq_newslot(vm, -3, SQFalse);
  }
  if (body.blob && body.blob->GetVM() == vm)
  {
    sq_pushstring(vm, "body", -1);
    sq_pushobj(vm, body.blob->GetObject());
    sq_newslot(vm, -3, SQFalse);
  }
  else if (body.size > 0)
  {
    sq_pushstring(vm, "body", -1);
    void *ptr = sqstd_createblob(vm, SQInteger(body.size));
    G_ASSERT(ptr);
    if (ptr)
    {
      memcpy(ptr, body.bytes, body.size);
      sq_newslot(vm, -3, SQFalse);
    }
    else
      sq_poptop(vm);
  }
}

// The request's own blob, made on first use in its VM; null when the body cannot go there.
SQBlob *body_blob(Request &req)
{
  if (req.bodyBlob || !req.vm)
    return req.bodyBlob;
  HSRAVODIZVM vm = req.vm;
  SqStackChecker check(vm);
  const SQInteger top = sq_gettop(vm);
  // The blob's maker needs a value at the stack's base, which the host's own polls may not have.
  if (top == 0)
    sq_pushroottable(vm);
  SQUserPointer p = nullptr;
  if (sqstd_createblob(vm, 0) && SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, SQSTD_BLOB_TYPE_TAG)) && p)
  {
    HSQOBJECT o{};
    sq_getstackobj(vm, -1, &o);
    req.body = Sqbind::Object(o, vm);
    req.bodyBlob = static_cast<SQBlob *>(p);
  }
  sq_settop(vm, top);
  return req.bodyBlob;
}

// Every body chunk is taken: into the request's blob on the VM's thread, else into its spill.
bool take_body_chunk(Request &req, tmv::Span<const char> bytes)
{
  SQBlob *blob = !req.spilled && is_main_thread() ? body_blob(req) : nullptr;
  // Towards an announced length the blob grows by doubling up to that length, so that it ends there exact.
  const int64_t needed = req.bodyBytes + int64_t(bytes.size());
  if (blob && needed > blob->Capacity() && needed <= req.announcedBytes)
    blob->Resize(std::min<int64_t>(req.announcedBytes, std::max<int64_t>(blob->Capacity() * 2, needed)));
  // The client's limit, which counts these bytes too, keeps the length within what a blob can hold.
  if (blob && blob->Write(bytes.data(), SQInteger(bytes.size())) == SQInteger(bytes.size()))
  {
    req.bodyBytes += int64_t(bytes.size());
    return true;
  }
  spill_body(req);
  req.spill.insert(req.spill.end(), bytes.begin(), bytes.end());
  req.bodyBytes += int64_t(bytes.size());
  return true;
}

// An announced plain length within the limit is what the blob grows towards, from a first size of at most
// BODY_FIRST_SIZE: the blob's memory is zeroed when it is taken, so an announcement alone must not take it.
// Only within a limit the script or the host set.
const int64_t BODY_FIRST_SIZE = 1 << 20;

void size_body(Request &req, const httprequests::StringMapView &headers, uint64_t limit)
{
  auto it = headers.find("Content-Length");
  if (limit == 0 || req.bodyBytes != 0 || req.spilled || it == headers.end() ||
      headers.find("Content-Encoding") != headers.end() || !is_main_thread())
    return;
  const long long length = strtoll(std::string(it->second).c_str(), nullptr, 10);
  if (length <= 0 || uint64_t(length) > limit)
    return;
  req.announcedBytes = length;
  if (SQBlob *blob = body_blob(req); blob && blob->Resize(SQInteger(std::min<int64_t>(length, BODY_FIRST_SIZE))))
    blob->Seek(0, SQ_SEEK_SET);
}

void deliver_request(Request *req, httprequests::RequestStatus status, int httpCode, tmv::Span<const char> data,
  const httprequests::StringMapView &headers);

class RequestCallback final : public httprequests::IAsyncHTTPCallback
{
public:
  RequestCallback(Request *r, uint64_t limit) : req(r), limit(limit) {}
  void onRequestDone(httprequests::RequestStatus status, int code, tmv::Span<const char> data,
    const httprequests::StringMapView &headers) override
  {
    deliver_request(req, status, code, data, headers);
  }
  void onHttpHeadersResponse(const httprequests::StringMapView &headers) override { size_body(*req, headers, limit); }
  bool onResponseData(tmv::Span<const char> bytes) override { return take_body_chunk(*req, bytes); }
  void release() override { delete this; }

private:
  Request *req;
  uint64_t limit;
};

void freeze_top(HSRAVODIZVM vm)
{
  HSQOBJECT t{};
  sq_getstackobj(vm, -1, &t);
  t._flags |= SQOBJ_FLAG_IMMUTABLE;
  // The frozen reference goes on before the plain one leaves: the stack may hold the table's only reference.
  sq_pushobj(vm, t);
  sq_remove(vm, -2);
}

// The delivery of a request's result; the Request is destroyed at its end.
void deliver_request(Request *req, httprequests::RequestStatus status, int httpCode, tmv::Span<const char> data,
  const httprequests::StringMapView &headers)
{
  HttpModuleState &st = http_state();
  if (status != httprequests::RequestStatus::SHUTDOWN)
  {
    const std::vector<std::pair<std::string, std::string>> copied = copy_headers(headers);
    ResultBody body{nullptr, data.data(), data.size()};
    if (req->bodyBlob)
    {
      // A body cut short of its announced length keeps only what arrived.
      if (req->bodyBlob->Len() != req->bodyBytes)
        req->bodyBlob->Resize(req->bodyBytes);
      // Another VM's table gets a blob of its own with these bytes.
      body = ResultBody{req->bodyBytes > 0 ? &req->body : nullptr, reinterpret_cast<const char *>(req->bodyBlob->GetBuf()),
        size_t(req->bodyBytes)};
    }
    else if (req->spilled)
      body = ResultBody{nullptr, req->spill.data(), req->spill.size()};
    // Scripts see the body through the frozen result only, so the callback and the event may share the blob.
    const bool callback = !req->callback.IsNull() && req->callback.GetVM();
    if (callback)
    {
      HSRAVODIZVM vm = req->callback.GetVM();
      SqStackChecker check(vm);
      const SQInteger top = sq_gettop(vm);
      sq_pushobj(vm, req->callback.GetFunc());
      sq_pushobj(vm, req->callback.GetEnv());
      push_result_table(vm, int(status), httpCode, &req->context, copied, body);
      if (SQ_FAILED(sq_call(vm, 2, SQFalse, SQTrue)))
      {
        Sqbind::detail::report_call_failure(vm, req->callback.GetFunc());
        logerr("Failed to call HTTP request callback");
      }
      sq_settop(vm, top);
    }
    if (!req->respEventId.empty())
      sqeventbus::write_event_main_thread(req->respEventId.c_str(),
        [&](sqeventbus::Value &value)
        { fill_result_table(value.obj, int(status), httpCode, &req->context, copied, body); },
        nullptr);
  }
  auto it = std::find_if(st.activeRequests.begin(), st.activeRequests.end(),
    [req](const std::unique_ptr<Request> &r) { return r.get() == req; });
  G_ASSERT_TEXT(it != st.activeRequests.end(), "it != active_requests.end()");
  if (it != st.activeRequests.end())
    st.activeRequests.erase(it);
}

bool has_waitable_request()
{
  for (const std::unique_ptr<Request> &r : http_state().activeRequests)
    if (r->waitable)
      return true;
  return false;
}

SQInteger http_abort(HSRAVODIZVM vm)
{
  SQInteger handle = 0;
  sq_getinteger(vm, 2, &handle);
  httprequests::abort_request(handle);
  return 0;
}

SQInteger http_poll(HSRAVODIZVM)
{
  httprequests::poll();
  return 0;
}
} // namespace

void push_result_table(HSRAVODIZVM vm, int status, int httpCode, const Sqbind::Object *context,
  const std::vector<std::pair<std::string, std::string>> &headers, const ResultBody &body)
{
  sq_newtable(vm);
  add_result_slots(vm, status, httpCode, context, headers, body);
  freeze_top(vm);
}

void fill_result_table(Sqbind::Object &obj, int status, int httpCode, const Sqbind::Object *context,
  const std::vector<std::pair<std::string, std::string>> &headers, const ResultBody &body)
{
  HSRAVODIZVM vm = obj.GetVM();
  SqStackChecker check(vm);
  sq_pushobj(vm, obj.GetObject());
  add_result_slots(vm, status, httpCode, context, headers, body);
  sq_poptop(vm);
  const_cast<HSQOBJECT &>(obj.GetObject())._flags |= SQOBJ_FLAG_IMMUTABLE;
}

SQInteger http_request(HSRAVODIZVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument shall be table");
  httprequests::AsyncRequestParams req;
  std::vector<std::string> strings;
  if (!parse_http_params_at(vm, 2, req, strings))
    return SQ_ERROR;

  auto readRaw = [vm](const char *key)
  {
    sq_pushstring(vm, key, -1);
    if (SQ_FAILED(sq_rawget(vm, 2)))
      sq_pushnull(vm);
    return sq_gettype(vm, -1);
  };
  const SQInteger top = sq_gettop(vm);
  auto record = std::make_unique<Request>();
  const SQObjectType cbType = readRaw("callback");
  if (cbType != OT_NULL && cbType != OT_CLOSURE && cbType != OT_NATIVECLOSURE && cbType != OT_CLASS &&
      cbType != OT_INSTANCE)
    return sq_throwerror(vm, "Provided callback is not of callable type");
  if (cbType != OT_NULL)
  {
    HSQOBJECT fn{}, none{};
    sq_getstackobj(vm, -1, &fn);
    record->callback = Sqbind::Function(vm, none, fn);
  }
  const SQObjectType evType = readRaw("respEventId");
  if (evType != OT_NULL && evType != OT_STRING)
  {
    sq_settop(vm, top);
    return sq_throwerror(vm, "'respEventId' must be a string");
  }
  if (evType == OT_STRING)
  {
    const char *s = nullptr;
    SQInteger n = 0;
    sq_getstringandsize(vm, -1, &s, &n);
    record->respEventId.assign(s, size_t(n));
  }
  if (readRaw("waitable") == OT_BOOL)
  {
    SQBool b = SQFalse;
    sq_getbool(vm, -1, &b);
    record->waitable = b != SQFalse;
  }
  sq_pushstring(vm, "context", -1);
  if (SQ_FAILED(sq_get(vm, 2)))
    sq_pushnull(vm);
  HSQOBJECT ctx{};
  sq_getstackobj(vm, -1, &ctx);
  record->context = Sqbind::Object(ctx, vm);
  sq_settop(vm, top);

  record->strings = std::move(strings);
  record->vm = vm;
  Request *raw = record.get();
  // The callback keeps the body in the result's blob: the limit counts what it takes.
  req.limitConsumedBytes = true;
  // A limit below what a blob can hold is one the script or the host set: within it an announced length may
  // size the blob at once.
  const bool ownLimit = req.maxResponseSize < uint64_t(SQBlob::MAX_SIZE) && req.reqType != httprequests::HTTP_HEAD;
  req.callback = new RequestCallback(raw, ownLimit ? req.maxResponseSize : 0);
  req.sendResponseInMainThreadOnly = true;
  guard_redirects(vm, req);
  HttpModuleState &st = http_state();
  st.activeRequests.push_back(std::move(record));
  raw->handle = httprequests::async_request(req);
  if (raw->handle == 0)
  {
    // Refused by the client (its reason is logged): nothing will be delivered.
    req.callback->release();
    st.activeRequests.pop_back();
    return sq_throwerror(vm, "Request refused by the HTTP client");
  }
  sq_pushinteger(vm, raw->handle);
  if (st.blockingWaitMode)
    while (has_waitable_request())
    {
      httprequests::poll();
      sleep_msec(10);
    }
  return 1;
}

void http_set_blocking_wait_mode(bool on) { http_state().blockingWaitMode = on; }

void spill_body(Request &req)
{
  if (req.spilled)
    return;
  req.spilled = true;
  if (!req.bodyBlob)
    return;
  const unsigned char *b = req.bodyBlob->GetBuf();
  req.spill.assign(b, b + req.bodyBytes);
  // The blob's reference is dropped with the Request, on the VM's thread.
  req.bodyBlob = nullptr;
}

void http_set_module_limits(const HttpModuleLimits &limits) { http_state().limits = limits; }

void bind_http_client(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  const SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  HSQOBJECT tableObj{};
  sq_getstackobj(vm, -1, &tableObj);
  Sqbind::Object table(tableObj, vm);
  struct Decl
  {
    SQFUNCTION fn;
    const char *decl;
  };
  const Decl decls[] = {
    {http_request, "httpRequest(params: table): int"},
    {http_fetch, "httpFetch(params: table): instance"},
    {http_abort, "httpAbort(request_id: int): null"},
    {http_download, "httpDownload(params: table): int"},
  };
  for (const Decl &d : decls)
    G_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, d.fn, 0, d.decl, nullptr)));
  sq_pushstring(vm, "poll", -1);
  sq_newclosure(vm, http_poll, 0);
  sq_setparamscheck(vm, 1, nullptr);
  sq_setnativeclosurename(vm, -1, "poll");
  sq_newslot(vm, -3, SQFalse);
  const std::pair<const char *, httprequests::RequestStatus> constants[] = {
    {"HTTP_SUCCESS", httprequests::RequestStatus::SUCCESS},
    {"HTTP_FAILED", httprequests::RequestStatus::FAILED},
    {"HTTP_ABORTED", httprequests::RequestStatus::ABORTED},
    {"HTTP_SHUTDOWN", httprequests::RequestStatus::SHUTDOWN},
  };
  for (const auto &c : constants)
    new_slot_integer(vm, c.first, SQInteger(c.second));
  sq_settop(vm, top);
  modules->addNativeModule("tamro.http", table);
}
} // namespace bindnivlo
