// The outside-provider sign-ins: their forms and headers and what their answers leave in the session.
#include "zv_sessionProviders.h"

bool SteamLoginAction::run(const zv::string &token, const zv::bytes &ticket, int appId, const zv::string &nick,
  const zv::string &lang, bool known)
{
  ZvFormData form;
  form["token"] = token;
  // Set through data and not through the text operator used for the other fields, which keeps the
  // ticket as bytes.
  form.fields["code"].data = ticket;
  form["app_id"] = zv::string(std::to_string(appId));
  form["lang"] = lang;
  form["nick"] = nick;
  // The field is left out when false; no "0" is sent.
  if (known)
    form["known"] = "1";
  setCommonLoginParams(form, nullptr);
  return sendPost(session.urlOf(ZvSession::STEAM_LOGIN).str(), form);
}

bool PsnLoginAction::run(const zv::string &code, const zv::string &game, int issuer, const zv::string &lang,
  uint32_t connect, uint32_t total, const zv::string &title)
{
  // The game is not among these fields: it goes to runLoginAction as an argument of its own.
  zv::string_map fields{{"code", code}, {"lang", lang}, {"issuer", zv::string(std::to_string(issuer))}};
  if (!title.empty())
    fields["title"] = title;
  return runLoginAction(session.urlOf(ZvSession::PSN_LOGIN).str(), fields, game.c_str(), connect, total);
}

void PsnLoginAction::onOkStatus(const ZvJson &a) { session.onPsnLogin(a.root.at("psn_plus").b()); }

bool XboxLoginAction::run(const zv::string &token, const zv::string &signature)
{
  // This sign-in has no fields of its own; what it sends itself travels in the two headers.
  zv::string_map fields;
  return runLoginAction(session.urlOf(ZvSession::XBOX_LOGIN).str(), fields,
    zv::string_map{{"Authorization", token}, {"Signature", signature}});
}

void XboxLoginAction::onOkStatus(const ZvJson &a) { session.onXboxLogin(a.root.at("game_pass").b()); }

bool NSwitchLoginAction::run(const zv::string &token, const zv::string &game, const zv::string &nick,
  const zv::string &lang)
{
  zv::string_map fields{{"nick", nick}, {"lang", lang}};
  // Filled before runLoginAction, because getRequestHeaders hands out a pointer to this member. A
  // local map would be gone once run returns.
  headers["Authorization"] = "Bearer " + token;
  return runLoginAction(session.urlOf(ZvSession::NSWITCH_LOGIN).str(), fields, headers, game.c_str());
}

void NSwitchLoginAction::onOkStatus(const ZvJson &a)
{
  session.onNswitchLogin(int32_t(a.root.at("eshop_error").i()), a.root.at("eshop_msg").s());
}

bool ExternalLoginAction::run(const zv::string &token)
{
  zv::string_map fields;
  headers["Authorization"] = "Bearer " + token;
  return runLoginAction(session.urlOf(ZvSession::EXTERNAL_LOGIN).str(), fields, headers);
}

bool FieldsLoginAction::run(const zv::string_map &own, const zv::string &game)
{
  // A copy, so the caller's map stays as it was whatever runLoginAction does with its argument.
  zv::string_map fields = own;
  return runLoginAction(session.urlOf(actionId).str(), fields, game.c_str());
}

Zovix2Status PublisherLoginAction::onErrorStatus(Zovix2Status status)
{
  // An answer without "msg" leaves the session's earlier message alone. The base class still
  // decides the final status.
  if (answer.root().in("msg"))
    session.onVarnelLoginFail(answer.root().at("msg").s());
  return CommonLoginAction::onErrorStatus(status);
}

bool VarnelLoginAction::run(const zv::string &token, const zv::string &channelCode)
{
  // A copy of the LOGIN entry: the channel code is added for this request and the session's URL
  // stays unchanged. A "channelcode=" already in the URL wins over the argument.
  ZvUrl url = session.urlOf(ZvSession::LOGIN);
  // Encoded, so that a code cannot add parameters of its own.
  if (!channelCode.empty() && url.uri().find("channelcode=") == zv::string::npos)
    url.appendUri("channelcode=" + ZvUrl::urlencode(channelCode));
  zv::string_map fields{{"vn_token", token}};
  return runLoginAction(url.str(), fields, true);
}

void VarnelLoginAction::onOkStatus(const ZvJson &a)
{
  // -1 stands for an answer without "fcm", which keeps it apart from a real 0.
  session.onVarnelLogin(a.root.in("fcm") ? int32_t(a.root.at("fcm").i()) : -1);
}

bool WegameLoginAction::run(uint64_t id, const zv::string &ticket, const zv::string &nick)
{
  // Kept before the request starts, because onOkStatus reports this id and does not look at the
  // answer.
  wegameId = id;
  zv::string_map fields{{"ticket", ticket}, {"wegame_id", zv::string(std::to_string(id))}};
  if (!nick.empty())
    fields["nick"] = nick;
  return runLoginAction(session.urlOf(ZvSession::WEGAME_LOGIN).str(), fields, true);
}

void WegameLoginAction::onOkStatus(const ZvJson &) { session.onWegameLogin(wegameId); }

bool TencentLoginAction::run()
{
  // The outcome is reported before completion is set, so a waiter is not woken ahead of it. The
  // true result does not mean success; the status does.
  done(ZOVIX2_FAILED, nullptr);
  completion.set();
  return true;
}
