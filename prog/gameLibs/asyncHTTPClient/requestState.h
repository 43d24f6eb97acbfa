// One request of the client from its acceptance to its delivery, and the process-wide client state.
#pragma once
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <atomic>
#include <curl/curl.h>
#include <list>
#include <memory>
#include <osApiWrappers/tmv_critsec.h>
#include <string>
#include <vector>

namespace httprequests
{
constexpr int LOG_TAG_HTTP = int(unsigned('H') | (unsigned('T') << 8) | (unsigned('T') << 16) | (unsigned('P') << 24));

struct RequestState
{
  // Null when the parameters are refused (the reason is logged).
  static std::unique_ptr<RequestState> make(const AsyncRequestParams &params, RequestHandle id);
  ~RequestState();

  // Delivers the result (outside `mutex`).
  void sendResult();
  // The end of a header block; false refuses the transfer (a redirect target the caller does not allow).
  bool finishResponseHeader();

  RequestHandle id = 0;
  CURL *curl = nullptr;
  IAsyncHTTPCallback *callback = nullptr;
  uint64_t maxResponseSize = 0;
  bool limitConsumedBytes = false;
  uint64_t consumedBytes = 0; // body bytes onResponseData took
  curl_slist *curlHeaders = nullptr;
  std::string url;
  std::string shownUrl; // the URL as the log shows it: no user-info, no query
  std::string userAgent;
  std::vector<char> requestData;
  uint64_t putDataOffset = 0;
  bool needResponseHeaders = true;
  bool sendResponseInMainThreadOnly = true;
  bool aborted = false;
  bool shutdown = false;
  int httpCode = 0;
  int curlResult = 0;
  std::string primaryIp;
  std::vector<char> responseData;
  // Lines of the header block being received, and the parsed pairs of the last reported block, which the
  // views of responseHeaders point into.
  std::vector<std::string> responseHeaderLines;
  std::vector<std::pair<std::string, std::string>> headerStore;
  StringMapView responseHeaders;
  RedirectCheck redirectCheck;

private:
  RequestState() = default;
  bool setUp(const AsyncRequestParams &params);
};

using RequestList = std::list<std::unique_ptr<RequestState>>;

class CurlPollThread;

struct ClientState
{
  std::string defaultUserAgent = "tamro2";
  std::string caBundleFile;
  std::atomic<bool> verboseDebug{false}; // read by the poll thread too
  RequestList requestsQueue; // under queueMutex
  RequestList activeRequests; // under mutex
  std::atomic<WinCritSec *> queueMutex{nullptr};
  std::atomic<WinCritSec *> mutex{nullptr};
  std::atomic<CURLM *> curlm{nullptr};
  CURLSH *curlsh = nullptr;
  std::unique_ptr<CurlPollThread> pollThread;
  std::atomic<int64_t> nextId{1};
};

// Made on first use and never destroyed: the exit clean-up and late callers may still reach it.
ClientState &client_state();

// The engine's process-wide pseudo-random sequence, one step.
unsigned client_random();
} // namespace httprequests
