// The operations of the token, link, tag and logged-URL requests: argument checks, the session values they
// send, and the string results in both forms.
#include "zv_sessionArgs.h"
#include "zv_sessionTokens.h"
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
using S = ZvSession;

// A blocking start whose result is a string, stored on status 0 (or, with always, in every case).
template <bool signIn, typename Kind, S::ActionId id, typename... A>
Zovix2Status string_sync(S &s, IZovix2String **out, bool always, const A &...args)
{
  // Starts as null, so a start that delivers nothing leaves no stray pointer to hand out.
  const void *result = nullptr;
  // The null call record selects the blocking form, which delivers through result instead.
  const Zovix2Status st = s.doAction<signIn, Kind, id>(nullptr, &result, args...);
  // Callers in this file pass always as false, so a failed request leaves *out as the caller had
  // it. The cast back from void* holds only if the action delivered the address as an
  // IZovix2String pointer.
  if (st == ZOVIX2_OK || always)
    *out = st == ZOVIX2_OK ? static_cast<IZovix2String *>(const_cast<void *>(result)) : nullptr;
  return st;
}

// The string& form over the IZovix2String** one: the text copied, the object released (read by reference:
// the call beside it fills it).
Zovix2Status copied(Zovix2Status st, IZovix2String *const &text, zv::string &out)
{
  // A failed request leaves out unchanged. The null check covers a success that delivered no
  // object.
  if (st == ZOVIX2_OK && text)
  {
    // Copied by length, so a zero byte inside the text does not cut it short. The object is freed
    // only after this.
    out.assign(text->string(), text->length());
    text->free();
  }
  return st;
}

// An asynchronous start without a call record runs as the blocking form: the text it does not deliver is
// released (read by reference, as above).
Zovix2Status released(Zovix2Status st, IZovix2String *const &text)
{
  // The text stays null when the request fails, so there is nothing to release then.
  if (text)
    text->free();
  return st;
}
} // namespace

Zovix2Status ZvSession::getWebLoginSessionIdSync(IZovix2String **id)
{
  // The output pointer is checked before the request starts, so a bad call costs no traffic.
  return id ? string_sync<false, WebLoginSessionIdAction, WEB_LOGIN_SESSION_ID>(*this, id, false) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getWebLoginSessionIdSync(zv::string &id)
{
  // Must start as null: the call below leaves it alone on failure, and copied then reads it. The
  // other string forms follow the same pattern.
  IZovix2String *text = nullptr;
  return copied(getWebLoginSessionIdSync(&text), text, id);
}

Zovix2Status ZvSession::getWebLoginSessionIdAsync(Zovix2AsyncCall *call)
{
  // A missing call record is accepted here, and the caller gets only the status. Most other string
  // requests refuse it.
  if (!call)
  {
    IZovix2String *text = nullptr;
    return released(getWebLoginSessionIdSync(&text), text);
  }
  // No result pointer is given, because the call record takes the outcome.
  return doAction<false, WebLoginSessionIdAction, WEB_LOGIN_SESSION_ID>(call, nullptr);
}

Zovix2Status ZvSession::getSteamLinkTokenSync(const void *ticket, unsigned size, int app, IZovix2String **out)
{
  if (!out)
    return ZOVIX2_BAD_ARGUMENT;
  const char *bytes = static_cast<const char *>(ticket);
  // A null ticket becomes empty bytes and size is ignored, which avoids arithmetic on a null
  // pointer.
  const zv::bytes t = bytes ? zv::bytes(bytes, bytes + size) : zv::bytes();
  return string_sync<true, SteamLinkTokenAction, STEAM_LINK_TOKEN>(*this, out, false, getToken(), t, app);
}

Zovix2Status ZvSession::getSteamLinkTokenSync(const void *ticket, unsigned size, int app, zv::string &out)
{
  IZovix2String *text = nullptr;
  return copied(getSteamLinkTokenSync(ticket, size, app, &text), text, out);
}

Zovix2Status ZvSession::getSteamLinkTokenAsync(const void *ticket, unsigned size, int app, Zovix2AsyncCall *call)
{
  // Unlike getWebLoginSessionIdAsync, this refuses a missing call record instead of turning into
  // the blocking form.
  if (!call)
    return ZOVIX2_BAD_ARGUMENT;
  const char *bytes = static_cast<const char *>(ticket);
  const zv::bytes t = bytes ? zv::bytes(bytes, bytes + size) : zv::bytes();
  return doAction<true, SteamLinkTokenAction, STEAM_LINK_TOKEN>(call, nullptr, getToken(), t, app);
}

Zovix2Status ZvSession::linkXboxSync(const char *login, const char *authorization, const char *signature)
{
  // The signature is checked only for null, since building a string from null is not allowed; an
  // empty one is passed on.
  if (!zv_given(login) || !zv_given(authorization) || !signature)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, XboxLinkAction, XBOX_LINK>(nullptr, nullptr, zv::string(login), zv::string(authorization),
    zv::string(signature));
}

Zovix2Status ZvSession::linkXboxAsync(const char *login, const char *authorization, const char *signature,
  Zovix2AsyncCall *call)
{
  // The checks of the blocking form plus the call record. Without that last one, a null call would
  // make doAction block.
  if (!zv_given(login) || !zv_given(authorization) || !signature || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, XboxLinkAction, XBOX_LINK>(call, nullptr, zv::string(login), zv::string(authorization),
    zv::string(signature));
}

// A null call record makes doAction block, so the asynchronous method serves both forms. The JWT
// pair below works the same way.
Zovix2Status ZvSession::renewUserTokenSync() { return renewUserTokenAsync(nullptr); }

Zovix2Status ZvSession::renewUserTokenAsync(Zovix2AsyncCall *call)
{
  return doAction<true, RenewTokenAction, RENEW_TOKEN>(call, nullptr, getToken());
}

Zovix2Status ZvSession::renewUserJwtSync() { return renewUserJwtAsync(nullptr); }

Zovix2Status ZvSession::renewUserJwtAsync(Zovix2AsyncCall *call)
{
  // Sends the JWT alone, where renewUserTokenAsync sends the token.
  return doAction<true, RenewJwtAction, RENEW_JWT>(call, nullptr, locked(jwt));
}

Zovix2Status ZvSession::getTwoStepCodeAsync(Zovix2AsyncCall *call)
{
  // Handled before the pending-request check, because the blocking form makes that check itself.
  if (!call)
  {
    IZovix2String *text = nullptr;
    return released(getTwoStepCodeSync(&text), text);
  }
  // Repeated here since this path goes straight to doAction. The arguments are fine, so the status
  // is ZOVIX2_FAILED and not ZOVIX2_BAD_ARGUMENT.
  if (!isHasTwoStepRequest())
    return ZOVIX2_FAILED;
  return doAction<false, GetTwoStepCodeAction, GET_TWO_STEP_CODE>(call, nullptr, locked(twoStepRequestId),
    locked(twoStepUserId));
}

Zovix2Status ZvSession::getTwoStepCodeSync(IZovix2String **code)
{
  if (!code)
    return ZOVIX2_BAD_ARGUMENT;
  // Without a pending two-step request there is nothing to ask for.
  if (!isHasTwoStepRequest())
    return ZOVIX2_FAILED;
  return string_sync<false, GetTwoStepCodeAction, GET_TWO_STEP_CODE>(*this, code, false, locked(twoStepRequestId),
    locked(twoStepUserId));
}

Zovix2Status ZvSession::getTwoStepCodeSync(zv::string &code)
{
  IZovix2String *text = nullptr;
  return copied(getTwoStepCodeSync(&text), text, code);
}

Zovix2Status ZvSession::getLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra)
{
  // Checked here for the string form below too, which passes its arguments on as they are.
  if (!zv_given(url) || !loggedUrl)
    return ZOVIX2_BAD_ARGUMENT;
  // The link carries a sign-in credential: an override may name only a host of the allow-list.
  if (zv_given(extra) && zv_session_allowed_host(*this, extra).empty())
    return ZOVIX2_BAD_ARGUMENT;
  // An extra that was not given skips the host check above and goes through zv_text.
  return string_sync<true, LoggedUrlAction, LOGGED_URL>(*this, loggedUrl, false, getToken(), zv::string(url),
    zv_text(extra));
}

Zovix2Status ZvSession::getLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra)
{
  IZovix2String *text = nullptr;
  return copied(getLoggedUrlSync(url, &text, extra), text, loggedUrl);
}

Zovix2Status ZvSession::getLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra)
{
  // Joins the checks of the blocking form into one condition, including the allow-list. A change
  // to one form's rules must be made in the other as well.
  if (!zv_given(url) || !call || (zv_given(extra) && zv_session_allowed_host(*this, extra).empty()))
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<true, LoggedUrlAction, LOGGED_URL>(call, nullptr, getToken(), zv::string(url), zv_text(extra));
}

Zovix2Status ZvSession::getSsoLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra1,
  const char *extra2)
{
  // Only the URL and the output are required; the two extras are optional and go through zv_text.
  if (!zv_given(url) || !loggedUrl)
    return ZOVIX2_BAD_ARGUMENT;
  return string_sync<true, SsoLoggedUrlAction, SSO_LOGGED_URL>(*this, loggedUrl, false, getToken(), zv::string(url),
    zv_text(extra1), zv_text(extra2));
}

Zovix2Status ZvSession::getSsoLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra1, const char *extra2)
{
  IZovix2String *text = nullptr;
  return copied(getSsoLoggedUrlSync(url, &text, extra1, extra2), text, loggedUrl);
}

Zovix2Status ZvSession::getSsoLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra1, const char *extra2)
{
  if (!zv_given(url) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<true, SsoLoggedUrlAction, SSO_LOGGED_URL>(call, nullptr, getToken(), zv::string(url),
    zv_text(extra1), zv_text(extra2));
}

// Serves both forms: the blocking one passes result and a null call, the asynchronous one a call
// and a null result. The caller must check url first, because a string is built from it here.
Zovix2Status ZvSession::varnelLoggedUrl(const char *url, Zovix2AsyncCall *call, const void **result)
{
  // The underscore keeps the local apart from the field login, which is read below.
  zv::string login_, channel, key;
  uint64_t wegame;
  {
    // The four values are read under one lock, so they belong to the same moment. The block ends
    // before doAction, so this guard is not held during the request.
    Guard g(lock);
    login_ = login;
    channel = channelCode;
    key = varnelKey;
    wegame = wegameId;
  }
  return doAction<true, VarnelLoggedUrlAction, VARNEL_LOGGED_URL>(call, result, login_, wegame, zv::string(url),
    channel, key);
}

Zovix2Status ZvSession::getVarnelLoggedUrlSync(const char *url, IZovix2String **loggedUrl)
{
  if (!zv_given(url) || !loggedUrl)
    return ZOVIX2_BAD_ARGUMENT;
  // Does not use string_sync, and differs from it on failure: once the arguments pass, *loggedUrl
  // is always written, with null for a failed request.
  const void *result = nullptr;
  const Zovix2Status st = varnelLoggedUrl(url, nullptr, &result);
  *loggedUrl = st == ZOVIX2_OK ? static_cast<IZovix2String *>(const_cast<void *>(result)) : nullptr;
  return st;
}

Zovix2Status ZvSession::getVarnelLoggedUrlSync(const char *url, zv::string &loggedUrl)
{
  IZovix2String *text = nullptr;
  if (!zv_given(url))
    return ZOVIX2_BAD_ARGUMENT;
  return copied(getVarnelLoggedUrlSync(url, &text), text, loggedUrl);
}

Zovix2Status ZvSession::getVarnelLoggedUrlAsync(const char *url, Zovix2AsyncCall *call)
{
  // Both the URL and the call record are required; a null call would otherwise make the shared
  // method block with nowhere to deliver the text.
  return zv_given(url) && call ? varnelLoggedUrl(url, call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getSsoShortTokenSync(IZovix2String **token)
{
  return token ? string_sync<true, SsoGetShortTokenAction, SSO_GET_SHORT_TOKEN>(*this, token, false, getToken())
               : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getSsoShortTokenSync(zv::string &token)
{
  IZovix2String *text = nullptr;
  return copied(getSsoShortTokenSync(&text), text, token);
}

Zovix2Status ZvSession::getSsoShortTokenAsync(Zovix2AsyncCall *call)
{
  // A missing call record is refused, not turned into a blocking request as in
  // getTwoStepCodeAsync.
  return call ? doAction<true, SsoGetShortTokenAction, SSO_GET_SHORT_TOKEN>(call, nullptr, getToken())
              : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getUserStokenSync(IZovix2String **stoken)
{
  // Needs both credentials, the token and the JWT; the OpenID request below sends the JWT alone.
  return stoken ? string_sync<true, GetStokenAction, GET_STOKEN>(*this, stoken, false, getToken(), locked(jwt))
                : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getUserStokenSync(zv::string &stoken)
{
  IZovix2String *text = nullptr;
  return copied(getUserStokenSync(&text), text, stoken);
}

Zovix2Status ZvSession::getUserStokenAsync(Zovix2AsyncCall *call)
{
  return call ? doAction<true, GetStokenAction, GET_STOKEN>(call, nullptr, getToken(), locked(jwt)) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getOpenIdJwtSync(IZovix2String **out)
{
  return out ? string_sync<true, GetOpenIdJwtAction, GET_OPENID_JWT>(*this, out, false, locked(jwt)) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getOpenIdJwtSync(zv::string &out)
{
  IZovix2String *text = nullptr;
  return copied(getOpenIdJwtSync(&text), text, out);
}

Zovix2Status ZvSession::getOpenIdJwtAsync(Zovix2AsyncCall *call)
{
  return call ? doAction<true, GetOpenIdJwtAction, GET_OPENID_JWT>(call, nullptr, locked(jwt)) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::addUserTagSync(const char *tag)
{
  // A single tag travels as a set of one, so the same action serves this form and the list form.
  return zv_given(tag) ? doAction<true, TagUserAction, TAG_USER>(nullptr, nullptr, getToken(), zv::string_set{tag})
                       : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::addUserTagAsync(const char *tag, Zovix2AsyncCall *call)
{
  return zv_given(tag) && call ? doAction<true, TagUserAction, TAG_USER>(call, nullptr, getToken(), zv::string_set{tag})
                               : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::addUserTagsSync(const char **tags, unsigned count)
{
  // Must come before the set is built, because each entry is turned into a string and a null one
  // cannot be.
  if (!zv_given_list(tags, count))
    return ZOVIX2_BAD_ARGUMENT;
  // Building a set drops repeats: "a", "b", "a" sends two tags.
  return doAction<true, TagUserAction, TAG_USER>(nullptr, nullptr, getToken(), zv::string_set(tags, tags + count));
}

Zovix2Status ZvSession::addUserTagsAsync(const char **tags, unsigned count, Zovix2AsyncCall *call)
{
  // The call record is required here as well, since a null one would make doAction run the
  // blocking form.
  if (!zv_given_list(tags, count) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<true, TagUserAction, TAG_USER>(call, nullptr, getToken(), zv::string_set(tags, tags + count));
}
