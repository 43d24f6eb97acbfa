#include "zvpmasterFailbackCb.h"
#include <zovix2/zv_httpFallback.h>

ZvpmasterFailbackCb::ZvpmasterFailbackCb(const std::string &u, const zv::string_map &p, const std::vector<std::string> &hosts,
  const std::string &ip, ZvEvent *stop) :
  url(u), params(p), fallbackHosts(hosts), fallbackIp(ip), stopEvent(stop)
{
}

ZvpmasterFailbackCb::~ZvpmasterFailbackCb() = default;

void *ZvpmasterFailbackCb::send()
{
  series = new ZvFallbackRequest(fallbackHosts, fallbackIp, true);
  series->maxAnswerSize = maxAnswerSize;
  // The series may end, and this object go, inside the call.
  return timeoutSec ? series->getTimeout(url, params, 0, timeoutSec, this) : series->get(url, params, this);
}

bool ZvpmasterFailbackCb::onHttpStart(const zv::string &) { return !stopEvent || !stopEvent->check(); }

void ZvpmasterFailbackCb::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  if (verifyAnswer(body))
    onAnswer(body);
  else
    series->fallbackOn = true; // the series moves on to its next host, or reports 52 when none is left
}

void ZvpmasterFailbackCb::onHttpError(const zv::string &u, int code)
{
  onFailbackHttpError(u, code == ZV_HTTP_ERROR_REJECTED ? ZV_HTTP_ERROR_BAD_ANSWER : code);
}

void ZvpmasterFailbackCb::onHttpEnd(const zv::string &) { delete this; }
