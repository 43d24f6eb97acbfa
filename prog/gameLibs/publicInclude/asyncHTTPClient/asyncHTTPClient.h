// The asynchronous HTTP(S) client of the scripts: requests are queued from any thread, advance on libcurl's
// multi interface only while somebody calls poll, and end with exactly one result call on their callback.
#pragma once
#include <functional>
#include <generic/tmv_span.h>
#include <stdint.h>
#include <string_view>
#include <utility>
#include <vector>

namespace httprequests
{
struct InitAsyncParams
{
  const char *defaultUserAgent = nullptr; // replaces "tamro2" when set
  const char *caBundleFile = nullptr;     // the CA bundle that verifies peers; the system's store when empty
  bool verboseDebug = false;              // forced on by the command-line switch "verbose-http-requests"
  bool usePollThread = false;             // a thread drives curl; otherwise poll is an idle-cycle action
};

enum HttpRequestType : int32_t
{
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_PUT = 2,
  HTTP_HEAD = 3,
  HTTP_DELETE = 4,
};

enum class RequestStatus : int32_t
{
  SUCCESS = 0,  // the transfer completed, whatever the HTTP code
  FAILED = 1,   // curl ended the transfer with an error
  ABORTED = 2,  // abort_request or abort_all_requests(ABORT)
  SHUTDOWN = 3, // abort_all_requests(SHUTDOWN)
};

enum class AbortMode : int32_t
{
  ABORT = 0,
  SHUTDOWN = 1,
};

// Response headers sorted by name (byte-wise, case-sensitive), one value per name. The views are valid only
// during the callback that receives the map.
class StringMapView
{
public:
  using value_type = std::pair<std::string_view, std::string_view>;
  using const_iterator = std::vector<value_type>::const_iterator;

  // Inserts in name order; an existing name keeps its value unless replace is set.
  void insert(std::string_view name, std::string_view value, bool replace);
  const_iterator find(std::string_view name) const;
  const_iterator begin() const { return items.begin(); }
  const_iterator end() const { return items.end(); }
  uint32_t size() const { return uint32_t(items.size()); }
  bool empty() const { return items.empty(); }
  void clear() { items.clear(); }

private:
  std::vector<value_type> items;
};

class IAsyncHTTPCallback
{
public:
  virtual ~IAsyncHTTPCallback() {}
  // The one result of the request.
  virtual void onRequestDone(RequestStatus status, int http_code, tmv::Span<const char> response,
    const StringMapView &headers) = 0;
  // The address of the last connection ("" when there was none), just before onRequestDone.
  virtual void onConnectionInfo(const char * /*primary_ip*/) {}
  virtual void onHttpProgress(uint64_t /*total*/, uint64_t /*received*/) {}
  // A complete header block that is neither interim (1xx) nor a redirect; only with needResponseHeaders.
  virtual void onHttpHeadersResponse(const StringMapView & /*headers*/) {}
  // Sees every body chunk first; true: the bytes were consumed and are not stored.
  virtual bool onResponseData(tmv::Span<const char> /*bytes*/) { return false; }
  // Right after onRequestDone; the client never touches the callback again.
  virtual void release() = 0;
};

// Asked at every redirect with the target URL; false ends the request FAILED.
using RedirectCheck = std::function<bool(const char *url)>;

struct AsyncRequestParams
{
  const char *url = nullptr;
  IAsyncHTTPCallback *callback = nullptr;
  HttpRequestType reqType = HTTP_POST;
  bool verifyCert = true;
  bool verifyHost = true;
  bool allowCompression = true; // false: no encoding is asked for and none is decoded (the bytes as sent)
  bool needResponseHeaders = true;
  const char *certFile = nullptr; // PEM client certificate, used only together with keyFile
  const char *keyFile = nullptr;
  const char *userAgent = nullptr;
  std::vector<std::pair<const char *, const char *>> headers;
  tmv::Span<const char> postData; // sent for POST and PUT only
  uint64_t maxResponseSize = 0;   // 0: no limit
  // Set: maxResponseSize counts the bytes onResponseData consumes too, so that a callback that keeps the body
  // itself is held to the same limit, checked before the bytes reach it.
  bool limitConsumedBytes = false;
  int32_t reqTimeoutMs = 0;       // 0 or less: none
  int32_t connectTimeoutMs = 0;   // 0 or less: 12 seconds
  int32_t lowSpeedTime = 0;
  int32_t lowSpeedLimit = 0;
  const char *range = nullptr; // "first-last" without the unit
  bool sendResponseInMainThreadOnly = true;
  RedirectCheck redirectCheck; // empty: every http(s) redirect target is followed
};

// The request handle: counts from 1; 0 means the request was refused (its callback stays the caller's).
using RequestHandle = int64_t;

void init_async(const InitAsyncParams &params);
RequestHandle async_request(const AsyncRequestParams &params);
void poll();
// Called from one of the request's own callbacks, the transfer stops before its next body chunk.
void abort_request(RequestHandle handle);
void abort_all_requests(AbortMode mode);
void shutdown_async();
// Requests waiting in the queue and requests in the transfer engine (for diagnostics).
void get_request_counts(uint32_t &queued, uint32_t &active);

// Whether a header name is an HTTP token and a value (or user agent) holds no CR, LF or NUL.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

template <typename F>
class HttpCallbackFn final : public IAsyncHTTPCallback
{
public:
  explicit HttpCallbackFn(F &&f) : fn(std::move(f)) {}
  void onRequestDone(RequestStatus status, int http_code, tmv::Span<const char> response,
    const StringMapView &headers) override
  {
    fn(status, http_code, response, headers);
  }
  void release() override { delete this; }

private:
  F fn;
};

template <typename F>
IAsyncHTTPCallback *make_http_callback(F &&f)
{
  return new HttpCallbackFn<std::decay_t<F>>(std::decay_t<F>(std::forward<F>(f)));
}
} // namespace httprequests
