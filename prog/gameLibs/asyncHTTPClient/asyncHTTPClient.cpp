// The client's driver: the queue, one curl pass per poll, result delivery, aborts and shutdown.
#include "requestState.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <mutex>
#include <osApiWrappers/tmv_events.h>
#include <osApiWrappers/tmv_threads.h>
#include <startup/tmv_argv.h>
#include <startup/tmv_kernelInit.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_logHide.h>

namespace httprequests
{
// Runs poll_impl in a loop, so transfers advance without the main thread. The event is created in
// the constructor because execute() waits on it from its first round.
class CurlPollThread final : public TqThread
{
public:
  CurlPollThread() : TqThread("CurlPollThread", 128 << 10, 0) { os_event_create(&event); }
  ~CurlPollThread() override
  {
    // The thread has to end before the event is destroyed, since execute() may still be waiting on
    // it.
    terminate(true, -1, &event);
    os_event_destroy(&event);
  }
  void execute() override;
  void wake() { os_event_set(&event); }
  // shutdown_async calls this and then deletes the object, so terminate is called a second time by
  // the destructor and has to accept a thread that has already ended.
  void stop() { terminate(true, -1, &event); }

private:
  os_event_t event;
};

// The state is allocated once and never freed, so StaticCleanup and late callers can still reach
// it while other static objects are being destroyed.
ClientState &client_state()
{
  static ClientState *state = new ClientState;
  return *state;
}

// Returns 0 to 32767, taken from bits 16 to 30 of the new state: a state of 1 becomes 1103527590
// and yields 16838. The engine's seed is read once, at the first call, and is not advanced from
// here.
unsigned client_random()
{
  // The engine's linear congruential step over its process-wide seed.
  static std::atomic<unsigned> seed{unsigned(tamro_random::g_rnd_seed) | 1u};
  unsigned prev = seed.load(std::memory_order_relaxed), next;
  // A failed exchange loads the current state into prev, so the step is recomputed and two threads
  // never consume the same one. Relaxed order is enough because no other data is published through
  // the seed.
  do
    next = prev * 1103515245u + 12345u;
  while (!seed.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return (next >> 16) & 0x7fff;
}

namespace
{
// The share handle is used by easy handles built on any thread: its data is guarded per kind.
std::mutex share_locks[CURL_LOCK_DATA_LAST];
// Set while curl_multi_perform runs: a callback that aborts must not add handles from inside it.
bool performing = false;

// The requested access kind is ignored, so readers exclude each other as well.
void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *) { share_locks[data].lock(); }
void share_unlock(CURL *, curl_lock_data data, void *) { share_locks[data].unlock(); }

// Curl's timer hints are not needed, because each pass of poll_impl calls curl_multi_perform
// anyway.
int timer_func(CURLM *, long, void *) { return 0; }

void poll_impl();
void poll_on_idle_cycle(void *) { poll(); }

// The caller must hold cs.mutex, which guards activeRequests and the performing flag; queueMutex
// is taken inside it. Code that needs both locks must keep that order or risk a deadlock. The size
// test still admits a request when 32 are active, so up to 33 run at once and the rest wait in the
// queue.
void move_queue_to_active_requests_nolock()
{
  ClientState &cs = client_state();
  WinCritSec *q = cs.queueMutex.load();
  if (!q || performing)
    return;
  WinAutoLock g(*q);
  while (cs.activeRequests.size() <= 32 && !cs.requestsQueue.empty())
  {
    curl_multi_add_handle(cs.curlm.load(), cs.requestsQueue.front()->curl);
    cs.activeRequests.splice(cs.activeRequests.end(), cs.requestsQueue, cs.requestsQueue.begin());
  }
}

// Runs under cs.mutex. It records and logs the outcome, then moves the request from activeRequests
// to finished; the user's callback is left to deliver(), after the lock is released.
void on_transfer_done(CURL *easy, CURLcode result, RequestList &finished)
{
  ClientState &cs = client_state();
  const bool verbose = cs.verboseDebug;
  if (verbose)
    logmessage(LOG_TAG_HTTP, "Curl error code: %s", curl_easy_strerror(result));
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (verbose)
    logmessage(LOG_TAG_HTTP, "Curl response code: %d", int64_t(code));
  RequestState *rs = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &rs);
  char *effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  // The effective URL is the last one after redirects. It is copied out of the handle, with the
  // requested URL as a fallback, and hidden before its first use in a log line.
  std::string url = effective ? effective : (rs && !rs->url.empty() ? rs->url : "<unknown url>");
  url = zv::http_hidden_url(url);
  if (verbose)
    logmessage(LOG_TAG_HTTP, "Curl url: %s", url.c_str());
  char *ip = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  if (verbose)
    logmessage(LOG_TAG_HTTP, "Curl addr: %s", ip ? ip : "");
  if (ip && rs)
    rs->primaryIp = ip;
  double total = 0, conn = 0, lookup = 0;
  curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME, &conn);
  curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME, &lookup);
  if (verbose)
    logmessage(LOG_TAG_HTTP, "Curl totalTime: %f, connectTime: %f, nameLookupTime: %f", total, conn, lookup);
  // The handle must leave the multi handle before the request is destroyed, as ~RequestState calls
  // curl_easy_cleanup on it.
  curl_multi_remove_handle(cs.curlm.load(), easy);
  const int64_t size = rs ? int64_t(rs->responseData.size()) : 0;
  const char *shownIp = ip ? ip : "";
  // The 200 to 399 range decides only the wording of the log. A 404 that curl transferred without
  // error still reaches the callback as SUCCESS, with 404 as its code. Curl gives times in
  // seconds, so 0.25 is shown as 250.00ms.
  if (result != CURLE_OK)
    logmessage(LOG_TAG_HTTP, "request to '%s' ip: %s failed: %s. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d",
      url.c_str(), shownIp, curl_easy_strerror(result), total * 1000, conn * 1000, lookup * 1000, size);
  else if (code >= 200 && code <= 399)
    logmessage(LOG_TAG_HTTP,
      "request to '%s' ip: %s succeed with code %d. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d", url.c_str(),
      shownIp, int64_t(code), total * 1000, conn * 1000, lookup * 1000, size);
  else
    logmessage(LOG_TAG_HTTP,
      "request to '%s' ip: %s failed with HTTP status %d. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d",
      url.c_str(), shownIp, int64_t(code), total * 1000, conn * 1000, lookup * 1000, size);
  if (!rs)
    return;
  rs->curlResult = int(result);
  rs->httpCode = int(code);
  if (verbose)
    logmessage(LOG_TAG_HTTP, "onRequestFinish http_code: %d, error: %s", int64_t(code), curl_easy_strerror(result));
  for (auto it = cs.activeRequests.begin(); it != cs.activeRequests.end(); ++it)
    if (it->get() == rs)
    {
      // The splice puts this node into the other list, so the loop has to stop here: going on
      // would walk through finished and miss the end of activeRequests.
      finished.splice(finished.end(), cs.activeRequests, it);
      break;
    }
}

// The wait has a timeout of 0 and does not block. The pass is skipped only when nothing is ready
// and no request is active, so new transfers get their first curl_multi_perform even without
// socket activity.
void update_multi_nolock(RequestList &finished)
{
  ClientState &cs = client_state();
  CURLM *m = cs.curlm.load();
  int ready = 0;
  curl_multi_wait(m, nullptr, 0, 0, &ready);
  if (ready <= 0 && cs.activeRequests.empty())
    return;
  int running = 0;
  // Callbacks run inside this call on the same thread with cs.mutex held. One that calls
  // abort_request locks that mutex again, so it has to be recursive.
  performing = true;
  curl_multi_perform(m, &running);
  performing = false;
  int left = 0;
  while (CURLMsg *msg = curl_multi_info_read(m, &left))
  {
    if (msg->msg != CURLMSG_DONE)
    {
      if (cs.verboseDebug)
        logmessage(LOG_TAG_HTTP, "curl msg not done. msgInQueue: %d", left);
      if (left == 0)
        break;
      continue;
    }
    // The message dies with the handle's removal: its fields are taken first.
    CURL *easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    on_transfer_done(easy, result, finished);
  }
}

// Clearing the list destroys the requests and their curl handles, so a handle that was active must
// already be out of the multi handle.
void deliver(RequestList &list)
{
  for (std::unique_ptr<RequestState> &rs : list)
    rs->sendResult();
  list.clear();
}

// One pass: start queued requests, let curl work, collect finished and aborted ones, then report
// them. If another thread holds the lock the pass is skipped instead of waiting, and the work is
// left to a later poll.
void poll_impl()
{
  ClientState &cs = client_state();
  WinCritSec *m = cs.mutex.load();
  if (!m || !m->tryLock())
    return;
  move_queue_to_active_requests_nolock();
  RequestList finished;
  update_multi_nolock(finished);
  for (auto it = cs.activeRequests.begin(); it != cs.activeRequests.end();)
  {
    // Taken before the splice, after which the iterator belongs to finished.
    auto next = std::next(it);
    if ((*it)->aborted)
    {
      // abort_request only marks an active request. It is taken out here, once curl_multi_perform
      // has returned.
      curl_multi_remove_handle(cs.curlm.load(), (*it)->curl);
      finished.splice(finished.end(), cs.activeRequests, it);
    }
    it = next;
  }
  // Callbacks run without the client lock, so slow ones do not hold up other threads that start or
  // abort requests.
  m->unlock();
  deliver(finished);
}

void log_aborted(const RequestState &rs) { logmessage(LOG_TAG_HTTP, "request to '%s' aborted", rs.shownUrl.c_str()); }

// Closes a client that is still open at process exit. After an explicit shutdown curlm is null and
// nothing happens.
struct StaticCleanup
{
  ~StaticCleanup()
  {
    if (client_state().curlm.load())
      shutdown_async();
  }
} static_cleanup;
} // namespace

void CurlPollThread::execute()
{
  while (!isThreadTerminating())
  {
    os_event_wait(&event, 10);
    // Calls poll_impl directly, since poll() would only wake this same thread.
    poll_impl();
  }
}

// The first call builds the client and decides between poll thread and idle action. Until a
// shutdown, later calls change only the user agent, the CA bundle and verbosity, and usePollThread
// is ignored.
void init_async(const InitAsyncParams &params)
{
  static std::once_flag curl_init;
  // Curl's global setup happens once per process, so a shutdown followed by a new init does not
  // repeat it.
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const bool verboseSwitch = tsg_get_argv("verbose-http-requests") != nullptr;
  ClientState &cs = client_state();
  if (!cs.curlm.load())
  {
    CURLM *m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &timer_func);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, nullptr);
    // With libcurl 7.88 the value 1 only keeps HTTP/2 multiplexing off.
    curl_multi_setopt(m, CURLMOPT_PIPELINING, 1L);
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, 10L);
    cs.curlsh = curl_share_init();
    curl_share_setopt(cs.curlsh, CURLSHOPT_LOCKFUNC, &share_lock);
    curl_share_setopt(cs.curlsh, CURLSHOPT_UNLOCKFUNC, &share_unlock);
    curl_share_setopt(cs.curlsh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(cs.curlsh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(cs.curlsh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    cs.mutex = new WinCritSec;
    cs.queueMutex = new WinCritSec;
    // Published after the locks and the share handle exist, because async_request takes a non-null
    // curlm as proof that queueMutex can be used.
    cs.curlm = m;
    if (params.usePollThread)
    {
      cs.pollThread = std::make_unique<CurlPollThread>();
      G_ASSERT_TEXT(cs.pollThread->start(), "g_poll_thread->start()");
    }
    else
      register_regular_action_to_idle_cycle(&poll_on_idle_cycle, nullptr, true);
  }
  // A null text keeps the earlier value. Requests read the default agent when they are made, so a
  // change affects later requests only.
  if (params.defaultUserAgent)
    cs.defaultUserAgent = params.defaultUserAgent;
  if (params.caBundleFile)
    cs.caBundleFile = params.caBundleFile;
  // The command-line switch wins: parameters can turn verbosity on but not off while it is given.
  cs.verboseDebug = verboseSwitch || params.verboseDebug;
  logmessage(LOG_TAG_HTTP, "AsyncHTTPClient ca bundle: '%s'", cs.caBundleFile.c_str());
}

// Sets up the client on first use and only queues the request; the transfer starts in a later
// pass. A refusal returns 0 without calling the callback.
RequestHandle async_request(const AsyncRequestParams &params)
{
  ClientState &cs = client_state();
  if (!cs.curlm.load())
    init_async(InitAsyncParams{});
  if (!params.url)
  {
    logmessage(LOG_TAG_HTTP, "request refused: no url");
    return 0;
  }
  const RequestHandle id = cs.nextId.fetch_add(1);
  std::unique_ptr<RequestState> rs = RequestState::make(params, id);
  if (!rs)
    return 0;
  // Copied before the push: once the queue lock is released, another thread may finish and destroy
  // the request.
  const std::string shown = rs->shownUrl;
  {
    WinAutoLock g(*cs.queueMutex.load());
    cs.requestsQueue.push_back(std::move(rs));
  }
  logmessage(LOG_TAG_HTTP, "send request to '%s'", shown.c_str());
  return id;
}

void poll()
{
  ClientState &cs = client_state();
  if (cs.pollThread && cs.pollThread->isThreadRunnning())
    cs.pollThread->wake();
  else
    poll_impl();
}

// An active request is only marked, and its callback runs at the end of a later or the current
// pass. A request still in the queue is taken out and its callback runs here, on the calling
// thread. Requests stay queued when the active list is full or when this is called from inside
// curl_multi_perform.
void abort_request(RequestHandle handle)
{
  ClientState &cs = client_state();
  if (WinCritSec *m = cs.mutex.load())
  {
    WinAutoLock g(*m);
    move_queue_to_active_requests_nolock();
    for (std::unique_ptr<RequestState> &rs : cs.activeRequests)
      if (rs->id == handle)
      {
        // A repeated abort is accepted but logged once.
        if (!rs->aborted)
          log_aborted(*rs);
        rs->aborted = true;
        return;
      }
  }
  RequestList found;
  if (WinCritSec *q = cs.queueMutex.load())
  {
    WinAutoLock g(*q);
    for (auto it = cs.requestsQueue.begin(); it != cs.requestsQueue.end(); ++it)
      if ((*it)->id == handle)
      {
        log_aborted(**it);
        (*it)->aborted = true;
        found.splice(found.end(), cs.requestsQueue, it);
        break;
      }
  }
  if (found.empty())
  {
    logmessage(LOG_TAG_HTTP, "HTTP: trying to abort non-existent http request %p", (const void *)intptr_t(handle));
    return;
  }
  // The callback runs after the queue lock is released, so that it may start or abort requests.
  deliver(found);
}

// Unlike abort_request, this reports the requests before it returns, on the calling thread and
// with the locks it took released.
void abort_all_requests(AbortMode mode)
{
  ClientState &cs = client_state();
  WinCritSec *m = cs.mutex.load();
  if (!m)
    return;
  RequestList local;
  {
    WinAutoLock g(*m);
    move_queue_to_active_requests_nolock();
    for (std::unique_ptr<RequestState> &rs : cs.activeRequests)
      curl_multi_remove_handle(cs.curlm.load(), rs->curl);
    local.splice(local.end(), cs.activeRequests);
  }
  {
    WinAutoLock g(*cs.queueMutex.load());
    local.splice(local.end(), cs.requestsQueue);
  }
  for (std::unique_ptr<RequestState> &rs : local)
    if (mode == AbortMode::SHUTDOWN)
      rs->shutdown = true;
    else
    {
      log_aborted(*rs);
      rs->aborted = true;
    }
  deliver(local);
}

// The order matters: requests go first, while their locks and handles exist, then the thread that
// uses them, then curl's handles and finally the locks. The share handle cannot be cleaned up
// while an easy handle still uses it.
void shutdown_async()
{
  ClientState &cs = client_state();
  if (!cs.curlm.load())
    return;
  abort_all_requests(AbortMode::SHUTDOWN);
  if (cs.pollThread)
  {
    cs.pollThread->stop();
    cs.pollThread.reset();
  }
  unregister_regular_action_to_idle_cycle(&poll_on_idle_cycle, nullptr);
  // The null left here lets a second shutdown return early and makes the next async_request set
  // the client up again.
  curl_multi_cleanup(cs.curlm.exchange(nullptr));
  curl_share_cleanup(cs.curlsh);
  cs.curlsh = nullptr;
  for (std::atomic<WinCritSec *> *slot : {&cs.mutex, &cs.queueMutex})
  {
    WinCritSec *cs_ = slot->load();
    // Taking the lock once waits for a current holder to leave before the lock is deleted.
    cs_->lock();
    slot->store(nullptr);
    cs_->unlock();
    delete cs_;
  }
}

// Both locks are held together, in the usual order, so a request moving from the queue to the
// active list is counted exactly once. Without a client both counts are 0.
void get_request_counts(uint32_t &queued, uint32_t &active)
{
  ClientState &cs = client_state();
  queued = active = 0;
  if (WinCritSec *m = cs.mutex.load())
  {
    WinAutoLock g(*m);
    active = uint32_t(cs.activeRequests.size());
    WinAutoLock q(*cs.queueMutex.load());
    queued = uint32_t(cs.requestsQueue.size());
  }
}

void RequestState::sendResult()
{
  G_ASSERT_TEXT(callback, "callback");
  if (!callback)
    return;
  // The order of the tests matters: write_callback stops an aborted transfer by making curl fail,
  // and that must be reported as ABORTED, not FAILED.
  const RequestStatus status = aborted      ? RequestStatus::ABORTED
                               : shutdown   ? RequestStatus::SHUTDOWN
                               : curlResult ? RequestStatus::FAILED
                                            : RequestStatus::SUCCESS;
  if (client_state().verboseDebug)
    logmessage(LOG_TAG_HTTP, "sendResult result: %d", int(status));
  IAsyncHTTPCallback *cb = callback;
  // Cleared before the call, so one request reports its result and releases the callback at most
  // once.
  callback = nullptr;
  if (sendResponseInMainThreadOnly && !is_main_thread())
  {
    // The request is destroyed as soon as deliver() returns from its loop, before the delayed
    // action may run. Body and address are therefore moved into the action, and headers are copied
    // as strings because the map holds only views; the action builds a new map over its own
    // copies.
    std::vector<std::pair<std::string, std::string>> headers;
    if (needResponseHeaders)
      for (const auto &h : responseHeaders)
        headers.emplace_back(std::string(h.first), std::string(h.second));
    add_delayed_action(make_delayed_action(
      [cb, status, code = httpCode, data = std::move(responseData), headers = std::move(headers),
        ip = std::move(primaryIp)]()
      {
        StringMapView map;
        for (const auto &h : headers)
          map.insert(h.first, h.second, false);
        cb->onConnectionInfo(ip.c_str());
        cb->onRequestDone(status, code, tmv::Span<const char>(data.data(), data.size()), map);
        cb->release();
      }));
    return;
  }
  cb->onConnectionInfo(primaryIp.c_str());
  cb->onRequestDone(status, httpCode, tmv::Span<const char>(responseData.data(), responseData.size()),
    responseHeaders);
  cb->release();
}
} // namespace httprequests
