// What the host calls around a VM: its detachment before it is closed, and the host-side waits.
#include "httpModuleState.h"
#include <algorithm>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <perfMon/tmv_refClock.h>
#include <sqasync/sqasync.h>

namespace bindnivlo
{
namespace
{
// Detached contexts do not count, so the shutdown's wait ends once the VM's fetches are gone or
// marked as given up.
bool has_fetch_of(HSRAVODIZVM vm)
{
  for (const std::unique_ptr<FetchCtx> &f : http_state().activeFetches)
    if (f->vm == vm && !f->detached.load())
      return true;
  return false;
}
} // namespace

void http_client_on_vm_shutdown(HSRAVODIZVM vm)
{
  HttpModuleState &st = http_state();
  for (std::unique_ptr<Request> &r : st.activeRequests)
    if (r->callback.GetVM() == vm || r->context.GetVM() == vm || r->vm == vm)
    {
      // The handles go while the VM is still open. The request itself stays in activeRequests and
      // its transfer runs on.
      r->callback.Release();
      r->context.Release();
      // The body so far leaves the VM's blob: the event still goes when the result arrives.
      spill_body(*r);
      // Only after the spill, or the bytes received so far would go with the blob.
      r->body.Release();
      r->vm = nullptr;
    }
  // Handles are gathered first, so no abort runs while activeFetches is being iterated.
  std::vector<int64_t> aborted;
  for (std::unique_ptr<FetchCtx> &f : st.activeFetches)
    if (f->vm == vm && !f->detached.load())
    {
      // With its Future released and hasFuture cleared, an aborted fetch has nothing left to
      // resolve: script still holding that Future sees it pending.
      if (f->hasFuture)
        sq_release_refcounted(vm, &f->future);
      f->hasFuture = false;
      aborted.push_back(f->handle);
    }
  for (int64_t h : aborted)
    httprequests::abort_request(h);
  // An aborted fetch stays in activeFetches until polling and pumping take it out, so both are
  // driven here for up to 5 s.
  if (!aborted.empty())
  {
    const int deadline = get_time_msec() + 5000;
    for (;;)
    {
      httprequests::poll();
      sqasync::pump(vm, 1024);
      if (!has_fetch_of(vm))
        break;
      if (deadline < get_time_msec())
      {
        logerr("[httpFetch] vm shutdown timed out waiting for in-flight fetches; ctxs leak until process exit");
        // Their late results must not be queued on the closed VM.
        for (std::unique_ptr<FetchCtx> &f : st.activeFetches)
          if (f->vm == vm)
            f->detached = true;
        break;
      }
      sleep_msec(1);
    }
  }
  auto &lists = st.whitelists;
  // Entries are keyed by the VM's pointer; one left behind would apply to a later VM at the same
  // address.
  lists.erase(std::remove_if(lists.begin(), lists.end(), [vm](const auto &p) { return p.first == vm; }), lists.end());
}

void http_client_wait_active_requests(int timeout_ms)
{
  HttpModuleState &st = http_state();
  if (st.activeRequests.empty())
    return;
  // A timeout of 0 means no limit: the deadline stays 0 and is not consulted below.
  const int deadline = timeout_ms ? get_time_msec() + timeout_ms : 0;
  for (;;)
  {
    // Requests not marked waitable do not hold the host and may still be in flight on return.
    const bool waitable = std::any_of(st.activeRequests.begin(), st.activeRequests.end(),
      [](const std::unique_ptr<Request> &r) { return r->waitable; });
    if (!waitable || (timeout_ms && deadline < get_time_msec()))
      return;
    httprequests::poll();
    sleep_msec(10);
  }
}

// Detached contexts still in the list count here too, unlike in has_fetch_of.
bool http_has_pending_async_fetch() { return !http_state().activeFetches.empty(); }
} // namespace bindnivlo
