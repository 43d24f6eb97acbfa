// One HTTP request that moves on to the next fallback host when it fails, reporting one outcome and one end
// for the whole series to the caller's callback.
#pragma once
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_formData.h>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_url.h>
#include <zovix2/zv_types.h>
#include <atomic>
#include <thread>

class ZvFallbackRequest : public IHttpCallback
{
public:
  // Empty entries are skipped; the extra host (the fallback address) is tried last. Host entries replace the
  // URL's host; the address (the extra host, or the one host of the second form) keeps the first URL and only
  // redirects its connection, so TLS still checks the URL host's name.
  ZvFallbackRequest(const zv::string_vector &hosts, const zv::string &extraHost, bool deleteSelf);
  ZvFallbackRequest(const zv::string &host, bool deleteSelf);
  virtual ~ZvFallbackRequest() = default;
  ZvFallbackRequest(const ZvFallbackRequest &) = delete;
  ZvFallbackRequest &operator=(const ZvFallbackRequest &) = delete;

  // Starting calls: the handle of the first request, or null (nothing sent) when callback is null. On null
  // the caller destroys the object; otherwise, with deleteSelf, the object is gone after the caller's
  // onHttpEnd, which may already have come when the call returns.
  void *get(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *getTimeout(const zv::string &url, const zv::string_map &params, unsigned connectTimeout, unsigned timeout,
    IHttpCallback *cb);
  void *post(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *post(const zv::string &url, const ZvFormData &form, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::bytes &body, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, IHttpCallback *cb);
  void *postTimeout(const zv::string &url, const zv::string_map &params, unsigned connectTimeout, unsigned timeout,
    IHttpCallback *cb);

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  void onHttpEnd(const zv::string &url) override;
  void onHttpProgress(const zv::string &url, int percent) override;

  virtual void *retryRequest();
  virtual void *sendRequest();
  virtual void stopFallback();

  // Ends the series: no further request is sent, the running one is cancelled and reports 42.
  bool stop();
  static bool wasStopped(int code) { return code == ZV_HTTP_ERROR_STOPPED || code == ZV_HTTP_ERROR_WRITE; }
  // libcurl's connect-to entry "host:port:address:port" for a URL: the port from the URL or its scheme, an
  // address "a:port" or "[v6]:port" gives its own port, a bare IPv6 address is put in brackets.
  static zv::string connectToEntry(const ZvUrl &url, const zv::string &address);

  IHttpCallback *callback = nullptr;
  zv::string_map params;
  ZvFormData form;
  zv::bytes body;
  zv::string_map headers;
  unsigned connectTimeout = 0;
  unsigned timeout = 0;
  // The answer limit of every request of the series in decoded bytes; 0 means none.
  uint64_t maxAnswerSize = 0;
  const bool deleteSelf;
  std::atomic<int32_t> pending{1};
  zv::string_vector hosts;
  size_t nextHost = 0;
  bool isPost = false;
  // The caller sets it inside its onHttpResponse to reject the answer.
  std::atomic<bool> fallbackOn{false};
  ZvUrl url;
  // The URL of the starting call, and the connect-to entry of the request being sent (empty but for the address).
  ZvUrl firstUrl;
  zv::string connectTo;
  bool lastIsAddress = false;

protected:
  // Sends one request of the series through the client and keeps its handle; null once stop() was called.
  void *issue(const zv::function<void *()> &send);
  bool stopRequested() const;
  void *currentRequest() const;

private:
  // Stores the call's own arguments (the other members keep their values) and sends the first request.
  void *start(const zv::string &url, bool post, IHttpCallback *cb, const zv::function<void()> &store);
  void finish(const zv::string &url);

  // The handle of the request sent last; sendSerial orders sends that overlap on two threads.
  ZvCriticalSection sendLock;
  void *request = nullptr;
  uint64_t sendSerial = 0;
  bool stopped = false;

  // The starting call may still be inside the object when the last end arrives: an end on another thread
  // waits for it, an end on the starting thread itself (a request that failed before its thread started) is
  // left to the starting call.
  std::atomic<bool> startDone{true};
  std::atomic<std::thread::id> startThread{};
  bool endDeferred = false;
  zv::string deferredUrl;
};
