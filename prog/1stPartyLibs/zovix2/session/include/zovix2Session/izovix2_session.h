// The session with the maker's web services, as its owner sees it; operations in slot order. Sync forms block
// and write their out-parameters on status 0 only; Async forms return 0 with the handle in the call record
// (or 1, 4, 0xFFFF) and report through its callback. Required strings are neither null nor empty (else 2).
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

// Signs a user in by one of many login methods, then serves that user's tokens, links, profile,
// purchases and package versions through one abstract class. A factory at the end of the file
// creates the session and free() ends it. An Async form that returns 0 has only started its
// request: the outcome arrives through the callback, and the handle left in the call record is
// what answer() takes to reach the decoded JSON. Since callers depend on slot positions,
// inserting, removing or reordering a virtual method requires rebuilding them together with the
// implementation.
class IZovix2Session
{
public:
  // Stops every running request, waits for it and deletes the session.
  virtual void free() = 0;
  virtual IZovix2UserProc *user() = 0;
  // The returned interface has no free(), so the caller has nothing to release; it repeats the
  // item operations declared further down in this class.
  virtual IZovix2ItemProc *item() = 0;
  // The decoded answer of the action behind an asynchronous handle, while it is still in its slot.
  virtual IZovix2Answer *answer(void *handle) = 0;
  // The state itself is the return value, so the convention that 0 means success does not apply to
  // it.
  virtual uint32_t getStateSync() = 0;
  // The three setters differ in the type of value they carry: a number, one string or an array of
  // strings.
  virtual Zovix2Status setOptionIntSync(Zovix2SessionOptions option, int value) = 0;
  // Options 24 and 25 store the URL and answer 2.
  virtual Zovix2Status setOptionStringSync(Zovix2SessionOptions option, const char *value) = 0;
  // The array carries its length in count and needs no null entry at its end.
  virtual Zovix2Status setOptionStringsSync(Zovix2SessionOptions option, const char **values, unsigned count) = 0;

  // A null game is the default, so the rule that strings must be neither null nor empty does not
  // cover it.
  virtual Zovix2Status loginSync(const char *login, const char *password, bool trusted, const char *game = nullptr) = 0;
  // The call record stands before game because a parameter with a default has to come after those
  // without one. Code turned from the Sync form must therefore put the record fourth, not last.
  virtual Zovix2Status loginAsync(const char *login, const char *password, bool trusted, Zovix2AsyncCall *call,
    const char *game = nullptr) = 0;
  virtual Zovix2Status twoStepLoginSync(const char *login, const char *password, const char *code, bool trusted) = 0;
  virtual Zovix2Status twoStepLoginAsync(const char *login, const char *password, const char *code, bool trusted,
    Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status psnLoginSync(const char *code, const char *game, int issuer, const char *lang,
    const char *title = nullptr) = 0;
  // Here too the record precedes the optional parameter: lang, then call, then title.
  virtual Zovix2Status psnLoginAsync(const char *code, const char *game, int issuer, const char *lang,
    Zovix2AsyncCall *call, const char *title = nullptr) = 0;
  // The ticket is raw memory with an explicit size, so a zero byte inside it does not end it as it
  // would end a C string.
  virtual Zovix2Status steamLoginSync(bool withToken, const void *ticket, unsigned ticketSize, int appId, const char *nick,
    const char *lang, bool known) = 0;
  virtual Zovix2Status steamLoginAsync(bool withToken, const void *ticket, unsigned ticketSize, int appId,
    const char *nick, const char *lang, bool known, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status dmmLoginSync(bool flag, const char *dmmId, const char *dmmToken, const char *appId,
    const char *game) = 0;
  // The application id is text here, while the Steam login takes it as an int.
  virtual Zovix2Status dmmLoginAsync(bool flag, const char *dmmId, const char *dmmToken, const char *appId,
    const char *game, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status xboxLoginSync(const char *token, const char *signature) = 0;
  virtual Zovix2Status xboxLoginAsync(const char *token, const char *signature, Zovix2AsyncCall *call) = 0;
  // Two overloads give the same URL: without arguments it comes back as an object and there is no
  // status, with a zv::string it is written to the argument and the status tells whether that
  // happened.
  virtual IZovix2String *getXboxLoginUrlSync() const = 0;
  // zv::string is std::string, whose layout depends on the standard library and its build
  // settings. Callers of the zv::string overloads must match the implementation in both.
  virtual Zovix2Status getXboxLoginUrlSync(zv::string &url) const = 0;
  virtual Zovix2Status nswitchLoginSync(const char *token, const char *nick, const char *game) = 0;
  virtual Zovix2Status nswitchLoginAsync(const char *token, const char *nick, const char *game, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status epicLoginSync(const char *token, const char *game) = 0;
  virtual Zovix2Status epicLoginAsync(const char *token, const char *game, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status appleLoginSync(const char *token) = 0;
  virtual Zovix2Status appleLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status googlePlayLoginSync(const char *code, const char *firebaseId = nullptr) = 0;
  // The default of firebaseId belongs to the declaration, not to the slot: a call takes it from
  // the static type of the object, so an overriding class that states another default would behave
  // differently when called directly.
  virtual Zovix2Status googlePlayLoginAsync(const char *code, Zovix2AsyncCall *call, const char *firebaseId = nullptr) = 0;
  virtual Zovix2Status facebookLoginSync(const char *token, bool limited) = 0;
  virtual Zovix2Status facebookLoginAsync(const char *token, bool limited, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status firebaseLoginSync(const char *firebaseId, bool known) = 0;
  // The record stands before known even though known has no default, unlike in steamLoginAsync,
  // where it comes last.
  virtual Zovix2Status firebaseLoginAsync(const char *firebaseId, Zovix2AsyncCall *call, bool known) = 0;
  virtual Zovix2Status guestLoginSync(const char *guestId, const char *nick, bool known) = 0;
  // The record comes second here, ahead of nick and known, so the arguments of the Sync form
  // cannot simply be extended by one.
  virtual Zovix2Status guestLoginAsync(const char *guestId, Zovix2AsyncCall *call, const char *nick, bool known) = 0;
  virtual Zovix2Status samsungLoginSync(const char *token) = 0;
  virtual Zovix2Status samsungLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status externalLoginSync(const char *token) = 0;
  virtual Zovix2Status externalLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status huaweiLoginSync(const char *token) = 0;
  virtual Zovix2Status huaweiLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status nvidiaLoginSync(const char *token) = 0;
  virtual Zovix2Status nvidiaLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status vkLoginSync(const char *token, const char *clientId) = 0;
  virtual Zovix2Status vkLoginAsync(const char *token, const char *clientId, Zovix2AsyncCall *call) = 0;
  // This login and the two stoken logins below take a single C string, so the compiler cannot
  // notice a token of the wrong kind; only the method name selects how it is used.
  virtual Zovix2Status tokenLoginSync(const char *token) = 0;
  virtual Zovix2Status tokenLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status stokenLoginSync(const char *stoken) = 0;
  virtual Zovix2Status stokenLoginAsync(const char *stoken, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status ssoStokenLoginSync(const char *stoken) = 0;
  virtual Zovix2Status ssoStokenLoginAsync(const char *stoken, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getWebLoginSessionIdSync(IZovix2String **id) = 0;
  virtual Zovix2Status getWebLoginSessionIdSync(zv::string &id) = 0;
  virtual Zovix2Status getWebLoginSessionIdAsync(Zovix2AsyncCall *call) = 0;
  // Needs the id from getWebLoginSessionId, so that request has to succeed first; an empty id is
  // answered with 2.
  virtual Zovix2Status webLoginSync(const char *sessionId) = 0;
  virtual Zovix2Status webLoginAsync(const char *sessionId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status varnelLoginSync(const char *token) = 0;
  virtual Zovix2Status varnelLoginAsync(const char *token, Zovix2AsyncCall *call) = 0;
  // Takes no credentials as arguments, so the check of required strings has nothing to reject
  // here.
  virtual Zovix2Status tencentLoginSync() = 0;
  virtual Zovix2Status tencentLoginAsync(Zovix2AsyncCall *call) = 0;
  // unsigned long has 32 bits on Windows, where ids up to 4294967295 fit, and 64 bits on 64-bit
  // Linux, so the width of this parameter depends on the platform.
  virtual Zovix2Status wegameLoginSync(unsigned long wegameId, const char *ticket, const char *nick = nullptr) = 0;
  virtual Zovix2Status wegameLoginAsync(unsigned long wegameId, const char *ticket, Zovix2AsyncCall *call,
    const char *nick = nullptr) = 0;
  virtual uint32_t getTencentZoneIdSync() = 0;
  virtual IZovix2String *getTencentAppDataSync() = 0;
  virtual Zovix2Status getTencentAppDataSync(zv::string &data) = 0;
  // The type of the last argument picks the overload: the address of an IZovix2String pointer for
  // an object, a zv::string for a plain text.
  virtual Zovix2Status getSteamLinkTokenSync(const void *ticket, unsigned ticketSize, int appId, IZovix2String **token) = 0;
  virtual Zovix2Status getSteamLinkTokenSync(const void *ticket, unsigned ticketSize, int appId, zv::string &token) = 0;
  virtual Zovix2Status getSteamLinkTokenAsync(const void *ticket, unsigned ticketSize, int appId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status linkXboxSync(const char *login, const char *authorization, const char *signature) = 0;
  virtual Zovix2Status linkXboxAsync(const char *login, const char *authorization, const char *signature,
    Zovix2AsyncCall *call) = 0;
  virtual IZovix2String *getXboxLinkUrlSync() const = 0;
  virtual Zovix2Status getXboxLinkUrlSync(zv::string &url) const = 0;
  virtual IZovix2String *getUserTokenSync() = 0;
  virtual Zovix2Status getUserTokenSync(zv::string &token) = 0;
  virtual IZovix2String *getUserJwtSync() = 0;
  virtual Zovix2Status getUserJwtSync(zv::string &jwt) = 0;
  virtual IZovix2String *getCountryCodeSync() = 0;
  virtual Zovix2Status getCountryCodeSync(zv::string &country) = 0;
  // Returns the time itself as a signed 64-bit number; a value other than 0 is not an error
  // status.
  virtual int64_t getUserTokenExpirationTime() = 0;
  virtual int64_t getUserTokenLifeTime() = 0;
  // Only a status comes back. The token is read separately with getUserTokenSync, and a zv::string
  // filled before the renewal keeps the old text.
  virtual Zovix2Status renewUserTokenSync() = 0;
  virtual Zovix2Status renewUserTokenAsync(Zovix2AsyncCall *call) = 0;
  // The same split as for the token: renew here, then read the result with getUserJwtSync.
  virtual Zovix2Status renewUserJwtSync() = 0;
  virtual Zovix2Status renewUserJwtAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getTwoStepCodeAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getTwoStepCodeSync(IZovix2String **code) = 0;
  virtual Zovix2Status getTwoStepCodeSync(zv::string &code) = 0;
  virtual Zovix2Status getLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra = nullptr) = 0;
  virtual Zovix2Status getLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra = nullptr) = 0;
  // An extra given to the Async form goes after the record, not directly after the URL.
  virtual Zovix2Status getLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra = nullptr) = 0;
  // The extras are matched by position: to give only extra2, pass nullptr, its default, for
  // extra1.
  virtual Zovix2Status getSsoLoggedUrlSync(const char *url, IZovix2String **loggedUrl, const char *extra1 = nullptr,
    const char *extra2 = nullptr) = 0;
  virtual Zovix2Status getSsoLoggedUrlSync(const char *url, zv::string &loggedUrl, const char *extra1 = nullptr,
    const char *extra2 = nullptr) = 0;
  virtual Zovix2Status getSsoLoggedUrlAsync(const char *url, Zovix2AsyncCall *call, const char *extra1 = nullptr,
    const char *extra2 = nullptr) = 0;
  virtual Zovix2Status getVarnelLoggedUrlSync(const char *url, IZovix2String **loggedUrl) = 0;
  virtual Zovix2Status getVarnelLoggedUrlSync(const char *url, zv::string &loggedUrl) = 0;
  virtual Zovix2Status getVarnelLoggedUrlAsync(const char *url, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getSsoShortTokenSync(IZovix2String **token) = 0;
  virtual Zovix2Status getSsoShortTokenSync(zv::string &token) = 0;
  virtual Zovix2Status getSsoShortTokenAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getUserStokenSync(IZovix2String **stoken) = 0;
  virtual Zovix2Status getUserStokenSync(zv::string &stoken) = 0;
  virtual Zovix2Status getUserStokenAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getOpenIdJwtSync(IZovix2String **jwt) = 0;
  virtual Zovix2Status getOpenIdJwtSync(zv::string &jwt) = 0;
  virtual Zovix2Status getOpenIdJwtAsync(Zovix2AsyncCall *call) = 0;
  virtual bool isHasTwoStepRequest() const = 0;
  // This and the next two tests are separate answers rather than one enumerated type, so callers
  // should ask for each type they support instead of stopping at the first false.
  virtual bool isHasOrvikPassTwoStepTypeSync() const = 0;
  virtual bool isHasQmAssistantTwoStepTypeSync() const = 0;
  virtual bool isHasEmailTwoStepTypeSync() const = 0;
  // The return value is the shop's error code, not a Zovix2Status; the text that goes with it has
  // its own getters below.
  virtual int32_t getNswitchEshopErrorCodeSync() const = 0;
  virtual IZovix2String *getNswitchEshopErrorMessageSync() const = 0;
  virtual Zovix2Status getNswitchEshopErrorMessageSync(zv::string &message) const = 0;
  // Exists only with a zv::string, without an overload that returns an IZovix2String object.
  virtual Zovix2Status getDistrSync(zv::string &distr) const = 0;
  virtual bool getPsnPlusStatusSync() const = 0;
  virtual bool getGamePassStatusSync() const = 0;
  virtual int32_t getVarnelFcmSync() const = 0;
  virtual Zovix2Status getVarnelMsgSync(zv::string &message) const = 0;
  virtual Zovix2Status getVarnelAccountIdSync(zv::string &id) const = 0;
  // The object keeps its own position in the meta entries: call resetMetaIterator before a new
  // pass with getNextMeta. Its getTags creates a further list that has to be released separately.
  virtual Zovix2Status getUserInfoSync(IZovix2UserInfo **info) = 0;
  virtual Zovix2Status getUserInfoAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getBasicUserInfoSync(IZovix2UserInfo **info) = 0;
  virtual Zovix2Status getBasicUserInfoAsync(Zovix2AsyncCall *call) = 0;
  // From here to the last notifyApplePurchaseSync the methods repeat IZovix2ItemProc with the same
  // signatures in the same order; a change to one belongs in both.
  virtual Zovix2Status getPurchasesCountSync(const char *itemId, int *count) = 0;
  virtual Zovix2Status getPurchasesCountAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getMultiPurchasesCountSync(const char **itemIds, unsigned count, IZovix2ItemPurchases **purchases) = 0;
  virtual Zovix2Status getMultiPurchasesCountAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status buyItemSync(const char *itemId, Zovix2PaymentMethods methods) = 0;
  virtual Zovix2Status buyItemAsync(const char *itemId, Zovix2PaymentMethods methods, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status activateItemSync(const char *itemId) = 0;
  virtual Zovix2Status activateItemAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  // The flags of the item are bits to be tested one by one: a value of 3 means both multi purchase
  // (1) and can be bought (2), so comparing the whole value with 2 would miss it.
  virtual Zovix2Status getItemInfoSync(const char *itemId, IZovix2ItemInfo **info) = 0;
  virtual Zovix2Status getItemInfoAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status openItemPageSync(const char *itemId) = 0;
  virtual Zovix2Status openItemPageAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  // Release only the list. The items that itemInfo returns live inside it, and an id without an
  // item gives null, which has to be checked before use.
  virtual Zovix2Status getMultiItemsInfoSync(const char **itemIds, unsigned count, IZovix2ItemsInfo **infos) = 0;
  virtual Zovix2Status getMultiItemsInfoAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status checkVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) = 0;
  // A failed check leaves *newer as it was, so read it only after status 0; otherwise a failure
  // can pass for an answer.
  virtual Zovix2Status checkVersionSync(const char *folder, const char *project, bool *newer) = 0;
  virtual Zovix2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag,
    Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer) = 0;
  virtual Zovix2Status getLocalVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) = 0;
  // Take the length from size(): an empty result has a null data(), and the interface promises no
  // terminating zero.
  virtual Zovix2Status getLocalVersionSync(const char *folder, const char *project, IZovix2Binary **version) = 0;
  virtual Zovix2Status getCurrentZvpAsync(const char *project, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getCurrentZvpSync(const char *project, IZovix2Binary **manifest) = 0;
  virtual Zovix2Status getTagCurrentZvpAsync(const char *project, const char *tag, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getTagCurrentZvpSync(const char *project, const char *tag, IZovix2Binary **manifest) = 0;
  virtual Zovix2Status checkNewerZvpAsync(const char *folder, const char *project, const char *tag,
    Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status checkNewerZvpZvpSync(const char *folder, const char *project, const char *tag,
    IZovix2Binary **manifest) = 0;
  virtual Zovix2Status getRemoteVersionAsync(const char *project, const char *tag, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getRemoteVersionSync(const char *project, const char *tag, IZovix2String **version) = 0;
  virtual Zovix2Status getRemoteVersionSync(const char *project, const char *tag, zv::string &version) = 0;
  virtual Zovix2Status buyTencentGoldAsync(unsigned amount, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status buyTencentGoldSync(unsigned amount) = 0;
  virtual Zovix2Status getTencentGoldRateAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getTencentGoldRateSync(float *rate) = 0;
  virtual Zovix2Status notifyGooglePlayPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status notifyGooglePlayPurchaseSync(const char *receipt, bool acknowledge,
    IZovix2GooglePurchaseInfo **info) = 0;
  virtual Zovix2Status notifyHuaweiPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call) = 0;
  // Shares the result type of the Google Play form, while the Apple form below has no acknowledge
  // argument and answers with a text.
  virtual Zovix2Status notifyHuaweiPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info) = 0;
  virtual Zovix2Status notifyApplePurchaseAsync(const char *purchase, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status notifyApplePurchaseSync(const char *purchase, IZovix2String **answer) = 0;
  virtual Zovix2Status notifyApplePurchaseSync(const char *purchase, zv::string &answer) = 0;
  // The tag operations follow the block shared with IZovix2ItemProc and are not part of that
  // interface.
  virtual Zovix2Status addUserTagSync(const char *tag) = 0;
  virtual Zovix2Status addUserTagAsync(const char *tag, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status addUserTagsSync(const char **tags, unsigned count) = 0;
  virtual Zovix2Status addUserTagsAsync(const char **tags, unsigned count, Zovix2AsyncCall *call) = 0;

protected:
  // Being protected, it stops callers from using delete, which would bypass the stopping and
  // waiting that free() does.
  ~IZovix2Session() = default;
};

// Factories: a new session owned by the caller, released with free().
extern "C"
{
  // C linkage gives the factories unmangled names and rules out overloads among them, which is why
  // each set of parameters has a name of its own.
  IZovix2Session *zovix2_create_session(const char *name);
  IZovix2Session *zovix2_create_app_session(const char *name, uint32_t appId);
  IZovix2Session *zovix2_create_session_distr(const char *name, const char *distr);
  IZovix2Session *zovix2_create_app_session_distr(const char *name, uint32_t appId, const char *distr);
  // name and game are both C strings side by side, so swapping them compiles; the id comes third
  // here, not second as in the other app factories.
  IZovix2Session *zovix2_create_app_game_session_distr(const char *name, const char *game, uint32_t appId,
    const char *distr);
  // The session must come from these factories; null gives a session without name, game, id or distribution.
  IZovix2Session *zovix2_create_session_from_session(IZovix2Session *session);
  // The new session and the one passed in are separate objects, each ended by its own free().
  IZovix2Session *zovix2_create_session_from_session_app(IZovix2Session *session, uint32_t appId);
}
