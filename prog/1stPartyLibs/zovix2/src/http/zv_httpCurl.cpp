// The transfer of one request over a libcurl easy handle.
#include "http/zv_httpCurl.h"
#include "http/zv_httpLog.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_system.h>
#include <zovix2/zv_url.h>
#include <string.h>
#include <strings.h>
#include <algorithm>
#include <type_traits>

// libcurl takes onProgress() through a variadic call, so the compiler would not notice a differing
// signature.
static_assert(std::is_same_v<curl_off_t, int64_t>, "progress amounts are passed on as int64_t");

using Req = ZvHttp::HttpReq;

namespace
{
const char *method_name(Req::Method m) { return m == Req::POST ? "POST" : m == Req::GET ? "GET" : "HEAD"; }

// A header line must stay one line: CR, LF or NUL would let a value add lines of its own.
bool is_one_line(const zv::string &s) { return s.find_first_of(zv::string("\r\n\0", 3)) == zv::string::npos; }

// Owns the easy handle and its two lists, so each early return of sendRequest() frees them.
// libcurl keeps just the pointers to the lists, which is why they have to live until the transfer
// is over.
struct EasyHandle
{
  CURL *h = curl_easy_init();
  curl_slist *list = nullptr;
  curl_slist *connectTo = nullptr;
  ~EasyHandle()
  {
    if (list)
      curl_slist_free_all(list);
    if (connectTo)
      curl_slist_free_all(connectTo);
    if (h)
      curl_easy_cleanup(h);
  }
};

zv::string_map parse_headers(const zv::bytes &raw)
{
  zv::string_map out;
  for (const zv::string &line : ZvStr::explode(zv::string(raw.begin(), raw.end()), zv::string("\r\n")))
  {
    if (line.empty())
      continue;
    const size_t colon = line.find(':');
    if (colon == zv::string::npos)
      out[ZvStr::trim(line)] = zv::string();
    else
      out[ZvStr::trim(line.substr(0, colon))] = ZvStr::trim(line.substr(colon + 1));
  }
  return out;
}

void log_lines(const char *bytes, size_t size, bool headers)
{
  zv::string_view rest(bytes, size);
  while (!rest.empty())
  {
    // Without a further newline eol is npos: substr() then takes all that is left, and the loop
    // ends.
    size_t eol = rest.find('\n');
    zv::string_view line = rest.substr(0, eol);
    rest = eol == zv::string_view::npos ? zv::string_view() : rest.substr(eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    if (line.empty())
      continue;
    // Header values pass through the hiding function before they reach the log; libcurl's own text
    // lines do not.
    const zv::string shown = headers ? zv::http_hide_header_value(line) : zv::string(line);
    ZvDebug::outTab(shown.data(), unsigned(shown.size()));
  }
}
} // namespace

int zvHttpCurlDebug(CURL *, curl_infotype kind, char *bytes, size_t size, void *)
{
  // Body data and TLS records are left out of the log.
  if (kind == CURLINFO_TEXT)
    log_lines(bytes, size, false);
  else if (kind == CURLINFO_HEADER_IN || kind == CURLINFO_HEADER_OUT)
    log_lines(bytes, size, true);
  return 0;
}

namespace
{
// Both receive functions: a stopped request refuses the bytes, which makes libcurl end with its write error.
size_t receive(Req *r, zv::bytes Req::*into, const void *bytes, size_t n)
{
  // Claiming 0 bytes taken is what libcurl sees as a refusal. Otherwise each piece is appended, as
  // an answer arrives in many calls.
  if (!r)
    return 0;
  if (r->terminated())
  {
    ZvDebug::out("Download of %s terminated", r->url.c_str());
    return 0;
  }
  zv::bytes &out = r->*into;
  out.insert(out.end(), static_cast<const char *>(bytes), static_cast<const char *>(bytes) + n);
  return n;
}
} // namespace

size_t Req::onDataReceived(void *bytes, size_t size, size_t count, void *request)
{
  Req *r = static_cast<Req *>(request);
  // The check below compares with the room left: with a limit of 100 and 90 bytes held, a piece of
  // 20 exceeds 10 and is refused whole. The min() keeps the unsigned subtraction from wrapping
  // below 0.
  const size_t n = size * count;
  // libcurl hands over the decoded body, so the limit counts what a compressed answer expands to; a short
  // count ends the transfer at once with its write error.
  if (r && r->maxAnswerSize && n > r->maxAnswerSize - std::min<uint64_t>(r->answer.size(), r->maxAnswerSize))
  {
    if (!r->answerTooLarge)
      ZvDebug::out("The answer of %s passed its limit of %llu bytes; the transfer is stopped", r->url.c_str(),
        (unsigned long long)r->maxAnswerSize);
    // Lets sendRequest() tell this stop from a real write error; it also keeps the message from
    // being logged twice.
    r->answerTooLarge = true;
    return 0;
  }
  return receive(r, &Req::answer, bytes, n);
}

// Headers are collected apart from the body and do not count towards the answer limit.
size_t Req::onHeaderReceived(void *bytes, size_t size, size_t count, void *request)
{
  return receive(static_cast<Req *>(request), &Req::answerHeaders, bytes, size * count);
}

int Req::onProgress(void *request, int64_t downloadTotal, int64_t downloadNow, int64_t, int64_t)
{
  Req *r = static_cast<Req *>(request);
  if (!r)
    return 0;
  // Any result other than 0 makes libcurl abort the transfer.
  if (r->terminated())
  {
    ZvDebug::out("Download of %s terminated", r->url.c_str());
    return 1;
  }
  if (r->callback)
  {
    // The total is 0 as long as the size is unknown, and 0 percent is shown then; 512 of 2048
    // bytes give 25.
    const double total = double(downloadTotal), now = double(downloadNow);
    r->callback->onHttpProgress(r->url, total >= 1.0 ? int(now / total * 100.0) : 0);
  }
  return 0;
}

// Only JSON is printed, with its secrets masked; of other types the log gets size and type, and of
// an empty answer nothing.
void Req::debugAnswer(const char *bytes, unsigned size, const char *contentType)
{
  ZvDebug::out("=======");
  if (zv::http_is_json_type(contentType))
  {
    const zv::string shown = zv::http_hide_json_secrets(bytes, size);
    ZvDebug::outTab(shown.data(), unsigned(shown.size()));
  }
  else if (size)
    ZvDebug::out("(%u bytes of %s)", size, contentType && *contentType ? contentType : "unknown type");
  ZvDebug::out("=======");
}

// Carries out the whole request on the current thread: set up the handle, build headers and body,
// transfer, then hand the outcome to the callback. A failing step reports its error and returns.
// The parameters, form and data are used up on the way, so a request can be sent only once.
void Req::sendRequest()
{
  if (terminated())
  {
    ZvDebug::out("Download of %s terminated", url.c_str());
    report(ZV_HTTP_ERROR_STOPPED);
    return;
  }
  ZvDebug::out("Sending %s request to %s", method_name(method), url.c_str());
  EasyHandle e;
  CURL *h = e.h;
  if (!h)
  {
    ZvDebug::out("Couldn't create CURL");
    report(ZV_HTTP_ERROR_NO_HANDLE);
    return;
  }

  // Asks for the live client instead of calling ZvHttp::self(), which would create a new one
  // during a shutdown. Without a client the plain agent name and libcurl's CA setting are used.
  ZvHttp *client = zv::http_live_client();
  const ZvUrl parsed(url);
  zv::string userAgent = "zovix2 lib";
  ZvPath caFile;
  bool verbose = false;
  if (client)
  {
    const zv::string suffix = client->getUserAgentSuffix();
    if (!suffix.empty())
      userAgent += " / " + suffix;
    caFile = client->caFileFor(parsed.host());
    verbose = client->verbose;
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which does not work with requests on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Req::onDataReceived);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Req::onHeaderReceived);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // Only web schemes, and a redirect never leaves https for plain http.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, strcasecmp(parsed.proto().c_str(), "https") == 0 ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // setopt is variadic and reads a long here, so the unsigned values need the casts.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(connectTimeoutSec));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, long(timeoutSec));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 64L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(lowSpeedTimeSec));
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The name in the certificate is matched against the host of the url, also when connectTo below
  // sends the connection elsewhere.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  if (!connectTo.empty())
  {
    e.connectTo = curl_slist_append(nullptr, connectTo.c_str());
    // An entry that cannot be applied ends the request, as it would otherwise reach the regular
    // host.
    if (!e.connectTo || curl_easy_setopt(h, CURLOPT_CONNECT_TO, e.connectTo) != CURLE_OK)
    {
      ZvDebug::out("Couldn't redirect the connection of %s", url.c_str());
      report(ZV_HTTP_ERROR_BAD_REQUEST);
      return;
    }
  }

  // Client material goes over from memory; a request that cannot hand it over fails rather than go without.
  auto setBlob = [&](CURLoption option, zv::bytes &bytes, const char *what) {
    if (bytes.empty())
      return true;
    // libcurl takes its own copy, so the blob may go out of scope here.
    curl_blob blob{bytes.data(), bytes.size(), CURL_BLOB_COPY};
    const CURLcode rc = curl_easy_setopt(h, option, &blob);
    if (rc == CURLE_OK)
      return true;
    ZvDebug::out("Couldn't set the client %s of %s, error %d (%s)", what, url.c_str(), int(rc), curl_easy_strerror(rc));
    report(int(rc));
    return false;
  };
  if (!setBlob(CURLOPT_SSLCERT_BLOB, sslCert, "certificate"))
    return;
  if (!sslKeyPassword.empty())
    curl_easy_setopt(h, CURLOPT_KEYPASSWD, sslKeyPassword.c_str());
  if (!setBlob(CURLOPT_SSLKEY_BLOB, sslKey, "key"))
    return;

  // Progress is watched also without a callback, so that a stop reaches a transfer that receives nothing.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Req::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

  // A set drops identical lines but keeps two with the same name and different values, so a
  // replaced Content-Type has to be removed from the headers explicitly.
  zv::string_set lines;
  lines.insert("X-Client-Id: " + ZvSystem::getSystemId());
  zv::bytes body;
  // A form comes before raw data, and raw data before parameters; just one of them becomes the
  // body.
  if (!formData.empty())
  {
    zv::string boundary;
    formData.encode(body, boundary);
    lines.insert("Content-Type: multipart/form-data; boundary=" + boundary);
    removeHeader("Content-Type");
  }
  else if (data.empty())
  {
    body = combineUri();
    if (method == POST)
    {
      lines.insert("Content-Type: application/x-www-form-urlencoded");
      removeHeader("Content-Type");
    }
  }
  else
  {
    body = data;
    if (!headerPresented("Content-Type"))
      lines.insert("Content-Type: application/octet-stream");
  }
  // Swapping with empty temporaries gives the memory back before the transfer, since body now
  // holds what is sent.
  zv::string_map().swap(params);
  ZvFormData().fields.swap(formData.fields);
  zv::bytes().swap(data);

  for (const auto &hdr : headers)
    lines.insert(hdr.first + ": " + hdr.second);
  // The finished lines are checked, so names, values and generated lines are covered before
  // libcurl gets the first one.
  for (const zv::string &line : lines)
    if (!is_one_line(line))
    {
      ZvDebug::out("A header of the request to %s holds a line break or NUL; the request is refused", url.c_str());
      report(ZV_HTTP_ERROR_BAD_REQUEST);
      return;
    }
  if (!is_one_line(userAgent))
  {
    ZvDebug::out("The user agent holds a line break or NUL; the request to %s is refused", url.c_str());
    report(ZV_HTTP_ERROR_BAD_REQUEST);
    return;
  }
  for (const zv::string &line : lines)
  {
    // On failure the append returns null and leaves the old list alone; assigning it straight to
    // e.list would lose that list.
    curl_slist *next = curl_slist_append(e.list, line.c_str());
    if (!next)
    {
      ZvDebug::out("Couldn't build the header list of %s", url.c_str());
      report(int(CURLE_OUT_OF_MEMORY));
      return;
    }
    e.list = next;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.list);

  zv::string fullUrl;
  if (method == POST)
  {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes. libcurl does not copy the body, so it has
    // to stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }
  else if (method == GET)
  {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (!body.empty())
    {
      fullUrl = url + "?" + zv::string(body.begin(), body.end());
      curl_easy_setopt(h, CURLOPT_URL, fullUrl.c_str());
    }
  }
  else
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

  if (verbose)
  {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &zvHttpCurlDebug);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  // Catches a stop that came during the setup, before a connection is opened.
  if (terminated())
  {
    ZvDebug::out("Download of %s terminated", url.c_str());
    report(ZV_HTTP_ERROR_STOPPED);
    return;
  }

  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(e.list);
  // Keeps the destructor from freeing the list a second time.
  e.list = nullptr;
  const char *ipText = nullptr;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ipText);
  // The address text belongs to the handle, so it is copied.
  const zv::string ip = ipText ? ipText : "";

  if (rc != CURLE_OK)
  {
    ZvDebug::out("Couldn't send request to %s (IP: %s). Error code %d (%s)", url.c_str(), ip.empty() ? "empty string" : ip.c_str(),
      int(rc), curl_easy_strerror(rc));
    // A stop and a passed limit both reach libcurl as refused bytes, so they are looked up before
    // its own code: an answer too large arrives as write error 23 and is reported as
    // ZV_HTTP_ERROR_TOO_LARGE.
    report(terminated() ? ZV_HTTP_ERROR_STOPPED : answerTooLarge ? ZV_HTTP_ERROR_TOO_LARGE : int(rc));
    return;
  }

  long status = 0;
  double seconds = 0;
  const char *contentType = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  ZvDebug::out("%s loaded from IP %s with HTTP status code %d (%g seconds, %zu bytes %s):", url.c_str(),
    ip.empty() ? "(empty string)" : ip.c_str(), int(status), seconds, answer.size(), contentType ? contentType : "");
  debugAnswer(answer.data(), unsigned(answer.size()), contentType);
  if (!callback)
    return;
  // Nothing but 200 counts as success; a 204 or 206 is reported as an error and its body does not
  // reach the callback.
  if (status != 200)
  {
    report(ZV_HTTP_ERROR_STATUS);
    return;
  }
  // The callback sees the headers first and can decline the body by returning false.
  if (callback->onHttpHeaders(url, parse_headers(answerHeaders)))
    callback->onHttpResponse(url, answer);
}
