// The session object: construction, release, the cached user and platform values and their getters.
#include "zv_sessionActions.h"
#include "zv_sessionDefaults.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_system.h>
#include <memory/tmv_memBase.h>
#include <mutex>
#include <time.h>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
} // namespace

// memalloc and memfree_anywhere have to stay a pair: the create functions at the end reach the
// first through new, and the delete this in free() reaches the second. Changing one side alone
// would return a block to the wrong allocator.
void *ZvSession::operator new(size_t size) { return memalloc(size); }
void ZvSession::operator delete(void *p) { memfree_anywhere(p); }

ZvSession::ZvSession(const char *nameText, const char *gameText, uint32_t id, const char *distrText) : appId(id)
{
  const ZvSessionDefaults &d = zv_session_defaults();
  authFallbackIp = d.authFallbackIp;
  zvpmasterFallbackIp = d.zvpmasterFallbackIp;
  apiFallbackIp = d.apiFallbackIp;
  fillUrls();
  if (nameText && *nameText)
  {
    name = nameText;
    // The suffix is set on the client that ZvHttp::self() returns and not on the session, so a
    // later session with a name sets it again, copies from createFromMe included.
    ZvHttp::self()->setUserAgentSuffix(name);
  }
  if (distrText && *distrText)
    distr = distrText;
  if (gameText && *gameText)
    game = gameText;
  ZvDebug::out("Created zovix2 session for %s / %u / %s", name.c_str(), appId, distr.c_str());
}

ZvSession::~ZvSession() = default;

// Gives each request kind its default URL, then sorts the kinds into host groups by comparing the
// URL's host with the four default hosts. It only sets group bits and never clears them, so it
// relies on the empty bitsets of a session under construction.
void ZvSession::fillUrls()
{
  const ZvSessionDefaults &d = zv_session_defaults();
  // The order must follow HostGroup, because the position in this array is used as the index into
  // groups: a host equal to apiHost is found at 2, which is API_GROUP.
  const zv::string *hosts[GROUP_COUNT] = {&d.authHost, &d.ssoHost, &d.apiHost, &d.zvpmasterHost};
  for (int id = 0; id < ACTION_COUNT; id++)
  {
    urls[id] = ZvUrl();
    const ZvSessionUrlEntry *e = zv_session_url_entry(id);
    if (!e)
      continue;
    urls[id] = zv_session_default_url(*e, d);
    const zv::string host = urls[id].host();
    // Without this check an empty URL, having no host to compare, could match a group whose
    // default host is empty too.
    if (urls[id].empty())
      continue;
    for (int g = 0; g < GROUP_COUNT; g++)
      if (host == *hosts[g])
      {
        groups[g].set(size_t(id));
        // The first match wins: if two groups have the same default host, the kind lands in the
        // lower-numbered one only.
        break;
      }
  }
}

ZvSession *ZvSession::createFromMe() const { return createFromMe(appId); }

// Only the names, the distr and the app id cross over. The copy starts signed out with default
// URLs and options, so a token or a changed setting of this session does not reach it.
ZvSession *ZvSession::createFromMe(uint32_t id) const
{
  return new ZvSession(name.c_str(), game.c_str(), id, distr.c_str());
}

void ZvSession::free()
{
  {
    Guard g(lock);
    // Every running action is asked to stop before any is waited for, so they wind down side by
    // side instead of one after another.
    for (int id = 0; id < ACTION_COUNT; id++)
      if (slots[id] && !slots[id]->completion.check())
      {
        ZvDebug::out("Action %d is active, stop it", id);
        slots[id]->stop();
      }
  }
  for (;;)
  {
    bool waiting = false;
    {
      // The lock covers one sweep and is dropped before the sleep. An action that is finishing may
      // still need it to store results through the setters, and could never complete if it were
      // held here.
      Guard g(lock);
      for (int id = 0; id < ACTION_COUNT; id++)
      {
        if (!slots[id])
          continue;
        if (slots[id]->completion.check())
        {
          // The slot is cleared under the same lock as the delete, so answer() never finds a
          // deleted action in it.
          delete slots[id];
          slots[id] = nullptr;
          continue;
        }
        ZvDebug::out("Action %d is still active, waiting more", id);
        waiting = true;
      }
    }
    if (!waiting)
      break;
    // Suppose one action ends during the first sleep and another during the third: the second
    // sweep deletes the first action, the fourth deletes the other, and the loop ends.
    ZvSystem::sleep(100);
  }
  // Nothing may touch the object after this, so other threads must have stopped using the session
  // before free() is called.
  delete this;
}

IZovix2UserProc *ZvSession::user() { return this; }
IZovix2ItemProc *ZvSession::item() { return this; }

IZovix2Answer *ZvSession::answer(void *handle)
{
  if (!handle)
    return nullptr;
  Guard g(lock);
  // The handle is only compared with the slots and never dereferenced, so a handle whose action is
  // gone can be looked up without reading freed memory. The returned pointer lies inside the
  // action and ends with it.
  for (AsyncAction *a : slots)
    if (a && static_cast<void *>(a) == handle)
      return &a->answer;
  return nullptr;
}

uint32_t ZvSession::getStateSync()
{
  Guard g(lock);
  return state;
}

IZovix2String *ZvSession::newString(const zv::string &value) { return new ZvSessionString(value); }

// The parameter has to stay a reference: passed by value, the member would be copied at the call,
// before the lock is taken. The returned copy is made before the guard lets go.
zv::string ZvSession::locked(const zv::string &value) const
{
  Guard g(lock);
  return value;
}

ZvUrl ZvSession::urlOf(ActionId id) const
{
  Guard g(lock);
  return urls[id];
}

zv::string ZvSession::getToken() const { return locked(token); }

float ZvSession::goldRateValue() const
{
  Guard g(lock);
  return tencentGoldRate;
}

ZvSession::LoginContext ZvSession::loginContext() const
{
  Guard g(lock);
  LoginContext c;
  c.game = game;
  c.distr = distr;
  c.appId = appId;
  c.meta = metaRequest;
  return c;
}

uint32_t ZvSession::psnConnectTimeout() const
{
  Guard g(lock);
  return psnConnectTimeoutSec;
}

IZovix2String *ZvSession::getXboxLoginUrlSync() const { return newString(urls[XBOX_LOGIN].str()); }
Zovix2Status ZvSession::getXboxLoginUrlSync(zv::string &url) const
{
  url = urls[XBOX_LOGIN].str();
  return ZOVIX2_OK;
}
IZovix2String *ZvSession::getXboxLinkUrlSync() const { return newString(urls[XBOX_LINK].str()); }
Zovix2Status ZvSession::getXboxLinkUrlSync(zv::string &url) const
{
  url = urls[XBOX_LINK].str();
  return ZOVIX2_OK;
}

uint32_t ZvSession::getTencentZoneIdSync()
{
  Guard g(lock);
  return tencentZoneId;
}
IZovix2String *ZvSession::getTencentAppDataSync() { return newString(locked(tencentAppData)); }
Zovix2Status ZvSession::getTencentAppDataSync(zv::string &data)
{
  data = locked(tencentAppData);
  return ZOVIX2_OK;
}
IZovix2String *ZvSession::getUserTokenSync() { return newString(locked(token)); }
Zovix2Status ZvSession::getUserTokenSync(zv::string &out)
{
  out = locked(token);
  return ZOVIX2_OK;
}
IZovix2String *ZvSession::getUserJwtSync() { return newString(locked(jwt)); }
Zovix2Status ZvSession::getUserJwtSync(zv::string &out)
{
  out = locked(jwt);
  return ZOVIX2_OK;
}
IZovix2String *ZvSession::getCountryCodeSync() { return newString(locked(country)); }
Zovix2Status ZvSession::getCountryCodeSync(zv::string &out)
{
  out = locked(country);
  return ZOVIX2_OK;
}
int64_t ZvSession::getUserTokenExpirationTime()
{
  Guard g(lock);
  return tokenExpiry;
}
int64_t ZvSession::getUserTokenLifeTime()
{
  Guard g(lock);
  return tokenLifetime;
}

// The two-step values are written on a request's worker thread: read and written under the lock.
bool ZvSession::isHasTwoStepRequest() const
{
  Guard g(lock);
  return !twoStepRequestId.empty() && !twoStepUserId.empty();
}
bool ZvSession::isHasOrvikPassTwoStepTypeSync() const
{
  Guard g(lock);
  return twoStepOrvikPass;
}
bool ZvSession::isHasQmAssistantTwoStepTypeSync() const
{
  Guard g(lock);
  return twoStepQmAssistant;
}
bool ZvSession::isHasEmailTwoStepTypeSync() const
{
  Guard g(lock);
  return twoStepEmail;
}

int32_t ZvSession::getNswitchEshopErrorCodeSync() const
{
  Guard g(lock);
  return eshopErrorCode;
}
IZovix2String *ZvSession::getNswitchEshopErrorMessageSync() const { return newString(locked(eshopErrorMessage)); }
Zovix2Status ZvSession::getNswitchEshopErrorMessageSync(zv::string &message) const
{
  message = locked(eshopErrorMessage);
  return ZOVIX2_OK;
}
Zovix2Status ZvSession::getDistrSync(zv::string &out) const
{
  out = locked(distr);
  return ZOVIX2_OK;
}
bool ZvSession::getPsnPlusStatusSync() const
{
  Guard g(lock);
  return psnPlus;
}
bool ZvSession::getGamePassStatusSync() const
{
  Guard g(lock);
  return gamePass;
}
int32_t ZvSession::getVarnelFcmSync() const
{
  Guard g(lock);
  return varnelFcm;
}
Zovix2Status ZvSession::getVarnelMsgSync(zv::string &message) const
{
  message = locked(varnelMessage);
  return ZOVIX2_OK;
}
Zovix2Status ZvSession::getVarnelAccountIdSync(zv::string &id) const
{
  Guard g(lock);
  if (varnelFcm >= 0)
    id = login;
  return ZOVIX2_OK;
}

void ZvSession::onLogin(const zv::string &loginText, const zv::string &nickText, const zv::string &userIdText,
  const zv::string &tokenText, const zv::string &jwtText, const zv::string &tagsText, const zv::string &countryText,
  int64_t lifetime, const zv::string &nickOrigText, const zv::string &nickSuffixText, const zv::string_map &metaValues)
{
  Guard g(lock);
  state |= 1;
  login = loginText;
  nick = nickText;
  nickOrig = nickOrigText;
  nickSuffix = nickSuffixText;
  userId = userIdText;
  token = tokenText;
  jwt = jwtText;
  tags = tagsText;
  country = countryText;
  tokenLifetime = lifetime;
  meta = metaValues;
  // The expiry is an absolute time by this machine's clock: a lifetime of 3600 stored at time 1000
  // gives 4600.
  tokenExpiry = lifetime + int64_t(time(nullptr));
}

void ZvSession::onNewToken(const zv::string &tokenText, int64_t lifetime)
{
  Guard g(lock);
  token = tokenText;
  tokenLifetime = lifetime;
  tokenExpiry = int64_t(time(nullptr)) + lifetime;
}

void ZvSession::onNewJwt(const zv::string &value)
{
  Guard g(lock);
  jwt = value;
}

void ZvSession::onNewTags(const zv::string &value)
{
  Guard g(lock);
  tags = value;
}

// Only the token and the signed-in bit go. Login, jwt, tags and expiry keep their last values, so
// it is getStateSync that tells whether a user is signed in, not those getters.
void ZvSession::logoff()
{
  Guard g(lock);
  token.clear();
  state &= ~1u;
}

// Replaces the whole two-step record, so empty ids withdraw an earlier request. The three flags
// are neighbouring bools in the order Orvik pass, email, QmAssistant, and a swapped pair would
// still compile.
void ZvSession::onTwoStepResponse(const zv::string &requestId, const zv::string &user, bool hasOrvikPass, bool hasEmail,
  bool hasQmAssistant)
{
  Guard g(lock);
  twoStepRequestId = requestId;
  twoStepUserId = user;
  twoStepOrvikPass = hasOrvikPass;
  twoStepEmail = hasEmail;
  twoStepQmAssistant = hasQmAssistant;
}

void ZvSession::onTencentZoneId(uint32_t id)
{
  Guard g(lock);
  tencentZoneId = id;
}

void ZvSession::onTencentAppData(const zv::string &text)
{
  Guard g(lock);
  tencentAppData = text;
}

void ZvSession::onTencentPaymentConf(float rate)
{
  Guard g(lock);
  tencentGoldRate = rate;
}

void ZvSession::onNswitchLogin(int32_t code, const zv::string &message)
{
  Guard g(lock);
  eshopErrorCode = code;
  eshopErrorMessage = message;
}

void ZvSession::onPsnLogin(bool plus)
{
  Guard g(lock);
  psnPlus = plus;
}

void ZvSession::onXboxLogin(bool pass)
{
  Guard g(lock);
  gamePass = pass;
}

void ZvSession::onVarnelLogin(int32_t fcm)
{
  Guard g(lock);
  varnelFcm = fcm;
}

void ZvSession::onVarnelLoginFail(const zv::string &message)
{
  Guard g(lock);
  varnelMessage = message;
}

void ZvSession::onWegameLogin(uint64_t id)
{
  Guard g(lock);
  wegameId = id;
}

bool ZvSession::isProjectName(const zv::string &name)
{
  return !name.empty() && name.find('/') == zv::string::npos && name != "." && name != "..";
}

bool ZvSession::getDescFilePath(const ZvPath &folder, const zv::string &projectName, ZvPath &out)
{
  // The name is checked before it becomes part of a path, and a refused name leaves out untouched.
  if (!isProjectName(projectName))
    return false;
  out = folder;
  out.append(projectName);
  out.setExt("zvp");
  // By now out is filled, so false for a missing file still leaves the path that was tried: folder
  // "data" with project "game" gives game.zvp inside data.
  return ZvFs::fileExists(out);
}

// C linkage rules out overloads, so each set of arguments needs a function name of its own. The
// caller owns the new session and ends it with free().
extern "C"
{
  IZovix2Session *zovix2_create_session(const char *name) { return new ZvSession(name, nullptr, 0, nullptr); }
  IZovix2Session *zovix2_create_app_session(const char *name, uint32_t appId)
  {
    return new ZvSession(name, nullptr, appId, nullptr);
  }
  IZovix2Session *zovix2_create_session_distr(const char *name, const char *distr)
  {
    return new ZvSession(name, nullptr, 0, distr);
  }
  IZovix2Session *zovix2_create_app_session_distr(const char *name, uint32_t appId, const char *distr)
  {
    return new ZvSession(name, nullptr, appId, distr);
  }
  IZovix2Session *zovix2_create_app_game_session_distr(const char *name, const char *game, uint32_t appId,
    const char *distr)
  {
    return new ZvSession(name, game, appId, distr);
  }
  IZovix2Session *zovix2_create_session_from_session(IZovix2Session *session)
  {
    // The downcast is unchecked, so the argument must be a session made by these functions. Null
    // gives a new unnamed session with app id 0 instead of a failure.
    return session ? static_cast<ZvSession *>(session)->createFromMe() : new ZvSession(nullptr, nullptr, 0, nullptr);
  }
  IZovix2Session *zovix2_create_session_from_session_app(IZovix2Session *session, uint32_t appId)
  {
    return session ? static_cast<ZvSession *>(session)->createFromMe(appId) : new ZvSession(nullptr, nullptr, appId, nullptr);
  }
}
