// The operations of the sign-ins with the maker's own credentials: argument checks and the start of their kinds.
#include "zv_sessionArgs.h"
#include "zv_sessionLogin.h"
#include <string.h>

// Checks the raw C string arguments of the sign-in calls and hands string copies to doAction,
// whose template arguments name the action class and its id. The blocking forms pass a null call
// record and the asynchronous forms pass the caller's. A missing required argument returns
// BAD_ARGUMENT before doAction is reached, so no action starts and no callback is due.
Zovix2Status ZvSession::loginSync(const char *login, const char *password, bool trusted, const char *game)
{
  return startLogin(login, password, trusted, nullptr, game, true);
}

Zovix2Status ZvSession::loginAsync(const char *login, const char *password, bool trusted, Zovix2AsyncCall *call,
  const char *game)
{
  return startLogin(login, password, trusted, call, game, false);
}

Zovix2Status ZvSession::startLogin(const char *login, const char *password, bool trusted, Zovix2AsyncCall *call,
  const char *game, bool blocking)
{
  // blocking serves only this check: a null call is accepted from loginSync and refused from
  // loginAsync. doAction is not told about it and sees just the call pointer.
  if (!zv_given(login) || !zv_given(password) || (!blocking && !call))
    return ZOVIX2_BAD_ARGUMENT;
  // The arguments follow the order of LoginAction::run. trusted lands in its client parameter, so
  // true sends the system id as "client" and false as "declient". game is optional and is not
  // checked.
  return doAction<false, LoginAction, LOGIN>(call, nullptr, zv::string(login), zv::string(password), trusted,
    zv_text(game));
}

Zovix2Status ZvSession::twoStepLoginSync(const char *login, const char *password, const char *code, bool trusted)
{
  if (!zv_given(login) || !zv_given(password) || !zv_given(code))
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, TwoStepLoginAction, TWO_STEP_LOGIN>(nullptr, nullptr, zv::string(login), zv::string(password),
    zv::string(code), trusted);
}

Zovix2Status ZvSession::twoStepLoginAsync(const char *login, const char *password, const char *code, bool trusted,
  Zovix2AsyncCall *call)
{
  // call is checked as well, because passing null on to doAction would select the blocking form.
  if (!zv_given(login) || !zv_given(password) || !zv_given(code) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, TwoStepLoginAction, TWO_STEP_LOGIN>(call, nullptr, zv::string(login), zv::string(password),
    zv::string(code), trusted);
}

Zovix2Status ZvSession::tokenLoginSync(const char *token)
{
  return zv_given(token) ? doAction<false, TokenLoginAction, TOKEN_LOGIN>(nullptr, nullptr, zv::string(token))
                         : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::tokenLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  // The && binds tighter than the conditional, so both the token and the call record must be
  // present.
  return zv_given(token) && call ? doAction<false, TokenLoginAction, TOKEN_LOGIN>(call, nullptr, zv::string(token))
                                 : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::stokenLoginSync(const char *stoken)
{
  return zv_given(stoken) ? doAction<false, StokenLoginAction, STOKEN_LOGIN>(nullptr, nullptr, zv::string(stoken))
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::stokenLoginAsync(const char *stoken, Zovix2AsyncCall *call)
{
  return zv_given(stoken) && call ? doAction<false, StokenLoginAction, STOKEN_LOGIN>(call, nullptr, zv::string(stoken))
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::ssoStokenLoginSync(const char *stoken)
{
  // Same class as the plain stoken sign-in; the different id selects the other URL and adds the
  // "format" field.
  return zv_given(stoken) ? doAction<false, StokenLoginAction, SSO_STOKEN_LOGIN>(nullptr, nullptr, zv::string(stoken))
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::ssoStokenLoginAsync(const char *stoken, Zovix2AsyncCall *call)
{
  return zv_given(stoken) && call
           ? doAction<false, StokenLoginAction, SSO_STOKEN_LOGIN>(call, nullptr, zv::string(stoken))
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::guestLoginSync(const char *guestId, const char *nick, bool known)
{
  return guestLoginAsync(guestId, nullptr, nick, known);
}

// A null call record runs the blocking form.
Zovix2Status ZvSession::guestLoginAsync(const char *guestId, Zovix2AsyncCall *call, const char *nick, bool known)
{
  // One copy is taken under the lock, so the key tested for emptiness is the same one that signs
  // the request, even if the session's key changes meanwhile.
  const zv::string key = locked(guestKey);
  // zv_given comes first so that strlen never sees a null pointer. An id of 9 bytes is refused,
  // one of 10 is accepted.
  if (!zv_given(guestId) || strlen(guestId) < 10 || key.empty())
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, GuestLoginAction, GUEST_LOGIN>(call, nullptr, zv::string(guestId), key, zv_text(nick), known);
}

Zovix2Status ZvSession::webLoginSync(const char *sessionId)
{
  if (!zv_given(sessionId))
    return ZOVIX2_BAD_ARGUMENT;
  // Stops an earlier web sign-in before starting the new one. It comes after the argument check,
  // so a bad call leaves the earlier one alone.
  stopAction(WEB_LOGIN);
  return doAction<false, WebLoginAction, WEB_LOGIN>(nullptr, nullptr, zv::string(sessionId));
}

Zovix2Status ZvSession::webLoginAsync(const char *sessionId, Zovix2AsyncCall *call)
{
  if (!zv_given(sessionId) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // Reached only with a call record present; a null one returns above without stopping anything.
  stopAction(WEB_LOGIN);
  return doAction<false, WebLoginAction, WEB_LOGIN>(call, nullptr, zv::string(sessionId));
}
