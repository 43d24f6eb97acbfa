// The operations of the outside-provider sign-ins: argument checks, the values the session adds, and the
// start of their kinds.
#include "zv_sessionArgs.h"
#include "zv_sessionProviders.h"
#include <zovix2/zv_str.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
using S = ZvSession;

// The sign-ins of FieldsLoginAction: the fields they send besides the common ones.
template <S::ActionId id>
Zovix2Status fields_login(S &s, Zovix2AsyncCall *call, const zv::string_map &fields, const char *game = nullptr)
{
  // A null game, the default for sign-ins that have none, goes on as an empty text. The caller
  // must have checked the texts in the map already, since nothing is checked here.
  return s.doAction<false, FieldsLoginAction, id>(call, nullptr, fields, zv_text(game));
}

// Copies exactly size bytes, so a ticket may hold zero bytes and needs no terminator. The callers
// have already refused a null ticket and a size of 0.
zv::bytes ticket_bytes(const void *ticket, unsigned size)
{
  const char *p = static_cast<const char *>(ticket);
  return zv::bytes(p, p + size);
}
} // namespace

// Differs from psnLoginAsync only in passing a null call record to startPsnLogin, which makes the
// start a blocking one. The language and title may be null, the code and the game may not.
Zovix2Status ZvSession::psnLoginSync(const char *code, const char *game_, int issuer, const char *lang, const char *title)
{
  if (!zv_given(code) || !zv_given(game_))
    return ZOVIX2_BAD_ARGUMENT;
  return startPsnLogin(code, game_, issuer, lang, nullptr, title);
}

Zovix2Status ZvSession::psnLoginAsync(const char *code, const char *game_, int issuer, const char *lang,
  Zovix2AsyncCall *call, const char *title)
{
  // The call record is required here because startPsnLogin takes a null one as the blocking form.
  // Without this test a forgotten record would block the caller instead of being refused.
  if (!zv_given(code) || !zv_given(game_) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return startPsnLogin(code, game_, issuer, lang, call, title);
}

// The shared end of both PSN forms. It does not check the code or the game, so a new caller has to
// do that first. A null lang or title becomes an empty text.
Zovix2Status ZvSession::startPsnLogin(const char *code, const char *game_, int issuer, const char *lang,
  Zovix2AsyncCall *call, const char *title)
{
  uint32_t connect, total;
  {
    // Both timeouts are read under one lock, so they belong together even if another thread is
    // changing them. The guard's block ends before the action starts, so this guard is not held
    // during a blocking sign-in.
    Guard g(lock);
    connect = psnConnectTimeoutSec;
    total = psnTimeoutSec;
  }
  return doAction<false, PsnLoginAction, PSN_LOGIN>(call, nullptr, zv::string(code), zv::string(game_), issuer,
    zv_text(lang), connect, total, zv_text(title));
}

Zovix2Status ZvSession::steamLoginSync(bool withToken, const void *ticket, unsigned ticketSize, int app, const char *nick_,
  const char *lang, bool known)
{
  // Here the language is required, while the PSN sign-in accepts a null one. The app number is
  // passed on unchecked.
  if (!ticket || ticketSize == 0 || !zv_given(nick_) || !zv_given(lang))
    return ZOVIX2_BAD_ARGUMENT;
  // The session's token is fetched only when withToken is set; otherwise the action gets an empty
  // text in the same position. The ticket and the texts are copied into objects of their own for
  // the call.
  return doAction<false, SteamLoginAction, STEAM_LOGIN>(nullptr, nullptr, withToken ? getToken() : zv::string(),
    ticket_bytes(ticket, ticketSize), app, zv::string(nick_), zv::string(lang), known);
}

Zovix2Status ZvSession::steamLoginAsync(bool withToken, const void *ticket, unsigned ticketSize, int app,
  const char *nick_, const char *lang, bool known, Zovix2AsyncCall *call)
{
  // The same conditions as in the blocking form plus the call record. A change to one list of
  // conditions has to be made in the other too.
  if (!ticket || ticketSize == 0 || !zv_given(nick_) || !zv_given(lang) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, SteamLoginAction, STEAM_LOGIN>(call, nullptr, withToken ? getToken() : zv::string(),
    ticket_bytes(ticket, ticketSize), app, zv::string(nick_), zv::string(lang), known);
}

// The leading flag is accepted and not used.
Zovix2Status ZvSession::dmmLoginSync(bool, const char *dmmId, const char *dmmToken, const char *app, const char *game_)
{
  // Every text has to be tested before the map below is built, because the map's values are made
  // straight from these pointers.
  if (!zv_given(dmmId) || !zv_given(dmmToken) || !zv_given(app) || !zv_given(game_))
    return ZOVIX2_BAD_ARGUMENT;
  return fields_login<DMM_LOGIN>(*this, nullptr, {{"dmm_id", dmmId}, {"dmm_token", dmmToken}, {"app_id", app}}, game_);
}

Zovix2Status ZvSession::dmmLoginAsync(bool, const char *dmmId, const char *dmmToken, const char *app, const char *game_,
  Zovix2AsyncCall *call)
{
  if (!zv_given(dmmId) || !zv_given(dmmToken) || !zv_given(app) || !zv_given(game_) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // The game is not one of the fields in the map; fields_login hands it to the action as a
  // separate argument.
  return fields_login<DMM_LOGIN>(*this, call, {{"dmm_id", dmmId}, {"dmm_token", dmmToken}, {"app_id", app}}, game_);
}

Zovix2Status ZvSession::xboxLoginSync(const char *token_, const char *signature)
{
  // The signature may be empty but not null: token "t" with signature "" is accepted, while token
  // "" is refused whatever the signature is.
  if (!zv_given(token_) || !signature)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, XboxLoginAction, XBOX_LOGIN>(nullptr, nullptr, zv::string(token_), zv::string(signature));
}

Zovix2Status ZvSession::xboxLoginAsync(const char *token_, const char *signature, Zovix2AsyncCall *call)
{
  if (!zv_given(token_) || !signature || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, XboxLoginAction, XBOX_LOGIN>(call, nullptr, zv::string(token_), zv::string(signature));
}

Zovix2Status ZvSession::nswitchLoginSync(const char *token_, const char *nick_, const char *game_)
{
  // Only null is refused for the token and the nick, so both may be empty; the game has to hold at
  // least one character.
  if (!token_ || !nick_ || !zv_given(game_))
    return ZOVIX2_BAD_ARGUMENT;
  // The action takes the game before the nick, the reverse of this method's parameters. Both are
  // plain strings, so swapping them would still compile. The language is fixed, as the caller has
  // no parameter for it.
  return doAction<false, NSwitchLoginAction, NSWITCH_LOGIN>(nullptr, nullptr, zv::string(token_), zv::string(game_),
    zv::string(nick_), zv::string("en-US"));
}

Zovix2Status ZvSession::nswitchLoginAsync(const char *token_, const char *nick_, const char *game_, Zovix2AsyncCall *call)
{
  if (!token_ || !nick_ || !zv_given(game_) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, NSwitchLoginAction, NSWITCH_LOGIN>(call, nullptr, zv::string(token_), zv::string(game_),
    zv::string(nick_), zv::string("en-US"));
}

Zovix2Status ZvSession::epicLoginSync(const char *token_, const char *game_)
{
  // The conditional operator evaluates only the chosen branch, so the map is never built from a
  // null token. The other sign-ins written in this style rely on the same thing.
  return zv_given(token_) && zv_given(game_) ? fields_login<EPIC_LOGIN>(*this, nullptr, {{"epic_token", token_}}, game_)
                                             : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::epicLoginAsync(const char *token_, const char *game_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && zv_given(game_) && call
           ? fields_login<EPIC_LOGIN>(*this, call, {{"epic_token", token_}}, game_)
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::appleLoginSync(const char *token_)
{
  // No game is given, so fields_login falls back to its null default and the action receives an
  // empty text.
  return zv_given(token_) ? fields_login<APPLE_LOGIN>(*this, nullptr, {{"id_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::appleLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call ? fields_login<APPLE_LOGIN>(*this, call, {{"id_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

// The Firebase id is optional and, unlike the code, its absence is no error.
Zovix2Status ZvSession::googlePlayLoginSync(const char *code, const char *firebaseId)
{
  if (!zv_given(code))
    return ZOVIX2_BAD_ARGUMENT;
  zv::string_map f{{"code", code}};
  // The field is left out rather than sent empty: code "abc" with a null or empty id gives a map
  // with the single entry "code".
  if (zv_given(firebaseId))
    f["firebase_id"] = firebaseId;
  return fields_login<GOOGLE_PLAY_LOGIN>(*this, nullptr, f);
}

Zovix2Status ZvSession::googlePlayLoginAsync(const char *code, Zovix2AsyncCall *call, const char *firebaseId)
{
  // The call record comes before the optional id in the parameter list, so that the id can have a
  // default.
  if (!zv_given(code) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  zv::string_map f{{"code", code}};
  if (zv_given(firebaseId))
    f["firebase_id"] = firebaseId;
  return fields_login<GOOGLE_PLAY_LOGIN>(*this, call, f);
}

Zovix2Status ZvSession::facebookLoginSync(const char *token_, bool limited)
{
  return startFacebookLogin(token_, limited, nullptr, true);
}

Zovix2Status ZvSession::facebookLoginAsync(const char *token_, bool limited, Zovix2AsyncCall *call)
{
  return startFacebookLogin(token_, limited, call, false);
}

// Serves both Facebook forms. The separate blocking flag tells a deliberate null call record from
// a forgotten one, which the record alone could not show.
Zovix2Status ZvSession::startFacebookLogin(const char *token_, bool limited, Zovix2AsyncCall *call, bool blocking)
{
  // With a valid token, facebookLoginSync passes a null record and blocking true and goes on;
  // facebookLoginAsync with a null record has blocking false and is refused.
  if (!zv_given(token_) || (!blocking && !call))
    return ZOVIX2_BAD_ARGUMENT;
  zv::string_map f{{"fb_token", token_}};
  // The field is present only for a limited sign-in; otherwise it is missing, not "0".
  if (limited)
    f["limited"] = "1";
  return fields_login<FACEBOOK_LOGIN>(*this, call, f);
}

// Relies on firebaseLoginAsync accepting a null call record. Adding the null test that most other
// asynchronous forms have would make this method fail each time.
Zovix2Status ZvSession::firebaseLoginSync(const char *firebaseId, bool known) { return firebaseLoginAsync(firebaseId, nullptr, known); }

// A null call record runs the blocking form. The key goes only into "sign".
Zovix2Status ZvSession::firebaseLoginAsync(const char *firebaseId, Zovix2AsyncCall *call, bool known)
{
  // Works on one copy of the key, so the test for an empty key and the signature use the same
  // value even if the session's key changes meanwhile. A session without a key gets the same
  // status as a missing id.
  const zv::string key = locked(firebaseKey);
  if (!zv_given(firebaseId) || key.empty())
    return ZOVIX2_BAD_ARGUMENT;
  // The key comes first and nothing separates it from the id: key "k1" and id "42" give the hashed
  // text "k142". Changing the order or adding a separator changes the signature.
  const zv::string signed_ = key + firebaseId;
  zv::string_map f{{"firebase_id", firebaseId}, {"sign", ZvStr::sha1String(signed_.data(), signed_.size())}};
  // Like "limited" for Facebook, the flag is sent as "1" or not at all.
  if (known)
    f["known"] = "1";
  return fields_login<FIREBASE_LOGIN>(*this, call, f);
}

Zovix2Status ZvSession::samsungLoginSync(const char *token_)
{
  return zv_given(token_) ? fields_login<SAMSUNG_LOGIN>(*this, nullptr, {{"samsung_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::samsungLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call ? fields_login<SAMSUNG_LOGIN>(*this, call, {{"samsung_token", token_}})
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::externalLoginSync(const char *token_)
{
  // Goes to an action of its own with the bare token, so there is no field map and no game here.
  return zv_given(token_) ? doAction<false, ExternalLoginAction, EXTERNAL_LOGIN>(nullptr, nullptr, zv::string(token_))
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::externalLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call ? doAction<false, ExternalLoginAction, EXTERNAL_LOGIN>(call, nullptr, zv::string(token_))
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::huaweiLoginSync(const char *token_)
{
  return zv_given(token_) ? fields_login<HUAWEI_LOGIN>(*this, nullptr, {{"hw_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::huaweiLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call ? fields_login<HUAWEI_LOGIN>(*this, call, {{"hw_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::nvidiaLoginSync(const char *token_)
{
  return zv_given(token_) ? fields_login<NVIDIA_LOGIN>(*this, nullptr, {{"nvidia_token", token_}}) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::nvidiaLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call ? fields_login<NVIDIA_LOGIN>(*this, call, {{"nvidia_token", token_}})
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::vkLoginSync(const char *token_, const char *clientId)
{
  // Both texts are required; a token without its client id is refused before anything starts.
  return zv_given(token_) && zv_given(clientId)
           ? fields_login<VK_LOGIN>(*this, nullptr, {{"vk_token", token_}, {"vk_client_id", clientId}})
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::vkLoginAsync(const char *token_, const char *clientId, Zovix2AsyncCall *call)
{
  return zv_given(token_) && zv_given(clientId) && call
           ? fields_login<VK_LOGIN>(*this, call, {{"vk_token", token_}, {"vk_client_id", clientId}})
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::varnelLoginSync(const char *token_)
{
  // The channel code comes from the session, not the caller, and is read only once the token has
  // passed. It is not checked, so an empty code is passed on as it is.
  return zv_given(token_)
           ? doAction<false, VarnelLoginAction, VARNEL_LOGIN>(nullptr, nullptr, zv::string(token_), locked(channelCode))
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::varnelLoginAsync(const char *token_, Zovix2AsyncCall *call)
{
  return zv_given(token_) && call
           ? doAction<false, VarnelLoginAction, VARNEL_LOGIN>(call, nullptr, zv::string(token_), locked(channelCode))
           : ZOVIX2_BAD_ARGUMENT;
}

// There are no arguments to check, so the returned status is whatever doAction gives.
Zovix2Status ZvSession::tencentLoginSync() { return doAction<false, TencentLoginAction, TENCENT_LOGIN>(nullptr, nullptr); }

// A null call record runs the blocking form.
Zovix2Status ZvSession::tencentLoginAsync(Zovix2AsyncCall *call)
{
  return doAction<false, TencentLoginAction, TENCENT_LOGIN>(call, nullptr);
}

// The nick is optional and a null one becomes an empty text. The id is not checked, so 0 is passed
// on too.
Zovix2Status ZvSession::wegameLoginSync(unsigned long id, const char *ticket, const char *nick_)
{
  return zv_given(ticket)
           ? doAction<false, WegameLoginAction, WEGAME_LOGIN>(nullptr, nullptr, uint64_t(id), zv::string(ticket), zv_text(nick_))
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::wegameLoginAsync(unsigned long id, const char *ticket, Zovix2AsyncCall *call, const char *nick_)
{
  // The width of unsigned long depends on the platform, 32 bits on Windows and 64 on most 64-bit
  // Unix systems. The cast gives the action the same argument type on each of them.
  return zv_given(ticket) && call
           ? doAction<false, WegameLoginAction, WEGAME_LOGIN>(call, nullptr, uint64_t(id), zv::string(ticket), zv_text(nick_))
           : ZOVIX2_BAD_ARGUMENT;
}
