// The sign-in framework and the sign-ins with the maker's own credentials: password, two-step code, login
// token, short tokens, guest and web session id.
#pragma once
#include "zv_sessionActions.h"

class ZvSession::CommonLoginAction : public ZvSession::FallbackAction
{
public:
  // The password and two-step sign-ins refuse accounts tagged "psnrestricted".
  CommonLoginAction(ZvSession &s, ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id)), tagCheck(id == LOGIN || id == TWO_STEP_LOGIN)
  {
  }

  virtual Zovix2Status parseServerAnswer(const zv::bytes &body);
  virtual Zovix2Status onErrorStatus(Zovix2Status status);
  // After a successful answer has been written into the session.
  virtual void onOkStatus(const ZvJson &) {}
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;

  // Form-encoded POSTs over the fallback request, with the common fields added as each form says.
  bool runLoginAction(const zv::string &url, zv::string_map &fields, bool addCommon);
  bool runLoginAction(const zv::string &url, zv::string_map &fields, const char *game);
  bool runLoginAction(const zv::string &url, zv::string_map &fields, const zv::string_map &headers);
  bool runLoginAction(const zv::string &url, zv::string_map &fields, const zv::string_map &headers, const char *game);
  bool runLoginAction(const zv::string &url, zv::string_map &fields, const char *game, unsigned connectTimeoutSec,
    unsigned timeoutSec);

  const bool tagCheck;
};

// The password and two-step forms: "login", "password", "nojwt" for application id 0, and the system id as
// "client" or "declient".
void zv_session_password_fields(const ZvSession &session, zv::string_map &fields, const zv::string &login,
  const zv::string &password, bool client);

class ZvSession::LoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &login, const zv::string &password, bool client, const zv::string &game);
  Zovix2Status parseServerAnswer(const zv::bytes &body) override;
  Zovix2Status onErrorStatus(Zovix2Status status) override;
  void onOkStatus(const ZvJson &answer) override;
};

class ZvSession::TwoStepLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &login, const zv::string &password, const zv::string &code, bool client);
};

class ZvSession::TokenLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &token);
  // A refused token signs the session off.
  Zovix2Status onErrorStatus(Zovix2Status status) override;
};

// "/login_stoken.php" (ActionId 18) and "/sso/LoginByStoken" with "format" = "auth" (ActionId 30).
class ZvSession::StokenLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &stoken);
};

class ZvSession::GuestLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  // The device id leaves only as its SHA-1; the key only inside "sign".
  bool run(const zv::string &deviceId, const zv::string &guestKey, const zv::string &nick, bool known);
};

// The in-browser step does not exist here: one outcome, status 2, and no request.
class ZvSession::WebLoginAction final : public ZvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool run(const zv::string &sessionId);
};
