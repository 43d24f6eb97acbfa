// The item page: two requests, one outcome, and the URL handed to the desktop's opener.
#include "zv_sessionItemPage.h"
#include "zv_sessionTokens.h"
#include <zovix2/zv_debug.h>
#include <mutex>
#include <spawn.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <thread>

// Posts an item id to learn the item's page address, posts the token for a stoken when there is
// one, and starts an external program on the resulting URL. run sends the first request;
// onHttpResponse moves mode on and either sends the second request or finishes. handleLock covers
// the request handle and the stop flag, which the starting thread and the callbacks share.
// outstanding counts the requests, so the base class sees a single end.
extern char **environ;

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
std::mutex openerLock;
zv::string opener = "/usr/bin/xdg-open";

bool is_web_url(const zv::string &url)
{
  return strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
}
} // namespace

void zv_session_set_url_opener(const zv::string &path)
{
  std::lock_guard<std::mutex> g(openerLock);
  opener = path;
}

zv::string zv_session_url_opener()
{
  std::lock_guard<std::mutex> g(openerLock);
  return opener;
}

bool zv_session_open_url(const zv::string &url)
{
  if (!is_web_url(url))
  {
    ZvDebug::out("Item page not opened: not an http or https address");
    return false;
  }
  const zv::string program = zv_session_url_opener();
  // env holds pointers into environ, not copies of the strings, and needs the closing nullptr
  // because posix_spawn takes no length.
  zv::vector<char *> env;
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
      env.push_back(*e);
  env.push_back(nullptr);
  // argv wants writable char pointers, so the const strings are copied into locals that outlive
  // the spawn call.
  zv::string arg0 = program, arg1 = url;
  char *argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0)
  {
    ZvDebug::out("Item page not opened: the URL opener %s could not start", program.c_str());
    return false;
  }
  // Waiting here would block the caller until the opener exits. Its exit status is dropped, so
  // true means started, not that a page was shown.
  std::thread([pid] {
    int st = 0;
    waitpid(pid, &st, 0);
  }).detach();
  return true;
}

bool OpenItemPageAction::run(const zv::string &id, const zv::string &sessionToken)
{
  guid = id;
  token = sessionToken;
  zv::string_map fields{{"guid", guid}};
  if (!token.empty())
    fields["token"] = token;
  ZvSessionHttpCall call;
  call.form = ZvSessionHttpCall::POST_FIELDS;
  call.url = session.urlOf(ZvSession::ITEM_INFO).str();
  call.fields = fields;
  // Set before startCall, because callbacks may run before that call returns.
  outstanding = 1;
  void *h = startCall(call);
  if (!h)
  {
    completion.set();
    return false;
  }
  bool cancelNow = false;
  {
    // The answer may already have started the second request: its handle stays.
    Guard g(handleLock);
    if (mode == ITEM_LOOKUP && !httpEnded)
    {
      handle = h;
      cancelNow = stopRequested;
    }
  }
  // A stop that came before the handle was stored had nothing to cancel, so the cancel is made up
  // for here, after handleLock is released.
  if (cancelNow)
    zv_session_http().cancel(h);
  return true;
}

void OpenItemPageAction::finish(Zovix2Status status)
{
  mode = FINISHED;
  done(status, nullptr);
}

void OpenItemPageAction::open(const zv::string &url) { finish(zv_session_open_url(url) ? ZOVIX2_OK : ZOVIX2_FAILED); }

zv::string OpenItemPageAction::loginUrl(const zv::string &stoken) const
{
  const zv::string site = zv_session_allowed_host(session, itemUrl);
  if (strncasecmp(itemUrl.c_str(), "https://", 8) != 0 || site.empty())
    return itemUrl;
  // Encoding itemUrl keeps its own "?" and "&" inside the single ret parameter.
  return ZvUrl::combine(ZvUrl("https://" + site),
    "/zovix/token_login.php?stoken=" + ZvUrl::urlencode(stoken) + "&ret=" + ZvUrl::urlencode(itemUrl)).str();
}

void OpenItemPageAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  Zovix2Status status = parseServerJson(body);
  if (mode == ITEM_LOOKUP)
  {
    if (status == ZOVIX2_OK)
    {
      itemUrl = answer.root().at("items").at(guid).at("url").s();
      if (itemUrl.empty())
        status = ZOVIX2_FAILED;
    }
    if (status != ZOVIX2_OK)
    {
      finish(status);
      return;
    }
    if (token.empty())
    {
      open(itemUrl);
      return;
    }
    ZvSessionHttpCall call;
    call.form = ZvSessionHttpCall::POST_FIELDS;
    call.url = session.urlOf(ZvSession::GET_STOKEN).str();
    call.fields = {{"token", token}};
    // The lock spans the stop check, the mode change and the new handle, so run cannot put the
    // first handle over the second.
    Guard g(handleLock);
    if (stopRequested)
    {
      finish(ZOVIX2_FAILED);
      return;
    }
    mode = STOKEN_LOOKUP;
    // Raised before the start so that the first request's end cannot finish the action: 1 becomes
    // 2, the first end leaves 1, the second leaves 0. A failed start takes the raise back.
    outstanding++;
    void *h = startCall(call);
    if (!h)
    {
      outstanding--;
      finish(ZOVIX2_FAILED);
      return;
    }
    handle = h;
    return;
  }
  const zv::string stoken = answer.root().at("stoken").s();
  if (status == ZOVIX2_OK && stoken.empty())
    status = ZOVIX2_FAILED;
  // Only RESTRICTED ends the action without a page; other failures fall back to the plain item
  // URL.
  if (status == ZOVIX2_OK)
    open(loginUrl(stoken));
  else if (status == ZOVIX2_RESTRICTED)
    finish(status);
  else
    open(itemUrl);
}

void OpenItemPageAction::onHttpError(const zv::string &, int code)
{
  bool stopped;
  {
    Guard g(handleLock);
    stopped = stopRequested;
  }
  // Without the stoken the plain page is still opened, unless the action is being stopped.
  if (mode == STOKEN_LOOKUP && !stopped)
    open(itemUrl);
  else
    finish(curlError(code));
}

void OpenItemPageAction::onHttpEnd(const zv::string &url)
{
  // fetch_sub returns the value before the subtraction, so 1 marks the last request.
  if (outstanding.fetch_sub(1) != 1)
    return;
  AsyncHttpAction::onHttpEnd(url);
}
