// A request turned into a curl transfer: its options, and the callbacks curl calls while it runs.
#include "requestState.h"
#include <debug/tmv_log.h>
#include <string.h>
#include <strings.h>
#include <zovix2/zv_logHide.h>

namespace httprequests
{
namespace
{
bool verbose() { return client_state().verboseDebug; }

std::string hidden_header(const std::string &line) { return zv::http_hide_header_value(line); }

// A request line ("GET /path?query HTTP/1.1") with the query of its target hidden; other lines as they are.
std::string hidden_request_line(const std::string &line)
{
  // For "GET /a?k=1 HTTP/1.1" the spaces are at 3 and 10, and the target between them is hidden
  // while the rest is kept. A status line or ordinary header has no "HTTP/" after its second space
  // and passes unchanged.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0)
    return line;
  return line.substr(0, sp1 + 1) + zv::http_hidden_url(line.substr(sp1 + 1, sp2 - sp1 - 1)) + line.substr(sp2);
}

// A limit of 0 means none, and reaching the limit exactly is allowed: with 100, a total of 100
// passes and 101 is refused.
bool over_limit(const RequestState &rs, uint64_t total)
{
  if (rs.maxResponseSize == 0 || total <= rs.maxResponseSize)
    return false;
  logmessage(LOG_TAG_HTTP, "warning: response from '%s' exceeded maximum limit of %d bytes. Request aborted",
    rs.shownUrl.c_str(), int64_t(rs.maxResponseSize));
  return true;
}

// Sees the body after curl's decoding: every limit counts decoded bytes, and a refusal (returning 0) ends the
// transfer at once, before curl decodes the rest of what it has read.
size_t write_callback(char *bytes, size_t size, size_t count, void *user)
{
  RequestState *rs = static_cast<RequestState *>(user);
  const uint64_t n = uint64_t(size) * count;
  // An abort asked for inside this poll stops the transfer here instead of at the end of the poll.
  if (rs->aborted)
    return 0;
  // Here bytes already consumed by the callback count together with stored ones: with a limit of
  // 100, 60 consumed and 30 stored, a chunk of 20 makes 110 and is refused. Without the flag only
  // stored bytes are limited, further down.
  if (rs->limitConsumedBytes && over_limit(*rs, rs->consumedBytes + rs->responseData.size() + n))
    return 0;
  // The callback sees each chunk first. If it returns true the chunk is its own and is not stored;
  // otherwise the bytes are kept for onRequestDone.
  if (rs->callback && rs->callback->onResponseData(tmv::Span<const char>(bytes, size_t(n))))
  {
    rs->consumedBytes += n;
    // The callback may have aborted this very request, which only sets the flag, so it is read
    // again.
    return rs->aborted ? 0 : size_t(n);
  }
  const uint64_t total = uint64_t(rs->responseData.size()) + n;
  if (over_limit(*rs, total))
    return 0;
  // The stored count is reported in 32 bits: a body past it ends the request instead of wrapping.
  if (total > UINT32_MAX)
  {
    logmessage(LOG_TAG_HTTP, "warning: response from '%s' exceeded 4 GiB of stored bytes. Request aborted",
      rs->shownUrl.c_str());
    return 0;
  }
  rs->responseData.insert(rs->responseData.end(), bytes, bytes + n);
  return size_t(n);
}

// Hands out the body piece by piece: 10 bytes through a 4-byte buffer go as 4, 4 and 2. Once
// nothing is left it returns 0, which curl takes as the end of the data.
size_t put_read_callback(char *buffer, size_t size, size_t count, void *user)
{
  RequestState *rs = static_cast<RequestState *>(user);
  const uint64_t left = rs->requestData.size() - rs->putDataOffset;
  const uint64_t n = std::min<uint64_t>(uint64_t(size) * count, left);
  memcpy(buffer, rs->requestData.data() + rs->putDataOffset, size_t(n));
  rs->putDataOffset += n;
  return size_t(n);
}

// Reports download progress only, and not before a size or a first byte is known; dltotal is 0
// while the size is unknown. It returns 0 so that curl goes on: aborts are handled by
// write_callback and by the end of the poll pass.
int progress_callback(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
  RequestState *rs = static_cast<RequestState *>(user);
  if ((dlnow > 0 || dltotal > 0) && rs->callback)
    rs->callback->onHttpProgress(uint64_t(dltotal), uint64_t(dlnow));
  return 0;
}

// Curl passes one header line per call, and the empty line closes the block of one response. With
// redirects this happens once per response. Returning anything but the given size makes curl fail
// the transfer, which is how a refused redirect stops.
size_t header_callback(char *line, size_t size, size_t count, void *user)
{
  RequestState *rs = static_cast<RequestState *>(user);
  const size_t n = size * count;
  if (n == 2 && line[0] == '\r' && line[1] == '\n')
    return rs->finishResponseHeader() ? n : 0;
  std::string text(line, n);
  if (verbose())
    logmessage(LOG_TAG_HTTP, "add response header:%s", hidden_header(text).c_str());
  // With verbosity alone the lines are logged but not collected.
  if (rs->needResponseHeaders || rs->redirectCheck)
    rs->responseHeaderLines.push_back(std::move(text));
  return n;
}

// Indexed by curl_infotype, so the order must follow curl's enum, from 0 for text to 7 for the end
// marker.
const char *const debug_type_names[] = {"CURLINFO_TEXT", "CURLINFO_HEADER_IN", "CURLINFO_HEADER_OUT",
  "CURLINFO_DATA_IN", "CURLINFO_DATA_OUT", "CURLINFO_SSL_DATA_IN", "CURLINFO_SSL_DATA_OUT", "CURLINFO_END"};

// Text and header lines with credentials and URL secrets hidden; payload bytes never.
int curl_debug(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  const unsigned t = unsigned(type);
  const char *name = t < 8 ? debug_type_names[t] : "";
  // Incoming payload events are frequent, so about one in twenty is logged, and then only by its
  // type name.
  if (type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN)
    if (client_random() % 20 != 0)
      return 0;
  std::string text;
  if (t <= 2 && size >= 2)
  {
    // A sent header block arrives whole: each of its lines is hidden on its own.
    std::string raw(data, size - 1);
    size_t pos = 0;
    while (pos <= raw.size())
    {
      size_t end = raw.find('\n', pos);
      if (end == std::string::npos)
        end = raw.size();
      std::string one = raw.substr(pos, end - pos);
      // The test on pos keeps the break after an empty first line, when text is still empty.
      if (!text.empty() || pos > 0)
        text += '\n';
      // Curl's own text is not a header, so only the URLs in it are hidden. Header lines also lose
      // the query of a request line and sensitive header values.
      text += zv::http_hidden_urls_in(t == 0 ? one : hidden_header(hidden_request_line(one)));
      pos = end + 1;
    }
  }
  logmessage(LOG_TAG_HTTP, "[http] %s %s", name, text.c_str());
  return 0;
}

// The Location target of a redirect block, resolved against the URL that answered it.
std::string redirect_target(CURL *curl, const std::vector<std::string> &lines)
{
  std::string location;
  // The loop does not stop at a match, so the last Location line with text after the colon
  // decides. The name has 9 characters with its colon and is compared without case.
  for (const std::string &l : lines)
    if (l.size() > 9 && strncasecmp(l.c_str(), "location:", 9) == 0)
    {
      location = l.substr(9);
      while (!location.empty() && (location.front() == ' ' || location.front() == '\t'))
        location.erase(0, 1);
      while (!location.empty() && (location.back() == '\r' || location.back() == '\n' || location.back() == ' '))
        location.pop_back();
    }
  if (location.empty())
    return location;
  char *current = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
  std::string out;
  if (CURLU *u = curl_url())
  {
    char *full = nullptr;
    // Setting the current URL first makes curl resolve a relative Location such as "/b" against
    // it. Schemes unknown to curl are still parsed, so the redirect check gets to see such a
    // target as well.
    if ((!current || curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK) &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
      out = full;
    curl_free(full);
    curl_url_cleanup(u);
  }
  // If the target cannot be resolved the raw Location is returned, so that the check is still
  // asked.
  return out.empty() ? location : out;
}
} // namespace

// If setUp refuses, the half-built request is destroyed here; its destructor accepts a missing
// curl handle.
std::unique_ptr<RequestState> RequestState::make(const AsyncRequestParams &params, RequestHandle id)
{
  std::unique_ptr<RequestState> rs(new RequestState);
  rs->id = id;
  if (!rs->setUp(params))
    return nullptr;
  return rs;
}

// Copies what must outlive the call and configures the curl handle. The object's address is given
// to curl for its callbacks, so a request must stay at one place in memory until it is destroyed.
// Texts are checked before a handle is created.
bool RequestState::setUp(const AsyncRequestParams &params)
{
  ClientState &cs = client_state();
  url = params.url ? params.url : "";
  shownUrl = zv::http_hidden_url(url);
  userAgent = params.userAgent ? params.userAgent : cs.defaultUserAgent;
  // Header lines are built from the texts as they are: a line break inside one would add lines of its own.
  if (!is_valid_header_value(userAgent))
  {
    logmessage(LOG_TAG_HTTP, "request to '%s' refused: the user agent holds a line break or NUL", shownUrl.c_str());
    return false;
  }
  for (const auto &h : params.headers)
    if (!h.first || !is_valid_header_name(h.first) || !h.second || !is_valid_header_value(h.second))
    {
      // The header's name is logged only if it is valid, and its value not at all.
      logmessage(LOG_TAG_HTTP, "request to '%s' refused: invalid header '%s'", shownUrl.c_str(),
        h.first && is_valid_header_name(h.first) ? h.first : "<invalid name>");
      return false;
    }

  curl = curl_easy_init();
  if (!curl)
  {
    logmessage(LOG_TAG_HTTP, "request to '%s' refused: no curl handle", shownUrl.c_str());
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_callback);
  redirectCheck = params.redirectCheck;
  needResponseHeaders = params.needResponseHeaders;
  // Without a user for the headers the callback stays unset, and finishResponseHeader is never
  // reached.
  if (needResponseHeaders || cs.verboseDebug || redirectCheck)
  {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress_callback);
  // Curl calls the progress function only when this is set to 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Transfers may run on the poll thread, and curl must not use signals for its timeouts in a
  // program with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, cs.curlsh);
  // A default of 12 seconds, replaced below when connectTimeoutMs is positive, because the later
  // setting wins.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 12L);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Only web schemes, and no step down from https to http on a redirect; redirect loops end.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
    strncasecmp(url.c_str(), "https:", 6) == 0 ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // on_transfer_done gets from the finished easy handle back to its request through this pointer.
  curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, cs.verboseDebug ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &curl_debug);
  if (params.range)
    curl_easy_setopt(curl, CURLOPT_RANGE, params.range);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, params.verifyCert ? 1L : 0L);
  if (params.verifyCert && !cs.caBundleFile.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, cs.caBundleFile.c_str());
  // The value 2 makes curl match the certificate's name with the host; 0 turns that off.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, params.verifyHost ? 2L : 0L);

  callback = params.callback;
  maxResponseSize = params.maxResponseSize;
  limitConsumedBytes = params.limitConsumedBytes;
  sendResponseInMainThreadOnly = params.sendResponseInMainThreadOnly;
  if (cs.verboseDebug)
  {
    logmessage(LOG_TAG_HTTP, "RequestState constructor url:%s, Http request:%d, userAgent:%s", shownUrl.c_str(),
      int(params.reqType), params.userAgent ? params.userAgent : "");
    logmessage(LOG_TAG_HTTP, "RequestState constructor verifyCert:%d, verifyHost:%d reqTimeoutMs:%d",
      int(params.verifyCert), int(params.verifyHost), params.reqTimeoutMs);
  }
  // Curl needs both numbers: it gives up when the speed stays below the limit, in bytes per
  // second, for that many seconds.
  if (params.lowSpeedTime > 0 && params.lowSpeedLimit > 0)
  {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(params.lowSpeedTime));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(params.lowSpeedLimit));
  }
  if (params.reqTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(params.reqTimeoutMs));
  if (params.connectTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(params.connectTimeoutMs));
  if (params.allowCompression)
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  else
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A client certificate is used only when its key is given too; one alone is ignored.
  if (params.certFile && params.keyFile)
  {
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLCERT, params.certFile);
    curl_easy_setopt(curl, CURLOPT_SSLKEY, params.keyFile);
  }
  for (const auto &h : params.headers)
  {
    const std::string line = std::string(h.first) + ": " + h.second;
    // Curl copies the line, so the local string may go. The list itself is not copied by the
    // handle and must live until the destructor frees it.
    curlHeaders = curl_slist_append(curlHeaders, line.c_str());
    if (cs.verboseDebug)
      logmessage(LOG_TAG_HTTP, "append header:%s", hidden_header(line).c_str());
  }
  requestData.assign(params.postData.begin(), params.postData.end());
  // Bodies are logged by size only: they may carry passwords.
  switch (params.reqType)
  {
    case HTTP_POST:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (!requestData.empty())
      {
        // Curl keeps this pointer without copying the bytes, so requestData must not change or
        // move until the transfer ends. The size is given separately, which lets the body contain
        // NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestData.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(requestData.size()));
        const std::string line = "Content-Length: " + std::to_string(requestData.size());
        curlHeaders = curl_slist_append(curlHeaders, line.c_str());
      }
      else
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      if (cs.verboseDebug)
        logmessage(LOG_TAG_HTTP, "HTTP Request POST. Request data: %d bytes", int64_t(requestData.size()));
      break;
    case HTTP_PUT:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &put_read_callback);
      curl_easy_setopt(curl, CURLOPT_READDATA, this);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(requestData.size()));
      if (cs.verboseDebug)
        logmessage(LOG_TAG_HTTP, "HTTP Request PUT. Request data: %d bytes", int64_t(requestData.size()));
      break;
    case HTTP_HEAD:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      if (cs.verboseDebug)
        logmessage(LOG_TAG_HTTP, "HTTP Request HEAD");
      break;
    case HTTP_DELETE:
      // Only the method name is replaced, and postData is not sent. Types without a case of their
      // own are left as curl's default GET.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (cs.verboseDebug)
        logmessage(LOG_TAG_HTTP, "HTTP Request DELETE");
      break;
    default: break;
  }
  // Set after the switch, because a POST with a body adds its Content-Length line to the same
  // list.
  if (curlHeaders)
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, curlHeaders);
  logmessage(LOG_TAG_HTTP, "%s %p", "RequestState", (const void *)this);
  return true;
}

// The handle must already be out of the multi handle, or never have been added to it. The curl
// pointer is null when setUp refused before creating one.
RequestState::~RequestState()
{
  if (curl)
  {
    // Cleanup may still call back into the program, so the header and progress callbacks are
    // switched off first, while this object is being destroyed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_cleanup(curl);
    logmessage(LOG_TAG_HTTP, "%s %p", "~RequestState", (const void *)this);
  }
  // Freed after the easy handle, which refers to the list until its cleanup. A null list is
  // accepted.
  curl_slist_free_all(curlHeaders);
}

// Handles the end of one response's header block. False makes header_callback fail the transfer,
// which then reports FAILED.
bool RequestState::finishResponseHeader()
{
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // Moving the lines out and clearing the member lets the next response of a redirect chain start
  // with an empty block.
  std::vector<std::string> lines = std::move(responseHeaderLines);
  responseHeaderLines.clear();
  if (code >= 300 && code <= 399)
  {
    if (!redirectCheck)
      return true;
    const std::string target = redirect_target(curl, lines);
    // A 3xx answer without a Location, such as a 304, has nothing to check and goes on. No 3xx
    // block is passed to onHttpHeadersResponse.
    if (target.empty() || redirectCheck(target.c_str()))
      return true;
    logmessage(LOG_TAG_HTTP, "request to '%s': redirect to '%s' refused", shownUrl.c_str(),
      zv::http_hidden_url(target).c_str());
    return false;
  }
  // Interim answers (100 Continue, 103 Early Hints) are dropped like redirects.
  if (code >= 100 && code <= 199)
    return true;
  // The lines may have been collected only for the redirect check.
  if (!needResponseHeaders)
    return true;
  // Each reported block starts a fresh map.
  headerStore.clear();
  responseHeaders.clear();
  for (const std::string &line : lines)
  {
    if (verbose())
      logmessage(LOG_TAG_HTTP, "finishResponseHeader header: %s", hidden_header(line).c_str());
    // The status line, such as "HTTP/1.1 200 OK", has no colon and is skipped here.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ')
      valueStart++;
    // For "ETag: ab" with its line end the colon is at 4, the value starts at 6 and ends at 8,
    // giving "ab". A header with an empty value has start and end equal and is left out.
    size_t valueEnd = line.find("\r\n", valueStart);
    if (valueEnd == std::string::npos)
      valueEnd = line.size();
    if (valueEnd <= valueStart)
      continue;
    headerStore.emplace_back(line.substr(0, colon), line.substr(valueStart, valueEnd - valueStart));
  }
  // The views are made once the store no longer grows; a later line of the same name wins.
  for (const auto &p : headerStore)
    responseHeaders.insert(p.first, p.second, true);
  if (callback)
    callback->onHttpHeadersResponse(responseHeaders);
  return true;
}
} // namespace httprequests
