// HTTP callbacks that hand the answer of one request to a script function on the main thread, and their
// waitable and answer-less kin. Each is made on the heap for one request and deletes itself when the request
// ends; once the scripts are stopping no request starts and no answer is passed on.
#pragma once
#include <scriptCb.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_url.h>
#include <string>

class HttpCallCb : public IHttpCallback
{
public:
  explicit HttpCallCb(const Sqbind::Object &cb) : holder(cb) {}
  virtual ~HttpCallCb() = default;

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &, int) override {}
  void onHttpEnd(const zv::string &url) override;
  void onHttpProgress(const zv::string &, int) override {}

protected:
  // Queues the held callback with the text (once: the holder is empty afterwards).
  void passText(const std::string &text);

  SqThreadHolder holder;
};

// The news page's answer: the text between "<body>" and "</body>" when the page has both.
class NewsDownloadCb : public HttpCallCb
{
public:
  using HttpCallCb::HttpCallCb;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

// As HttpCallCb; the event is set when the request has ended.
class HttpCallWaitableCb : public HttpCallCb
{
public:
  HttpCallWaitableCb(const Sqbind::Object &cb, ZvEvent *event) : HttpCallCb(cb), event(event) {}
  void onHttpEnd(const zv::string &url) override;

private:
  ZvEvent *event;
};

// A request whose answer nobody reads.
class HttpEasyCb : public IHttpCallback
{
public:
  virtual ~HttpEasyCb() = default;
  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &, const zv::bytes &) override {}
  void onHttpError(const zv::string &, int) override {}
  void onHttpEnd(const zv::string &url) override;
  void onHttpProgress(const zv::string &, int) override {}
};

class HttpEasyWaitableCb : public HttpEasyCb
{
public:
  explicit HttpEasyWaitableCb(ZvEvent *event) : event(event) {}
  void onHttpEnd(const zv::string &url) override;

private:
  ZvEvent *event;
};

// The news text of a page: the bytes between the first "<body>" and the first "</body>" after it, when the
// page is longer than 12 bytes and has both; otherwise the whole page.
std::string news_body_text(const char *data, size_t size);

// Registers the launcher's "ca-bundle.crt" (beside the executable) for the host of an https URL, once per host.
// Main thread.
void add_ca_url(const ZvUrl &url);
// The hosts registered so far.
bool ca_url_registered(const zv::string &host);
