// The session object: the three public interfaces over one set of state, the action slots and the starters.
#pragma once
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_url.h>
#include <zovix2Session/izovix2_answer.h>
#include <zovix2Session/izovix2_itemProc.h>
#include <zovix2Session/izovix2_session.h>
#include <zovix2Session/izovix2_userProc.h>
#include <atomic>
#include <bitset>
#include <new>

// Holds one client session: who is signed in, which URLs and timeouts its requests use, and the
// requests in progress. A request kind has one number, its ActionId, which picks its action slot,
// its URL and its bit in the host groups. An action runs on a worker thread and reports through
// the on... setters, which write under the lock; getters such as getUserTokenSync then hand out
// copies. A session ends with free(), which stops the actions and waits for them before it deletes
// the object.
class ZvSession final : public IZovix2Session, public IZovix2UserProc, public IZovix2ItemProc
{
public:
  // One slot per request kind.
  enum ActionId : int32_t
  {
    // The values index slots, urls and the group bitsets, and doAction takes one as a template
    // argument, so two kinds must never share a number.
    LOGIN = 0, USER_INFO = 1, PURCH_COUNT = 2, CHECK_VERSION = 3, GET_ZVP = 4, GET_ZVP_VERSION = 5, PURCHASE = 6,
    RENEW_TOKEN = 7, ITEM_INFO = 8, MULTI_ITEM_INFO = 9, MULTI_PURCH_COUNT = 10, BASIC_USER_INFO = 11,
    OPEN_ITEM_PAGE = 12, TOKEN_LOGIN = 13, ACTIVATE = 14, LOGGED_URL = 15, PSN_LOGIN = 16, GET_STOKEN = 17,
    STOKEN_LOGIN = 18, TWO_STEP_LOGIN = 19, TAG_USER = 20, TENCENT_LOGIN = 21, GET_VERSION = 22, STEAM_LOGIN = 23,
    TENCENT_BUY_GOLD = 24, TENCENT_PAYMENT_CONF = 25, STEAM_LINK_TOKEN = 26, DMM_LOGIN = 27, CHECK_NEWER_ZVP = 28,
    GET_TWO_STEP_CODE = 29, SSO_STOKEN_LOGIN = 30, XBOX_LOGIN = 31, XBOX_LINK = 32, SSO_LOGGED_URL = 33,
    SSO_SHORT_TOKEN_LOGIN_URL = 34, NSWITCH_LOGIN = 35, SSO_GET_SHORT_TOKEN = 36, EPIC_LOGIN = 37,
    WEB_LOGIN_SESSION_ID = 38, WEB_LOGIN = 39, WEB_LOGIN_HOST = 40, VARNEL_LOGIN = 41, RENEW_JWT = 42,
    APPLE_LOGIN = 43, VARNEL_LOGGED_URL = 44, GOOGLE_PLAY_LOGIN = 45, WEGAME_LOGIN = 46, FIREBASE_LOGIN = 47,
    GUEST_LOGIN = 48, GOOGLE_PURCHASE = 49, FACEBOOK_LOGIN = 50, APPLE_PURCHASE = 51, SAMSUNG_LOGIN = 52,
    GET_OPENID_JWT = 53, EXTERNAL_LOGIN = 54, HUAWEI_LOGIN = 55, HUAWEI_PURCHASE = 56, NVIDIA_LOGIN = 57,
    VK_LOGIN = 58,
    // Must stay one above the highest kind, because it sizes the arrays: with VK_LOGIN at 58 there
    // are 59 entries, 0 to 58.
    ACTION_COUNT = 59,
  };
  // A kind joins a group by the host of its default URL and not by its name, so a kind served from
  // some other host is in none of them.
  enum HostGroup : int32_t
  {
    AUTH_GROUP = 0,
    SSO_GROUP = 1,
    API_GROUP = 2,
    ZVPMASTER_GROUP = 3,
    GROUP_COUNT = 4,
  };

  // The action classes are incomplete in this header. Code that looks inside one, as free() does
  // when it reads completion, has to include zv_sessionActions.h first.
  class AsyncAction;
  class AsyncHttpAction;
  class FallbackAction;
  class CommonLoginAction;
  class LoginAction;
  class TwoStepLoginAction;
  class TokenLoginAction;
  class StokenLoginAction;
  class GuestLoginAction;
  class WebLoginAction;

  // What a kind of the fallback table gets: host list and address (both may be null).
  struct FallbackData
  {
    // Plain pointers and not copies: what they point at must outlive their use and stay unchanged
    // meanwhile, which is why fallbackFor is called under the session lock.
    const zv::string_vector *hosts = nullptr;
    const zv::string *address = nullptr;
    bool useAddress = false;
  };

  // Null and empty texts are treated alike and leave the member empty, so a caller passes null for
  // whatever it does not have. An app id of 0 is accepted as it is.
  ZvSession(const char *name, const char *game, uint32_t appId, const char *distr);
  // Defaulted, and it does not look at the slots: deleting a session directly would leave its
  // actions running and their memory unreleased. Use free() instead.
  ~ZvSession();
  // A copy would hold the same raw action pointers, and both objects would delete them.
  ZvSession(const ZvSession &) = delete;
  ZvSession &operator=(const ZvSession &) = delete;
  static void *operator new(size_t size);
  static void operator delete(void *p);

  ZvSession *createFromMe() const;
  ZvSession *createFromMe(uint32_t appId) const;

  // Blocks until the running actions have completed, so the time it takes depends on them, and
  // then destroys the object. Pointers obtained from user(), item() and answer() end with it.
  void free() override;
  // user() and item() return this same object seen through another base class, so there is nothing
  // to release separately.
  IZovix2UserProc * user() override;
  IZovix2ItemProc * item() override;
  // Takes the handle that a successful start wrote to Zovix2AsyncCall::action. Null, or a handle
  // found in no slot, gives null.
  IZovix2Answer * answer(void *handle) override;
  // Bit 0 is set by onLogin and cleared by logoff: a new session reads 0, and a signed-in one
  // reads an odd number.
  uint32_t getStateSync() override;
  // The three option setters share one list of ids and differ in the type of the value.
  // ZOVIX2_BAD_ARGUMENT is the status for an unknown option.
  Zovix2Status setOptionIntSync(Zovix2SessionOptions option, int value) override;
  Zovix2Status setOptionStringSync(Zovix2SessionOptions option, const char *value) override;
  Zovix2Status setOptionStringsSync(Zovix2SessionOptions option, const char **values, unsigned count) override;
  Zovix2Status loginSync(const char *login, const char *password, bool trusted, const char *game) override;
  // Many operations come in such pairs. The Sync form returns the final status itself; the Async
  // form delivers it through the callback in call, and a successful start fills in call's action
  // handle.
  Zovix2Status loginAsync(const char *login, const char *password, bool trusted, Zovix2AsyncCall *call, const char *game) override;
  Zovix2Status twoStepLoginSync(const char *login, const char *password, const char *code, bool trusted) override;
  Zovix2Status twoStepLoginAsync(const char *login, const char *password, const char *code, bool trusted, Zovix2AsyncCall *call) override;
  Zovix2Status psnLoginSync(const char *code, const char *game, int issuer, const char *lang, const char *title) override;
  Zovix2Status psnLoginAsync(const char *code, const char *game, int issuer, const char *lang, Zovix2AsyncCall *call, const char *title) override;
  // The ticket is raw bytes with a length, not text. It may contain zero bytes, so ticketSize must
  // give its full size.
  Zovix2Status steamLoginSync(bool withToken, const void *ticket, unsigned ticketSize, int appId, const char *nick, const char *lang, bool known) override;
  Zovix2Status steamLoginAsync(bool withToken, const void *ticket, unsigned ticketSize, int appId, const char *nick, const char *lang, bool known, Zovix2AsyncCall *call) override;
  Zovix2Status dmmLoginSync(bool flag, const char *dmmId, const char *dmmToken, const char *appId, const char *game) override;
  Zovix2Status dmmLoginAsync(bool flag, const char *dmmId, const char *dmmToken, const char *appId, const char *game, Zovix2AsyncCall *call) override;
  Zovix2Status xboxLoginSync(const char *token, const char *signature) override;
  Zovix2Status xboxLoginAsync(const char *token, const char *signature, Zovix2AsyncCall *call) override;
  // Text results come in two forms: a new IZovix2String made on each call, to which the session
  // keeps no pointer, or a copy assigned to the caller's zv::string.
  IZovix2String * getXboxLoginUrlSync() const override;
  Zovix2Status getXboxLoginUrlSync(zv::string &url) const override;
  Zovix2Status nswitchLoginSync(const char *token, const char *nick, const char *game) override;
  Zovix2Status nswitchLoginAsync(const char *token, const char *nick, const char *game, Zovix2AsyncCall *call) override;
  Zovix2Status epicLoginSync(const char *token, const char *game) override;
  Zovix2Status epicLoginAsync(const char *token, const char *game, Zovix2AsyncCall *call) override;
  Zovix2Status appleLoginSync(const char *token) override;
  Zovix2Status appleLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status googlePlayLoginSync(const char *code, const char *firebaseId) override;
  Zovix2Status googlePlayLoginAsync(const char *code, Zovix2AsyncCall *call, const char *firebaseId) override;
  Zovix2Status facebookLoginSync(const char *token, bool limited) override;
  Zovix2Status facebookLoginAsync(const char *token, bool limited, Zovix2AsyncCall *call) override;
  Zovix2Status firebaseLoginSync(const char *firebaseId, bool known) override;
  Zovix2Status firebaseLoginAsync(const char *firebaseId, Zovix2AsyncCall *call, bool known) override;
  Zovix2Status guestLoginSync(const char *guestId, const char *nick, bool known) override;
  Zovix2Status guestLoginAsync(const char *guestId, Zovix2AsyncCall *call, const char *nick, bool known) override;
  Zovix2Status samsungLoginSync(const char *token) override;
  Zovix2Status samsungLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status externalLoginSync(const char *token) override;
  Zovix2Status externalLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status huaweiLoginSync(const char *token) override;
  Zovix2Status huaweiLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status nvidiaLoginSync(const char *token) override;
  Zovix2Status nvidiaLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status vkLoginSync(const char *token, const char *clientId) override;
  Zovix2Status vkLoginAsync(const char *token, const char *clientId, Zovix2AsyncCall *call) override;
  Zovix2Status tokenLoginSync(const char *token) override;
  Zovix2Status tokenLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status stokenLoginSync(const char *stoken) override;
  Zovix2Status stokenLoginAsync(const char *stoken, Zovix2AsyncCall *call) override;
  Zovix2Status ssoStokenLoginSync(const char *stoken) override;
  Zovix2Status ssoStokenLoginAsync(const char *stoken, Zovix2AsyncCall *call) override;
  Zovix2Status getWebLoginSessionIdSync(IZovix2String **id) override;
  Zovix2Status getWebLoginSessionIdSync(zv::string &id) override;
  Zovix2Status getWebLoginSessionIdAsync(Zovix2AsyncCall *call) override;
  Zovix2Status webLoginSync(const char *sessionId) override;
  Zovix2Status webLoginAsync(const char *sessionId, Zovix2AsyncCall *call) override;
  Zovix2Status varnelLoginSync(const char *token) override;
  Zovix2Status varnelLoginAsync(const char *token, Zovix2AsyncCall *call) override;
  Zovix2Status tencentLoginSync() override;
  Zovix2Status tencentLoginAsync(Zovix2AsyncCall *call) override;
  Zovix2Status wegameLoginSync(unsigned long wegameId, const char *ticket, const char *nick) override;
  Zovix2Status wegameLoginAsync(unsigned long wegameId, const char *ticket, Zovix2AsyncCall *call, const char *nick) override;
  // Reads 0 until a request stores a zone through onTencentZoneId.
  uint32_t getTencentZoneIdSync() override;
  IZovix2String * getTencentAppDataSync() override;
  Zovix2Status getTencentAppDataSync(zv::string &data) override;
  Zovix2Status getSteamLinkTokenSync(const void *ticket, unsigned ticketSize, int appId, IZovix2String **token) override;
  Zovix2Status getSteamLinkTokenSync(const void *ticket, unsigned ticketSize, int appId, zv::string &token) override;
  Zovix2Status getSteamLinkTokenAsync(const void *ticket, unsigned ticketSize, int appId, Zovix2AsyncCall *call) override;
  Zovix2Status linkXboxSync(const char *login, const char *authorization, const char *signature) override;
  Zovix2Status linkXboxAsync(const char *login, const char *authorization, const char *signature, Zovix2AsyncCall *call) override;
  IZovix2String * getXboxLinkUrlSync() const override;
  Zovix2Status getXboxLinkUrlSync(zv::string &url) const override;
  // The text is empty before the first token is stored and again after logoff, which clears it. An
  // empty result is therefore not an error, and the other overload still answers ZOVIX2_OK.
  IZovix2String * getUserTokenSync() override;
  Zovix2Status getUserTokenSync(zv::string &token) override;
  // Unlike the token, the jwt survives logoff: onLogin and onNewJwt replace it, and logoff leaves
  // it alone.
  IZovix2String * getUserJwtSync() override;
  Zovix2Status getUserJwtSync(zv::string &jwt) override;
  IZovix2String * getCountryCodeSync() override;
  Zovix2Status getCountryCodeSync(zv::string &country) override;
  // An absolute time in the seconds of time(), worked out from the local clock when the token was
  // stored, and 0 before that. Compare it with the same clock, since a change of the system time
  // shifts the result.
  int64_t getUserTokenExpirationTime() override;
  // The lifetime as it was stored, not the time left: a token of 3600 seconds still reads 3600
  // half an hour later.
  int64_t getUserTokenLifeTime() override;
  Zovix2Status renewUserTokenSync() override;
  Zovix2Status renewUserTokenAsync(Zovix2AsyncCall *call) override;
  Zovix2Status renewUserJwtSync() override;
  Zovix2Status renewUserJwtAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getTwoStepCodeAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getTwoStepCodeSync(IZovix2String **code) override;
  Zovix2Status getTwoStepCodeSync(zv::string &code) override;
  Zovix2Status getLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra) override;
  Zovix2Status getLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra) override;
  Zovix2Status getLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra) override;
  Zovix2Status getSsoLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra1, const char *extra2) override;
  Zovix2Status getSsoLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra1, const char *extra2) override;
  Zovix2Status getSsoLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra1, const char *extra2) override;
  Zovix2Status getVarnelLoggedUrlSync(const char *url, IZovix2String **loggedUrl) override;
  Zovix2Status getVarnelLoggedUrlSync(const char *url, zv::string &loggedUrl) override;
  Zovix2Status getVarnelLoggedUrlAsync(const char *url, Zovix2AsyncCall *call) override;
  Zovix2Status getSsoShortTokenSync(IZovix2String **token) override;
  Zovix2Status getSsoShortTokenSync(zv::string &token) override;
  Zovix2Status getSsoShortTokenAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getUserStokenSync(IZovix2String **stoken) override;
  Zovix2Status getUserStokenSync(zv::string &stoken) override;
  Zovix2Status getUserStokenAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getOpenIdJwtSync(IZovix2String **jwt) override;
  Zovix2Status getOpenIdJwtSync(zv::string &jwt) override;
  Zovix2Status getOpenIdJwtAsync(Zovix2AsyncCall *call) override;
  // True when both the request id and the user id of the last two-step response are non-empty. One
  // of them alone counts as no request.
  bool isHasTwoStepRequest() const override;
  // The three type flags come from the same response as the ids, and onLogin does not reset them.
  // Read them only while isHasTwoStepRequest is true.
  bool isHasOrvikPassTwoStepTypeSync() const override;
  bool isHasQmAssistantTwoStepTypeSync() const override;
  bool isHasEmailTwoStepTypeSync() const override;
  // Reads 0, with an empty message, until onNswitchLogin stores a code and its text. The two are
  // fetched by separate calls, each with its own hold of the lock, so a new sign-in can fall
  // between them.
  int32_t getNswitchEshopErrorCodeSync() const override;
  IZovix2String * getNswitchEshopErrorMessageSync() const override;
  Zovix2Status getNswitchEshopErrorMessageSync(zv::string &message) const override;
  // Gives an empty text when the session was created without a distr.
  Zovix2Status getDistrSync(zv::string &distr) const override;
  bool getPsnPlusStatusSync() const override;
  bool getGamePassStatusSync() const override;
  int32_t getVarnelFcmSync() const override;
  // Holds the text of the last onVarnelLoginFail. onVarnelLogin does not clear it, so look at the
  // sign-in's status before showing it.
  Zovix2Status getVarnelMsgSync(zv::string &message) const override;
  // Answers ZOVIX2_OK even when there is no Varnel sign-in, and then id is not written. Pass in an
  // empty string to be able to tell the two cases apart.
  Zovix2Status getVarnelAccountIdSync(zv::string &id) const override;
  Zovix2Status getUserInfoSync(IZovix2UserInfo **info) override;
  Zovix2Status getUserInfoAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getBasicUserInfoSync(IZovix2UserInfo **info) override;
  Zovix2Status getBasicUserInfoAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getPurchasesCountSync(const char *itemId, int *count) override;
  Zovix2Status getPurchasesCountAsync(const char *itemId, Zovix2AsyncCall *call) override;
  // Nothing but count marks the end of the array, so it must match the number of ids passed.
  Zovix2Status getMultiPurchasesCountSync(const char **itemIds, unsigned count, IZovix2ItemPurchases **purchases) override;
  Zovix2Status getMultiPurchasesCountAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) override;
  // methods combines the ZOVIX2_PAY bits: QIWI together with PP is 1 | 4 = 5.
  Zovix2Status buyItemSync(const char *itemId, Zovix2PaymentMethods methods) override;
  Zovix2Status buyItemAsync(const char *itemId, Zovix2PaymentMethods methods, Zovix2AsyncCall *call) override;
  Zovix2Status activateItemSync(const char *itemId) override;
  Zovix2Status activateItemAsync(const char *itemId, Zovix2AsyncCall *call) override;
  Zovix2Status getItemInfoSync(const char *itemId, IZovix2ItemInfo **info) override;
  Zovix2Status getItemInfoAsync(const char *itemId, Zovix2AsyncCall *call) override;
  Zovix2Status openItemPageSync(const char *itemId) override;
  Zovix2Status openItemPageAsync(const char *itemId, Zovix2AsyncCall *call) override;
  Zovix2Status getMultiItemsInfoSync(const char **itemIds, unsigned count, IZovix2ItemsInfo **infos) override;
  Zovix2Status getMultiItemsInfoAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) override;
  // A null result in the callback can be an answer and not an error: with ZOVIX2_MSG_CHECK_VERSION
  // it means the versions are equal. Test the status first.
  Zovix2Status checkVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) override;
  Zovix2Status checkVersionSync(const char *folder, const char *project, bool *newer) override;
  Zovix2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag, Zovix2AsyncCall *call) override;
  Zovix2Status checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer) override;
  Zovix2Status getLocalVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) override;
  Zovix2Status getLocalVersionSync(const char *folder, const char *project, IZovix2Binary **version) override;
  Zovix2Status getCurrentZvpAsync(const char *project, Zovix2AsyncCall *call) override;
  Zovix2Status getCurrentZvpSync(const char *project, IZovix2Binary **manifest) override;
  Zovix2Status getTagCurrentZvpAsync(const char *project, const char *tag, Zovix2AsyncCall *call) override;
  Zovix2Status getTagCurrentZvpSync(const char *project, const char *tag, IZovix2Binary **manifest) override;
  Zovix2Status checkNewerZvpAsync(const char *folder, const char *project, const char *tag, Zovix2AsyncCall *call) override;
  Zovix2Status checkNewerZvpZvpSync(const char *folder, const char *project, const char *tag, IZovix2Binary **manifest) override;
  Zovix2Status getRemoteVersionAsync(const char *project, const char *tag, Zovix2AsyncCall *call) override;
  // The remote version arrives as an IZovix2String, while getLocalVersionSync gives an
  // IZovix2Binary, so the two results cannot be handled by the same code.
  Zovix2Status getRemoteVersionSync(const char *project, const char *tag, IZovix2String **version) override;
  Zovix2Status getRemoteVersionSync(const char *project, const char *tag, zv::string &version) override;
  Zovix2Status buyTencentGoldAsync(unsigned amount, Zovix2AsyncCall *call) override;
  Zovix2Status buyTencentGoldSync(unsigned amount) override;
  // The result handed to the callback is the pointer from goldRate(), which points into the
  // session. It must not be released, and it ends with the session.
  Zovix2Status getTencentGoldRateAsync(Zovix2AsyncCall *call) override;
  Zovix2Status getTencentGoldRateSync(float *rate) override;
  Zovix2Status notifyGooglePlayPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call) override;
  Zovix2Status notifyGooglePlayPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info) override;
  Zovix2Status notifyHuaweiPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call) override;
  Zovix2Status notifyHuaweiPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info) override;
  Zovix2Status notifyApplePurchaseAsync(const char *purchase, Zovix2AsyncCall *call) override;
  Zovix2Status notifyApplePurchaseSync(const char *purchase, IZovix2String **answer) override;
  Zovix2Status notifyApplePurchaseSync(const char *purchase, zv::string &answer) override;
  Zovix2Status addUserTagSync(const char *tag) override;
  Zovix2Status addUserTagAsync(const char *tag, Zovix2AsyncCall *call) override;
  Zovix2Status addUserTagsSync(const char **tags, unsigned count) override;
  Zovix2Status addUserTagsAsync(const char **tags, unsigned count, Zovix2AsyncCall *call) override;

  // Setters of the request actions.
  void onLogin(const zv::string &login, const zv::string &nick, const zv::string &userId, const zv::string &token,
    const zv::string &jwt, const zv::string &tags, const zv::string &country, int64_t lifetime, const zv::string &nickOrig,
    const zv::string &nickSuffix, const zv::string_map &meta);
  // Token, lifetime and expiry change in one hold of the lock, so the stored expiry always belongs
  // to the stored token. The signed-in bit is not touched.
  void onNewToken(const zv::string &token, int64_t lifetime);
  void onNewJwt(const zv::string &jwt);
  // Replaces the whole tag text instead of adding to it, so the caller passes the complete set.
  void onNewTags(const zv::string &tags);
  // Purely local: it sends no request and does not stop actions that are already running.
  void logoff();
  void onTwoStepResponse(const zv::string &requestId, const zv::string &userId, bool hasOrvikPass, bool hasEmail,
    bool hasQmAssistant);
  void onTencentZoneId(uint32_t id);
  void onTencentAppData(const zv::string &text);
  void onTencentPaymentConf(float rate);
  void onNswitchLogin(int32_t code, const zv::string &message);
  void onPsnLogin(bool plus);
  void onXboxLogin(bool gamePass);
  void onVarnelLogin(int32_t fcm);
  void onVarnelLoginFail(const zv::string &message);
  void onWegameLogin(uint64_t id);
  // The local manifest of a project in a folder; false when it does not exist or the name could leave the folder.
  static bool getDescFilePath(const ZvPath &folder, const zv::string &name, ZvPath &out);
  // A project name that stays inside its folder: no "/", not "." or "..".
  static bool isProjectName(const zv::string &name);
  // The "version" of the "zvp" dictionary of a manifest; "" when the file cannot be read or has none.
  static zv::string getZvpVersion(const ZvPath &path);

  // Dispatch.
  template <bool needsSignIn, typename Kind, ActionId id, typename... Args>
  Zovix2Status doAction(Zovix2AsyncCall *call, const void **result, const Args &...args);
  void gcActions();
  void stopAction(ActionId id);
  static Zovix2Msg messageOf(ActionId id);
  // Under the session lock, for the action being made.
  FallbackData fallbackFor(ActionId id) const;

  // Options.
  bool setFallbackHosts(zv::string_vector &list, const char *label, const char **values, unsigned count);
  void updateApiHost(HostGroup group, const zv::string &host);
  // Returns a copy made under the lock, so the caller's URL stays the same even if the session's
  // entry is changed afterwards.
  ZvUrl urlOf(ActionId id) const;
  // id must be below ACTION_COUNT, because bitset::test throws std::out_of_range beyond its size.
  // The lookup takes no lock of its own.
  bool inGroup(HostGroup group, ActionId id) const { return groups[group].test(size_t(id)); }

  // What the sign-in forms and answers read of the session.
  struct LoginContext
  {
    // These are copies, so a request can go on using them after the lock has been released.
    zv::string game, distr;
    uint32_t appId = 0;
    bool meta = false;
  };
  // Fills the four fields in one hold of the lock, so a sign-in form cannot mix values from before
  // and after a change.
  LoginContext loginContext() const;

  // The session's gold rate; the pointer is the rate kind's result.
  const float *goldRate() const { return &tencentGoldRate; }
  // A copy read under the lock, whereas goldRate() gives the address of the live value that
  // onTencentPaymentConf overwrites.
  float goldRateValue() const;

  // Read by the kinds under the session lock.
  zv::string getToken() const;
  uint32_t psnConnectTimeout() const;
  // Unlike psnConnectTimeout this takes no lock itself, so it depends on the caller already
  // holding it.
  uint32_t zvpFetchTimeout() const { return zvpFetchTimeoutSec; }

  // Mutable, so that const getters can take it too. Hold it only briefly, since the workers need
  // it to store their results.
  mutable ZvCriticalSection lock;

private:
  friend class AsyncAction;
  // Owned raw pointers, null where a kind has no action. A finished action can still sit in its
  // slot, so a filled slot does not prove a running request: completion.check() decides that.
  AsyncAction *slots[ACTION_COUNT] = {};
  zv::string name, distr, game;
  uint32_t appId = 0;
  // onLogin replaces this whole set in one hold of the lock. Afterwards single parts move:
  // onNewToken changes the token, onNewJwt the jwt and onNewTags the tags.
  zv::string login, nick, nickOrig, nickSuffix, userId, token, tags, jwt, country;
  int64_t tokenExpiry = 0, tokenLifetime = 0;
  zv::string firebaseKey, guestKey, varnelKey;
  // Replaced as a whole by onLogin, so keys from the previous sign-in do not linger.
  zv::string_map meta;
  // Indexed by ActionId. A kind without an entry in the default table starts with an empty URL.
  ZvUrl urls[ACTION_COUNT];
  // One bitset per host group with one bit per kind: groups[2].test(8) asks whether ITEM_INFO
  // belongs to API_GROUP.
  std::bitset<ACTION_COUNT> groups[GROUP_COUNT];
  zv::string tencentAppData;
  // These start as copies of the built-in defaults, so a change here affects this session alone.
  zv::string authFallbackIp, zvpmasterFallbackIp, apiFallbackIp;
  zv::string_vector zvpmasterFallbackHosts, authFallbackHosts;
  zv::string twoStepRequestId, twoStepUserId;
  bool twoStepOrvikPass = false, twoStepEmail = false, twoStepQmAssistant = false;
  // A set of bits in which onLogin and logoff touch only bit 0, signed in. Both keep the remaining
  // bits, so a new flag can be added beside it.
  uint32_t state = 0;
  uint32_t tencentZoneId = 0;
  // goldRate() hands out the address of this member, so it must remain a stored float and cannot
  // become a value computed on demand.
  float tencentGoldRate = 0;
  uint32_t psnConnectTimeoutSec = 0, psnTimeoutSec = 0;
  uint32_t versionConnectTimeoutSec = 0, versionTimeoutSec = 0;
  uint32_t webLoginWaitSec = 120;
  // The whole of one manifest fetch, so that a server that drips its answer cannot hold it for ever.
  uint32_t zvpFetchTimeoutSec = 120;
  bool authFallback = true, zvpmasterFallback = true, apiFallback = true;
  // Travels to the sign-in forms as LoginContext::meta. It is separate from the map called meta
  // above, which holds what a sign-in brought back.
  bool metaRequest = false;
  int32_t eshopErrorCode = 0;
  zv::string eshopErrorMessage;
  bool psnPlus = false, gamePass = false;
  // The start value has to be negative: getVarnelAccountIdSync takes 0 and above as a completed
  // Varnel sign-in and would hand out the login.
  int32_t varnelFcm = -1;
  zv::string varnelMessage;
  zv::string channelCode;
  uint64_t wegameId = 0;

  void fillUrls();
  Zovix2Status startVersionCheck(const char *folder, const char *project, const char *tag, Zovix2AsyncCall *call,
    bool tagRequired);
  Zovix2Status runVersionCheck(const char *folder, const char *project, const char *tag, bool *newer, bool tagRequired);
  Zovix2Status startLogin(const char *login, const char *password, bool trusted, Zovix2AsyncCall *call,
    const char *game, bool blocking);
  Zovix2Status varnelLoggedUrl(const char *url, Zovix2AsyncCall *call, const void **result);
  Zovix2Status storePurchase(ActionId id, const char *receipt, bool acknowledge, Zovix2AsyncCall *call,
    IZovix2GooglePurchaseInfo **info);
  // Behind the operations of the same kind, after their checks (a null call starts the blocking form).
  Zovix2Status startPsnLogin(const char *code, const char *game, int issuer, const char *lang, Zovix2AsyncCall *call,
    const char *title);
  Zovix2Status startFacebookLogin(const char *token, bool limited, Zovix2AsyncCall *call, bool blocking);
  Zovix2Status remoteVersion(const char *project, const char *tag, Zovix2AsyncCall *call, const void **result);
  // The kind is a template argument, so full and basic user info can share one body while each
  // keeps its own slot and its own message code, 2 and 16.
  template <ActionId id>
  Zovix2Status userInfo(Zovix2AsyncCall *call, const void **result);
  Zovix2Status setUrlOption(ActionId id, const zv::string &text, const char *label, bool defaultEmpty);
  static IZovix2String *newString(const zv::string &value);
  // Meant for members of this session only, since its lock protects nothing else. For several
  // values that must agree, take the lock once, as loginContext does.
  zv::string locked(const zv::string &value) const;
};
