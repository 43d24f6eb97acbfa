// The sign-in, token and link operations of the session. Their request kinds are not part of the session yet:
// each checks its arguments (2 when they fail), then answers 0xFFFF without a request, a callback or an
// out-parameter written (but for the forms that write theirs in every case, which store null).
#include "zv_session.h"
#include "zv_sessionArgs.h"
#include <string.h>

Zovix2Status ZvSession::psnLoginSync(const char *code, const char *game, int, const char *, const char *)
{
  return zv_checked_only(zv_given(code) && zv_given(game));
}

Zovix2Status ZvSession::psnLoginAsync(const char *code, const char *game, int, const char *, Zovix2AsyncCall *call, const char *)
{
  return zv_checked_only(zv_given(code) && zv_given(game) && call);
}

Zovix2Status ZvSession::steamLoginSync(bool, const void *ticket, unsigned ticketSize, int, const char *nick, const char *lang, bool)
{
  return zv_checked_only(ticket && ticketSize > 0 && zv_given(nick) && zv_given(lang));
}

Zovix2Status ZvSession::steamLoginAsync(bool, const void *ticket, unsigned ticketSize, int, const char *nick, const char *lang, bool, Zovix2AsyncCall *call)
{
  return zv_checked_only(ticket && ticketSize > 0 && zv_given(nick) && zv_given(lang) && call);
}

Zovix2Status ZvSession::dmmLoginSync(bool, const char *dmmId, const char *dmmToken, const char *appId, const char *game)
{
  return zv_checked_only(zv_given(dmmId) && zv_given(dmmToken) && zv_given(appId) && zv_given(game));
}

Zovix2Status ZvSession::dmmLoginAsync(bool, const char *dmmId, const char *dmmToken, const char *appId, const char *game, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(dmmId) && zv_given(dmmToken) && zv_given(appId) && zv_given(game) && call);
}

Zovix2Status ZvSession::xboxLoginSync(const char *token, const char *signature)
{
  return zv_checked_only(zv_given(token) && signature);
}

Zovix2Status ZvSession::xboxLoginAsync(const char *token, const char *signature, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && signature && call);
}

Zovix2Status ZvSession::nswitchLoginSync(const char *token, const char *nick, const char *game)
{
  return zv_checked_only(token && nick && zv_given(game));
}

Zovix2Status ZvSession::nswitchLoginAsync(const char *token, const char *nick, const char *game, Zovix2AsyncCall *call)
{
  return zv_checked_only(token && nick && zv_given(game) && call);
}

Zovix2Status ZvSession::epicLoginSync(const char *token, const char *game)
{
  return zv_checked_only(zv_given(token) && zv_given(game));
}

Zovix2Status ZvSession::epicLoginAsync(const char *token, const char *game, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && zv_given(game) && call);
}

Zovix2Status ZvSession::appleLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::appleLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::googlePlayLoginSync(const char *code, const char *)
{
  return zv_checked_only(zv_given(code));
}

Zovix2Status ZvSession::googlePlayLoginAsync(const char *code, Zovix2AsyncCall *call, const char *)
{
  return zv_checked_only(zv_given(code) && call);
}

Zovix2Status ZvSession::facebookLoginSync(const char *token, bool)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::facebookLoginAsync(const char *token, bool, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::firebaseLoginSync(const char *firebaseId, bool)
{
  return zv_checked_only(zv_given(firebaseId) && !locked(firebaseKey).empty());
}

Zovix2Status ZvSession::firebaseLoginAsync(const char *firebaseId, Zovix2AsyncCall *, bool)
{
  return zv_checked_only(zv_given(firebaseId) && !locked(firebaseKey).empty());
}

Zovix2Status ZvSession::samsungLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::samsungLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::externalLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::externalLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::huaweiLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::huaweiLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::nvidiaLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::nvidiaLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::vkLoginSync(const char *token, const char *clientId)
{
  return zv_checked_only(zv_given(token) && zv_given(clientId));
}

Zovix2Status ZvSession::vkLoginAsync(const char *token, const char *clientId, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && zv_given(clientId) && call);
}

Zovix2Status ZvSession::varnelLoginSync(const char *token)
{
  return zv_checked_only(zv_given(token));
}

Zovix2Status ZvSession::varnelLoginAsync(const char *token, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(token) && call);
}

Zovix2Status ZvSession::tencentLoginSync()
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::tencentLoginAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::wegameLoginSync(unsigned long, const char *ticket, const char *)
{
  return zv_checked_only(zv_given(ticket));
}

Zovix2Status ZvSession::wegameLoginAsync(unsigned long, const char *ticket, Zovix2AsyncCall *call, const char *)
{
  return zv_checked_only(zv_given(ticket) && call);
}

