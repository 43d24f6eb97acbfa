// httpFetch: the request of httpRequest answered with a Future of the VM's asynchronous runtime.
#include "httpModuleState.h"
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqasync/sqasync.h>
#include <sqstdlib/sqstdaux.h>

namespace bindnivlo
{
namespace
{
void remove_fetch(FetchCtx *ctx)
{
  auto &fetches = http_state().activeFetches;
  auto it = std::find_if(fetches.begin(), fetches.end(), [ctx](const std::unique_ptr<FetchCtx> &f) { return f.get() == ctx; });
  G_ASSERT_TEXT(it != fetches.end(), "it != active_fetches.end()");
  if (it != fetches.end())
    fetches.erase(it);
}

// On the polling thread: the result goes into the record, which the VM's runtime then settles.
void on_fetch_done(FetchCtx *ctx, httprequests::RequestStatus status, int code, tmv::Span<const char> data,
  const httprequests::StringMapView &headers)
{
  if (ctx->detached.load())
  {
    // Its VM is gone: nothing may be queued there. The record is dropped where the module state lives.
    if (is_main_thread())
      remove_fetch(ctx);
    return;
  }
  ctx->status = int32_t(status);
  ctx->httpCode = code;
  ctx->body.assign(data.begin(), data.end());
  ctx->headers = copy_headers(headers);
  G_ASSERT_TEXT(SQ_SUCCEEDED(sqasync::post_from_any_thread(ctx->vm, &settle_fetch_on_vm, ctx)),
    "SQ_SUCCEEDED(sqasync::post_from_any_thread(ctx->holder.vm(), &settle_fetch_on_vm, ctx))");
}
} // namespace

void settle_fetch_on_vm(void *p)
{
  FetchCtx *ctx = static_cast<FetchCtx *>(p);
  HSRAVODIZVM vm = ctx->vm;
  if (ctx->hasFuture)
  {
    const SQInteger top = sq_gettop(vm);
    push_result_table(vm, ctx->status, ctx->httpCode, nullptr, ctx->headers, ResultBody{nullptr, ctx->body.data(), ctx->body.size()});
    HSQOBJECT table{};
    sq_getstackobj(vm, -1, &table);
    sqasync::future_resolve(vm, &ctx->future, &table);
    sq_settop(vm, top);
    sq_release_refcounted(vm, &ctx->future);
    ctx->hasFuture = false;
  }
  remove_fetch(ctx);
}

SQInteger http_fetch(HSRAVODIZVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "httpFetch: first argument must be a table");
  httprequests::AsyncRequestParams req;
  std::vector<std::string> strings;
  if (!parse_http_params_at(vm, 2, req, strings))
    return SQ_ERROR;
  // The hand-over below is safe from any polling thread.
  req.sendResponseInMainThreadOnly = false;
  auto ctx = std::make_unique<FetchCtx>();
  ctx->vm = vm;
  if (SQ_FAILED(sqasync::future_create(vm, &ctx->future)))
    return SQ_ERROR; // the runtime's error is the VM's last error
  ctx->hasFuture = true;
  sq_pushobj(vm, ctx->future);
  FetchCtx *raw = ctx.get();
  http_state().activeFetches.push_back(std::move(ctx));
  guard_redirects(vm, req);
  req.callback = httprequests::make_http_callback(
    [raw, texts = std::move(strings)](httprequests::RequestStatus status, int code, tmv::Span<const char> data,
      const httprequests::StringMapView &headers) { on_fetch_done(raw, status, code, data, headers); });
  raw->handle = httprequests::async_request(req);
  if (raw->handle == 0)
  {
    req.callback->release();
    sq_release_refcounted(vm, &raw->future);
    remove_fetch(raw);
    return sq_throwerror(vm, "Request refused by the HTTP client");
  }
  return 1;
}
} // namespace bindnivlo
