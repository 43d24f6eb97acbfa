// The manifest-service fetch: the query for hash and location, the checked download, and the repeated queries
// with the failed locations in the ignore list.
#include <zovix2/zv_debug.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_zvpmaster.h>
#include <curl/curl.h>
#include <debug/tmv_fatal.h>
#include <ctype.h>
#include <stdio.h>
#include <strings.h>

std::atomic<uint32_t> ZvpmasterGetFile::defaultTimeoutSec{0};

ZvpmasterGetFile::ZvpmasterGetFile(int maxRetries) : ZvpmasterGetFile(maxRetries, zv::string()) {}

ZvpmasterGetFile::ZvpmasterGetFile(int maxRetries, const zv::string &host) :
  ZvFallbackRequest(host, true), maxRetries(maxRetries)
{
  G_ASSERT_TEXT(maxRetries > 0, "maxRetries > 0");
  maxAnswerSize = ANSWER_LIMIT;
}

ZvpmasterGetFile::ZvpmasterGetFile(int maxRetries, const zv::string_vector &list, const zv::string &extraHost) :
  ZvFallbackRequest(list, extraHost, true), maxRetries(maxRetries)
{
  G_ASSERT_TEXT(maxRetries > 0, "maxRetries > 0");
  maxAnswerSize = ANSWER_LIMIT;
}

bool ZvpmasterGetFile::timeLeft(unsigned &seconds)
{
  seconds = 0;
  if (!fetchTimeoutSec)
    return true;
  const auto now = std::chrono::steady_clock::now();
  if (!deadlineSet)
  {
    deadline = now + std::chrono::seconds(fetchTimeoutSec);
    deadlineSet = true;
  }
  if (now >= deadline)
  {
    ZvDebug::out("The fetch of %s used up its %u seconds", firstUrl.c_str(), unsigned(fetchTimeoutSec));
    return false;
  }
  // Rounded up: a request given the rest ends at the deadline, not a part of a second before it.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  seconds = unsigned((ms + 999) / 1000);
  return true;
}

bool ZvpmasterGetFile::validHash(const zv::string &hash)
{
  if (hash.size() != 32)
    return false;
  for (char c : hash)
    if (!isxdigit((unsigned char)c))
      return false;
  return true;
}

bool ZvpmasterGetFile::validUrl(const zv::string &u)
{
  const size_t scheme = u.compare(0, 7, "http://") == 0 ? 7 : u.compare(0, 8, "https://") == 0 ? 8 : 0;
  if (scheme == 0 || u.size() == scheme)
    return false;
  for (char c : u)
    if ((unsigned char)c <= ' ' || c == 0x7F)
      return false;
  return true;
}

zv::string ZvpmasterGetFile::md5Hex(const zv::bytes &data) { return ZvStr::md5String(data.data(), data.size()); }

void ZvpmasterGetFile::endWith(const zv::string &u, int code)
{
  callback->onHttpError(u, code);
  stopFallback();
}

bool ZvpmasterGetFile::onHttpStart(const zv::string &u)
{
  if (callback->onHttpStart(u))
    return true;
  // A refused request would leave the fetch without an outcome: it ends as stopped.
  endWith(u, ZV_HTTP_ERROR_STOPPED);
  return false;
}

void *ZvpmasterGetFile::sendRequest()
{
  fileTimeout = defaultTimeoutSec.load();
  // A query takes no longer than the fetch has left, nor than the caller's own limit; the first one starts
  // the count. What is left only shrinks, so the smaller of the two stays in timeout. Out of time, none is
  // sent: a repeated query ends the fetch with the time-out, a query to the next host with the failure of
  // the one before.
  unsigned left = 0;
  if (!timeLeft(left))
    return nullptr;
  if (left && (!timeout || left < timeout))
    timeout = left;
  return ZvFallbackRequest::sendRequest();
}

void ZvpmasterGetFile::stopFallback()
{
  fileStage = true;
  complete = true;
  ZvFallbackRequest::stopFallback();
}

void ZvpmasterGetFile::onFileUrlAnswer(const zv::string &u, const zv::bytes &answer)
{
  if (ZvStr::begins(answer, "NOITEM"))
  {
    endWith(u, ZV_HTTP_ERROR_NO_ITEM);
    return;
  }
  // Lines end at LF alone: a CR stays in its line and makes it unusable.
  const zv::string_vector lines = ZvStr::explode(zv::string(answer.begin(), answer.end()), '\n');
  if (lines.size() >= 2 && validHash(lines[0]) && validUrl(lines[1]))
  {
    fileHash = lines[0];
    fileUrl = lines[1];
    runFileGet();
    return;
  }
  ZvDebug::out("Unexpected answer from %s", u.c_str());
  if (!retryRequest())
    endWith(u, ZV_HTTP_ERROR_BAD_ANSWER);
}

void *ZvpmasterGetFile::runFileGet()
{
  fileStage = true;
  complete = false;
  pending.fetch_add(1);
  ZvHttp *http = ZvHttp::self();
  const zv::string target = fileUrl;
  unsigned left = 0;
  if (!timeLeft(left))
  {
    pending.fetch_sub(1);
    endWith(target, CURLE_OPERATION_TIMEDOUT);
    return nullptr;
  }
  const uint32_t total = left && (!fileTimeout || left < fileTimeout) ? left : fileTimeout;
  void *h = issue([&] {
    void *r = http->createGet(target, this);
    http->setTotalTimeout(r, total);
    http->setAnswerLimit(r, maxFileSize);
    http->send(r);
    return r;
  });
  if (!h)
  {
    pending.fetch_sub(1);
    endWith(target, ZV_HTTP_ERROR_STOPPED);
  }
  return h;
}

void *ZvpmasterGetFile::retryRequest()
{
  unsigned left = 0;
  if (!fileStage)
    // A fetch out of time asks no further host: the failure goes to the caller.
    return timeLeft(left) ? ZvFallbackRequest::retryRequest() : nullptr;
  if (stopRequested())
  {
    endWith(fileUrl, ZV_HTTP_ERROR_STOPPED);
    return nullptr;
  }
  if (!timeLeft(left))
  {
    endWith(fileUrl, CURLE_OPERATION_TIMEDOUT);
    return nullptr;
  }
  if (++retries > maxRetries)
  {
    endWith(fileUrl, ZV_HTTP_ERROR_NO_ATTEMPTS);
    return nullptr;
  }
  if (!fileUrl.empty())
    ignored.insert(fileUrl);
  unsigned i = 0;
  for (const zv::string &entry : ignored)
  {
    char key[32];
    snprintf(key, sizeof(key), "ignore[%u]", i++);
    params[key] = entry;
  }
  fileStage = false;
  complete = false;
  pending.fetch_add(1);
  void *h = sendRequest();
  if (!h)
  {
    // Only a stop or the fetch's end of time refuses the query.
    pending.fetch_sub(1);
    endWith(fileUrl, stopRequested() ? int(ZV_HTTP_ERROR_STOPPED) : int(CURLE_OPERATION_TIMEDOUT));
  }
  return h;
}

void ZvpmasterGetFile::onHttpResponse(const zv::string &u, const zv::bytes &answer)
{
  if (!fileStage)
  {
    onFileUrlAnswer(u, answer);
    return;
  }
  const zv::string got = md5Hex(answer);
  if (got.size() == fileHash.size() && strcasecmp(got.c_str(), fileHash.c_str()) == 0)
  {
    if (callback->onHttpHeaders(u, fileHeaders))
      callback->onHttpResponse(u, answer);
    stopFallback();
    return;
  }
  ZvDebug::out("%s hash %s doesn't match with %s", u.c_str(), got.c_str(), fileHash.c_str());
  retryRequest();
}

void ZvpmasterGetFile::onHttpError(const zv::string &u, int code)
{
  if (!fileStage)
  {
    ZvFallbackRequest::onHttpError(u, code);
    return;
  }
  // A file past its size limit would be as large from any location: no other attempt.
  if (wasStopped(code) || code == ZV_HTTP_ERROR_TOO_LARGE)
  {
    endWith(u, code);
    return;
  }
  ZvDebug::out("An error %d occurred (%s), retrying", code, curl_easy_strerror(CURLcode(code)));
  retryRequest();
}

void ZvpmasterGetFile::onHttpProgress(const zv::string &u, int percent)
{
  if (fileStage)
    callback->onHttpProgress(u, percent);
}

bool ZvpmasterGetFile::onHttpHeaders(const zv::string &, const zv::string_map &h)
{
  if (fileStage)
    fileHeaders = h;
  return true;
}
