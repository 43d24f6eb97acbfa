// Requests for a known user: token and JWT renewal, short-lived tokens, the two-step code, the web sign-in id,
// the Steam and Xbox links, user tags, and the signed-in web links.
#pragma once
#include "zv_sessionActions.h"

// A string member of a status answer as the result: 0 with a new string, 0xFFFF when it is empty.
class ZvStringAnswerAction : public ZvSession::FallbackAction
{
public:
  ZvStringAnswerAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb, const char *member) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id)), member(member)
  {
  }
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  // The status and, on 0, the text of the member.
  Zovix2Status parseServerAnswer(const zv::bytes &body, zv::string &out);
  // The result made of the member's text.
  virtual zv::string resultOf(const zv::string &text) { return text; }

protected:
  const char *const member;
};

class RenewTokenAction final : public ZvSession::FallbackAction
{
public:
  RenewTokenAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id))
  {
  }
  bool run(const zv::string &token);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

class RenewJwtAction final : public ZvSession::FallbackAction
{
public:
  RenewJwtAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, nullptr, false)
  {
  }
  bool run(const zv::string &jwt);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  // {"jwt":"…"} with '"', '\' and control bytes escaped.
  static zv::string body(const zv::string &jwt);
};

class GetStokenAction final : public ZvStringAnswerAction
{
public:
  GetStokenAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "stoken")
  {
  }
  bool run(const zv::string &token, const zv::string &jwt);
};

class SsoGetShortTokenAction final : public ZvStringAnswerAction
{
public:
  SsoGetShortTokenAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "short_token")
  {
  }
  bool run(const zv::string &token);
};

class SteamLinkTokenAction final : public ZvStringAnswerAction
{
public:
  SteamLinkTokenAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "token")
  {
  }
  bool run(const zv::string &token, const zv::bytes &ticket, int appId);
};

// An empty or missing "gsid" is a failure: the caller would keep an older id.
class WebLoginSessionIdAction final : public ZvStringAnswerAction
{
public:
  WebLoginSessionIdAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "gsid")
  {
  }
  bool run();
};

// "Authorization: Bearer" with the JWT; the answer is read without a status word.
class GetOpenIdJwtAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &jwt);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

class GetTwoStepCodeAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &requestId, const zv::string &userId);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

class XboxLinkAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &login, const zv::string &authorization, const zv::string &signature);
};

class TagUserAction final : public ZvSession::FallbackAction
{
public:
  TagUserAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id))
  {
  }
  bool run(const zv::string &token, const zv::string_set &tags);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

// A fresh stoken in a web-site link. The link's host is the web site's unless the override or the target names
// a host of the allow-list.
class LoggedUrlAction final : public ZvStringAnswerAction
{
public:
  LoggedUrlAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "stoken")
  {
  }
  bool run(const zv::string &token, const zv::string &target, const zv::string &host);
  zv::string resultOf(const zv::string &stoken) override;

private:
  zv::string target, host;
};

class SsoLoggedUrlAction final : public ZvStringAnswerAction
{
public:
  SsoLoggedUrlAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    ZvStringAnswerAction(s, id, m, cb, "short_token")
  {
  }
  bool run(const zv::string &token, const zv::string &returnUrl, const zv::string &host, const zv::string &service);
  zv::string resultOf(const zv::string &shortToken) override;

private:
  zv::string returnUrl, host, service;
};

// Signed on the caller's thread; 2 without the signing key.
class VarnelLoggedUrlAction final : public ZvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool run(const zv::string &login, uint64_t wegameId, const zv::string &target, const zv::string &channelOption,
    const zv::string &key);
  void stop() override {}
  static zv::string signedUrl(const zv::string &login, uint64_t wegameId, const zv::string &target,
    const zv::string &channelOption, const zv::string &key, int64_t timestamp);
};

// The host of a target or override on the allow-list (the web site's, the auth, login and API groups' as
// they stand), compared without regard to case; empty when it is not on it.
zv::string zv_session_allowed_host(const ZvSession &session, const zv::string &url);
