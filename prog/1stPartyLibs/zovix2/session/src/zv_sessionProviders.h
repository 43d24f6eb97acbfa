// Sign-ins through outside providers: consoles, stores, social networks, publisher editions and outside
// bearer tokens, on the sign-in framework.
#pragma once
#include "zv_sessionLogin.h"

class SteamLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  // The only multipart sign-in: the ticket travels as raw bytes.
  bool run(const zv::string &token, const zv::bytes &ticket, int appId, const zv::string &nick, const zv::string &lang,
    bool known);
};

class PsnLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &code, const zv::string &game, int issuer, const zv::string &lang, uint32_t connectTimeoutSec,
    uint32_t timeoutSec, const zv::string &title);
  void onOkStatus(const ZvJson &answer) override;
};

class XboxLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  // The token goes unchanged in "Authorization".
  bool run(const zv::string &token, const zv::string &signature);
  void onOkStatus(const ZvJson &answer) override;
};

// The Switch and outside bearer sign-ins keep their headers for the life of the action.
class BearerLoginAction : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  const zv::string_map *getRequestHeaders() const override { return &headers; }

protected:
  zv::string_map headers;
};

class NSwitchLoginAction final : public BearerLoginAction
{
public:
  using BearerLoginAction::BearerLoginAction;
  bool run(const zv::string &token, const zv::string &game, const zv::string &nick, const zv::string &lang);
  void onOkStatus(const ZvJson &answer) override;
};

class ExternalLoginAction final : public BearerLoginAction
{
public:
  using BearerLoginAction::BearerLoginAction;
  bool run(const zv::string &token);
};

// The sign-ins that send their own fields and the common ones, over their own URL entry: DMM, Epic, Apple,
// Samsung, Huawei, Nvidia, VK, Facebook, Google Play and Firebase.
class FieldsLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string_map &fields, const zv::string &game);
};

// A failed sign-in keeps the answer's "msg".
class PublisherLoginAction : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  Zovix2Status onErrorStatus(Zovix2Status status) override;
};

class VarnelLoginAction final : public PublisherLoginAction
{
public:
  using PublisherLoginAction::PublisherLoginAction;
  bool run(const zv::string &token, const zv::string &channelCode);
  void onOkStatus(const ZvJson &answer) override;
};

class WegameLoginAction final : public PublisherLoginAction
{
public:
  using PublisherLoginAction::PublisherLoginAction;
  bool run(uint64_t wegameId, const zv::string &ticket, const zv::string &nick);
  void onOkStatus(const ZvJson &answer) override;

private:
  uint64_t wegameId = 0;
};

// Not available here: one outcome, 0xFFFF, and no request.
class TencentLoginAction final : public ZvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool run();
  void stop() override {}
};
