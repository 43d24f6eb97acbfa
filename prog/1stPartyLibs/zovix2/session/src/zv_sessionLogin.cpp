// The sign-in framework (common fields, the ways a sign-in is sent, the answer written into the session) and
// the sign-ins with the maker's own credentials.
#include "zv_sessionLogin.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_system.h>
#include <string.h>

namespace
{
using Login = ZvSession::CommonLoginAction;

// Sends the sign-in forms and writes a successful answer into the session. A run method fills a
// field map and calls a runLoginAction overload, which may add the common fields and then posts.
// The reply goes through the virtual parseServerAnswer: OK leads to session.onLogin and then
// onOkStatus, while other statuses pass through onErrorStatus, which may replace them. The common
// fields are one template, serving string maps and form data alike; a non-empty game argument wins
// over the context's game, and application ids 0 and 0xFFFFFFFF are not sent.
template <typename Form>
void common_fields(const ZvSession::LoginContext &c, Form &form, const char *game)
{
  form["game"] = game && *game ? zv::string(game) : c.game;
  if (c.appId != 0 && c.appId != 0xFFFFFFFFu)
    form["gapp_id"] = zv::string(std::to_string(c.appId));
  if (!c.distr.empty())
    form["distr"] = c.distr;
  if (c.meta)
    form["meta"] = zv::string("1");
}
} // namespace

void ZvSession::AsyncHttpAction::setCommonLoginParams(zv::string_map &fields, const char *game)
{
  common_fields(session.loginContext(), fields, game);
}

void ZvSession::AsyncHttpAction::setCommonLoginParams(ZvFormData &form, const char *game)
{
  common_fields(session.loginContext(), form, game);
}

// The type of the third argument picks the overload: a bool comes here, a const char pointer goes
// to the one that names the game. The caller's map is changed in place, and common fields
// overwrite entries of the same name.
bool Login::runLoginAction(const zv::string &url, zv::string_map &fields, bool addCommon)
{
  if (addCommon)
    setCommonLoginParams(fields, nullptr);
  return sendPost(url, fields);
}

bool Login::runLoginAction(const zv::string &url, zv::string_map &fields, const char *game)
{
  setCommonLoginParams(fields, game);
  return sendPost(url, fields);
}

bool Login::runLoginAction(const zv::string &url, zv::string_map &fields, const zv::string_map &headers)
{
  setCommonLoginParams(fields, nullptr);
  return sendPost(url, fields, headers);
}

bool Login::runLoginAction(const zv::string &url, zv::string_map &fields, const zv::string_map &headers, const char *game)
{
  setCommonLoginParams(fields, game);
  return sendPost(url, fields, headers);
}

bool Login::runLoginAction(const zv::string &url, zv::string_map &fields, const char *game, unsigned connect,
  unsigned total)
{
  setCommonLoginParams(fields, game);
  return sendPost(url, fields, connect, total);
}

// The result pointer is null because the sign-in data is kept in the session; the caller gets only
// the status.
void Login::onHttpResponse(const zv::string &, const zv::bytes &body) { done(parseServerAnswer(body), nullptr); }

Zovix2Status Login::parseServerAnswer(const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  if (status != ZOVIX2_OK)
    return onErrorStatus(status);
  const ZvParserVal &a = answer.root();
  const zv::string tags = a.at("tags").s();
  // Tested before session.onLogin, so a restricted account is never written into the session.
  // Splitting at commas compares whole tags: "a,psnrestricted" matches, "psnrestricted2" does not.
  if (tagCheck && ZvStr::explodeSet(tags, ',').count("psnrestricted"))
    return ZOVIX2_RESTRICTED;
  zv::string_map meta;
  const ZvParserVal &metaMember = a.at("meta");
  // The map stays empty unless the login context asks for meta and the answer holds an object.
  if (session.loginContext().meta && metaMember.isObject())
    for (const auto &m : metaMember.o())
      meta[m.first] = m.second.s();
  session.onLogin(a.at("login").s(), a.at("nick").s(), a.at("user_id").s(), a.at("token").s(), a.at("jwt").s(), tags,
    a.at("country").s(), a.at("token_exp").i(), a.at("nickorig").s(), a.at("nicksfx").s(), meta);
  onOkStatus(answer.json());
  return ZOVIX2_OK;
}

Zovix2Status Login::onErrorStatus(Zovix2Status status)
{
  // A FROZEN status whose error text contains this phrase is reported as LOCKED, so callers can
  // tell the two apart. The match is case-sensitive.
  if (status == ZOVIX2_FROZEN && strstr(answer.root().at("error").s().c_str(), "Account bruteforce"))
    return ZOVIX2_LOCKED;
  return status;
}

void zv_session_password_fields(const ZvSession &session, zv::string_map &fields, const zv::string &login,
  const zv::string &password, bool client)
{
  fields["login"] = login;
  fields["password"] = password;
  if (session.loginContext().appId == 0)
    fields["nojwt"] = "1";
  fields[client ? "client" : "declient"] = ZvSystem::getSystemId();
}

bool ZvSession::LoginAction::run(const zv::string &login, const zv::string &password, bool client, const zv::string &game)
{
  zv::string_map fields;
  zv_session_password_fields(session, fields, login, password, client);
  fields["v"] = "2";
  // A new password sign-in forgets the two-step request of an earlier one.
  session.onTwoStepResponse("", "", false, false, false);
  // An empty game becomes an empty C string here, which makes common_fields use the context's
  // game.
  return runLoginAction(session.urlOf(LOGIN).str(), fields, game.c_str());
}

Zovix2Status ZvSession::LoginAction::parseServerAnswer(const zv::bytes &body)
{
  // TWO_STEP has to be caught before the base class, which would treat it as an error and drop the
  // request data. For other statuses the base class parses the body again.
  if (parseServerJson(body) != ZOVIX2_TWO_STEP)
    return CommonLoginAction::parseServerAnswer(body);
  const ZvParserVal &a = answer.root();
  session.onTwoStepResponse(a.at("requestId").s(), a.at("userId").s(), a.at("hasZqPass").b(),
    a.at("hasTwoStepEmail").b(), a.at("hasQmR").b());
  return ZOVIX2_TWO_STEP;
}

Zovix2Status ZvSession::LoginAction::onErrorStatus(Zovix2Status status)
{
  // The session hears the server's message only when the answer has one; the status still goes
  // through the base mapping.
  if (status == ZOVIX2_LOGIN_REFUSED && answer.root().in("msg"))
    session.onVarnelLoginFail(answer.root().at("msg").s());
  return CommonLoginAction::onErrorStatus(status);
}

void ZvSession::LoginAction::onOkStatus(const ZvJson &a)
{
  // -1 stands for an absent "fcm", which keeps it distinct from a sent 0.
  session.onVarnelLogin(a.root.in("fcm") ? int32_t(a.root.at("fcm").i()) : -1);
}

bool ZvSession::TwoStepLoginAction::run(const zv::string &login, const zv::string &password, const zv::string &code,
  bool client)
{
  zv::string_map fields;
  zv_session_password_fields(session, fields, login, password, client);
  // Same URL and password fields as the first step, plus the code. This class keeps the base
  // parsing, so a further TWO_STEP answer is handled as an error status.
  fields["2step"] = code;
  return runLoginAction(session.urlOf(LOGIN).str(), fields, true);
}

bool ZvSession::TokenLoginAction::run(const zv::string &token)
{
  zv::string_map fields{{"token", token}};
  // false keeps the common fields out: the form holds the token alone.
  return runLoginAction(session.urlOf(TOKEN_LOGIN).str(), fields, false);
}

Zovix2Status ZvSession::TokenLoginAction::onErrorStatus(Zovix2Status status)
{
  // Only LOGIN_REFUSED signs off; after other failures the session is left as it was.
  if (status == ZOVIX2_LOGIN_REFUSED)
    session.logoff();
  return CommonLoginAction::onErrorStatus(status);
}

bool ZvSession::StokenLoginAction::run(const zv::string &stoken)
{
  zv::string_map fields{{"stoken", stoken}};
  if (actionId == SSO_STOKEN_LOGIN)
    fields["format"] = "auth";
  return runLoginAction(session.urlOf(actionId).str(), fields, false);
}

bool ZvSession::GuestLoginAction::run(const zv::string &deviceId, const zv::string &guestKey, const zv::string &nick,
  bool known)
{
  const zv::string guestId = ZvStr::sha1String(deviceId.data(), deviceId.size());
  // The signature is the SHA-1 of the key followed by the already hashed device id, in that order;
  // swapping them would give a different value.
  const zv::string signed_ = guestKey + guestId;
  zv::string_map fields{{"guest_id", guestId}, {"sign", ZvStr::sha1String(signed_.data(), signed_.size())}};
  if (!nick.empty())
    fields["nick"] = nick;
  if (known)
    fields["known"] = "1";
  return runLoginAction(session.urlOf(GUEST_LOGIN).str(), fields, true);
}

// This platform has no in-browser sign-in step: the web sign-in is refused by design, without a request,
// and the caller hears status 2 once (the sync result, or the async callback).
bool ZvSession::WebLoginAction::run(const zv::string &)
{
  ZvDebug::out("In-browser web auth not implemented on this platform");
  done(ZOVIX2_BAD_ARGUMENT, nullptr);
  // No request will end and set completion, so it is set here, once done has delivered the
  // outcome.
  completion.set();
  return true;
}
