/*
 * Carries one request's answer to a script and keeps the set of hosts that have the launcher's
 * certificate bundle. For a callback object, onHttpResponse turns the body into text and queues
 * the held script function, and onHttpEnd deletes the object, so nothing may touch it after that
 * call. The stop event is checked both at the start and before queuing, because the scripts may
 * stop in between.
 */
#include "httpCallCb.h"
#include <launcherCa.h>
#include <script/scriptHost.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <set>
#include <string.h>

namespace
{
// Hosts the bundle was registered for; main thread only.
std::set<zv::string> caHosts;
} // namespace

bool HttpCallCb::onHttpStart(const zv::string &) { return !script_stopped_evt.check(); }

void HttpCallCb::passText(const std::string &text)
{
  if (script_stopped_evt.check())
    return;
  // take() empties the holder, so a second answer to the same request would only reach the log.
  if (holder.get())
    (new ScriptCbOwnerString(holder.take(), text.c_str()))->queue();
  else
    logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
}

void HttpCallCb::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  passText(std::string(body.begin(), body.end()));
}

void HttpCallCb::onHttpEnd(const zv::string &) { delete this; }

void NewsDownloadCb::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  passText(news_body_text(body.data(), body.size()));
}

void HttpCallWaitableCb::onHttpEnd(const zv::string &url)
{
  // Set before the base call, which deletes this object and the event pointer with it. The event
  // itself belongs to the waiter.
  event->set();
  HttpCallCb::onHttpEnd(url);
}

bool HttpEasyCb::onHttpStart(const zv::string &) { return !script_stopped_evt.check(); }

void HttpEasyCb::onHttpEnd(const zv::string &) { delete this; }

void HttpEasyWaitableCb::onHttpEnd(const zv::string &url)
{
  event->set();
  HttpEasyCb::onHttpEnd(url);
}

std::string news_body_text(const char *data, size_t size)
{
  std::string whole(data, size);
  // Both tags together take 6 + 7 = 13 bytes, so a shorter page cannot hold them.
  if (size <= 12)
    return whole;
  static constexpr char OPEN[] = "<body>", CLOSE[] = "</body>";
  const size_t open = whole.find(OPEN);
  if (open == std::string::npos)
    return whole;
  const size_t from = open + strlen(OPEN);
  const size_t close = whole.find(CLOSE, from);
  if (close == std::string::npos)
    return whole;
  // For "<body>hi</body>" from is 6 and close is 8, which gives "hi".
  return whole.substr(from, close - from);
}

void add_ca_url(const ZvUrl &url)
{
  if (url.proto() != "https")
    return;
  const zv::string host = url.host();
  if (caHosts.count(host))
    return;
  const ZvPath ca = ZvFs::getCurrentExePath().base().append("ca-bundle.crt");
  const char *hosts[] = {host.c_str()};
  launcher_add_ca(hosts, 1, ca.c_str());
  caHosts.insert(host);
}

bool ca_url_registered(const zv::string &host) { return caHosts.count(host) != 0; }
