// One request to the manifest-master service that is repeated on each fallback host in turn and last on the
// fallback address, until an answer passes verifyAnswer. The object owns itself once sent and is destroyed
// after the end of the last request it made.
#pragma once
#include <zovix2/zv_event.h>
#include <zovix2/zv_httpCallback.h>
#include <string>
#include <vector>

class ZvFallbackRequest;

class ZvpmasterFailbackCb : public IHttpCallback
{
public:
  // stopEvent (not owned, may be null): once set, requests that have not started are not sent.
  ZvpmasterFailbackCb(const std::string &url, const zv::string_map &params, const std::vector<std::string> &fallbackHosts,
    const std::string &fallbackIp, ZvEvent *stopEvent);
  virtual ~ZvpmasterFailbackCb();
  ZvpmasterFailbackCb(const ZvpmasterFailbackCb &) = delete;
  ZvpmasterFailbackCb &operator=(const ZvpmasterFailbackCb &) = delete;

  // Sends the first request: the client's handle, or null when none was made (the object is gone then too).
  void *send();

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  void onHttpEnd(const zv::string &url) override;
  void onHttpProgress(const zv::string &, int) override {}

  // Told once, when the last attempt failed: its error, 101 when its answer was refused by verifyAnswer.
  virtual void onFailbackHttpError(const zv::string &url, int code) = 0;
  virtual bool verifyAnswer(const zv::bytes &body) = 0;
  virtual void onAnswer(const zv::bytes &body) = 0;

protected:
  // Set before send: the answer limit of every request in decoded bytes and the total time-out of each, in
  // seconds (0: none, and the client's default).
  uint64_t maxAnswerSize = 0;
  uint32_t timeoutSec = 0;

  const std::string url;
  const zv::string_map params;
  const std::vector<std::string> fallbackHosts;
  const std::string fallbackIp;
  ZvEvent *const stopEvent;

private:
  // The series of requests: hosts replace the URL's host, the address only takes the connection (TLS still
  // checks the service's name). It ends once, with this object's onHttpEnd, then deletes itself.
  ZvFallbackRequest *series = nullptr;
};
