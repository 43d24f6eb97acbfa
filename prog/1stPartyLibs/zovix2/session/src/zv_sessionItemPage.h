// The signed-in item page: the item's URL from the item answer, a fresh stoken for the web-site login when the
// session has a token, and the page opened by the desktop's URL opener.
#pragma once
#include "zv_sessionActions.h"

// The program that opens URLs (its only argument is the URL); "/usr/bin/xdg-open" unless set.
void zv_session_set_url_opener(const zv::string &path);
zv::string zv_session_url_opener();
// Starts the opener for an http or https URL without a shell and with the loader variables removed; the child
// is reaped on a thread of its own. False (with a log line that names no URL) when it could not start.
bool zv_session_open_url(const zv::string &url);

class OpenItemPageAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &guid, const zv::string &token);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  // Only the last of its two requests ends the action.
  void onHttpEnd(const zv::string &url) override;

private:
  enum Mode : int32_t
  {
    ITEM_LOOKUP = 0,
    STOKEN_LOOKUP = 1,
    FINISHED = 2,
  };
  void finish(Zovix2Status status);
  void open(const zv::string &url);
  // The stoken login URL on the item's own site when that site is https and on the allow-list; else the item URL.
  zv::string loginUrl(const zv::string &stoken) const;

  std::atomic<int32_t> mode{ITEM_LOOKUP};
  std::atomic<int32_t> outstanding{0};
  zv::string guid, token, itemUrl;
};
