// The launcher's fetches of small things, each within its size and the fetch time limit.
#include "fetchLimits.h"
#include <zovix2/zv_http.h>

uint32_t launcher_fetch_timeout_sec = FETCH_TIMEOUT_DEFAULT_SEC;

void *launcher_fetch_get(const char *url, uint64_t maxSize, IHttpCallback *cb)
{
  ZvHttp *http = ZvHttp::self();
  void *h = http->createGet(url, cb);
  http->setAnswerLimit(h, maxSize);
  if (launcher_fetch_timeout_sec)
    http->setTotalTimeout(h, launcher_fetch_timeout_sec);
  return http->send(h) ? h : nullptr;
}
