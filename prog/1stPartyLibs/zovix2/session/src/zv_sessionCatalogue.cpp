// The operations whose request kinds are not part of the session yet: each answers 0xFFFF, writes no
// out-parameter and calls no callback.
#include "zv_session.h"

Zovix2Status ZvSession::loginSync(const char *, const char *, bool, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::loginAsync(const char *, const char *, bool, Zovix2AsyncCall *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::twoStepLoginSync(const char *, const char *, const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::twoStepLoginAsync(const char *, const char *, const char *, bool, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::psnLoginSync(const char *, const char *, int, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::psnLoginAsync(const char *, const char *, int, const char *, Zovix2AsyncCall *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::steamLoginSync(bool, const void *, unsigned, int, const char *, const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::steamLoginAsync(bool, const void *, unsigned, int, const char *, const char *, bool, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::dmmLoginSync(bool, const char *, const char *, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::dmmLoginAsync(bool, const char *, const char *, const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::xboxLoginSync(const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::xboxLoginAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::nswitchLoginSync(const char *, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::nswitchLoginAsync(const char *, const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::epicLoginSync(const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::epicLoginAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::appleLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::appleLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::googlePlayLoginSync(const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::googlePlayLoginAsync(const char *, Zovix2AsyncCall *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::facebookLoginSync(const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::facebookLoginAsync(const char *, bool, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::firebaseLoginSync(const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::firebaseLoginAsync(const char *, Zovix2AsyncCall *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::guestLoginSync(const char *, const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::guestLoginAsync(const char *, Zovix2AsyncCall *, const char *, bool)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::samsungLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::samsungLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::externalLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::externalLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::huaweiLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::huaweiLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::nvidiaLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::nvidiaLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::vkLoginSync(const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::vkLoginAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::tokenLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::tokenLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::stokenLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::stokenLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::ssoStokenLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::ssoStokenLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getWebLoginSessionIdSync(IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getWebLoginSessionIdSync(zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getWebLoginSessionIdAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::webLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::webLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::varnelLoginSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::varnelLoginAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::tencentLoginSync()
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::tencentLoginAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::wegameLoginSync(unsigned long, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::wegameLoginAsync(unsigned long, const char *, Zovix2AsyncCall *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSteamLinkTokenSync(const void *, unsigned, int, IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSteamLinkTokenSync(const void *, unsigned, int, zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSteamLinkTokenAsync(const void *, unsigned, int, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::linkXboxSync(const char *, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::linkXboxAsync(const char *, const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::renewUserTokenSync()
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::renewUserTokenAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::renewUserJwtSync()
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::renewUserJwtAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTwoStepCodeAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTwoStepCodeSync(IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTwoStepCodeSync(zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getLoggedUrlSync(const char *, IZovix2String **, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getLoggedUrlSync(const char *, zv::string &, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getLoggedUrlAsync(const char *, Zovix2AsyncCall *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoLoggedUrlSync(const char *, IZovix2String **, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoLoggedUrlSync(const char *, zv::string &, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoLoggedUrlAsync(const char *, Zovix2AsyncCall *, const char *, const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getVarnelLoggedUrlSync(const char *, IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getVarnelLoggedUrlSync(const char *, zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getVarnelLoggedUrlAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoShortTokenSync(IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoShortTokenSync(zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getSsoShortTokenAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getUserStokenSync(IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getUserStokenSync(zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getUserStokenAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getOpenIdJwtSync(IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getOpenIdJwtSync(zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getOpenIdJwtAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getUserInfoSync(IZovix2UserInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getUserInfoAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getBasicUserInfoSync(IZovix2UserInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getBasicUserInfoAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getPurchasesCountSync(const char *, int *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getPurchasesCountAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getMultiPurchasesCountSync(const char **, unsigned, IZovix2ItemPurchases **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getMultiPurchasesCountAsync(const char **, unsigned, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::buyItemSync(const char *, Zovix2PaymentMethods)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::buyItemAsync(const char *, Zovix2PaymentMethods, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::activateItemSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::activateItemAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getItemInfoSync(const char *, IZovix2ItemInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getItemInfoAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::openItemPageSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::openItemPageAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getMultiItemsInfoSync(const char **, unsigned, IZovix2ItemsInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getMultiItemsInfoAsync(const char **, unsigned, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkVersionAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkVersionSync(const char *, const char *, bool *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkTagVersionAsync(const char *, const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkTagVersionSync(const char *, const char *, const char *, bool *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getLocalVersionAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getLocalVersionSync(const char *, const char *, IZovix2Binary **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getCurrentZvpAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getCurrentZvpSync(const char *, IZovix2Binary **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTagCurrentZvpAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTagCurrentZvpSync(const char *, const char *, IZovix2Binary **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkNewerZvpAsync(const char *, const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::checkNewerZvpZvpSync(const char *, const char *, const char *, IZovix2Binary **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getRemoteVersionAsync(const char *, const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getRemoteVersionSync(const char *, const char *, IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getRemoteVersionSync(const char *, const char *, zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::buyTencentGoldAsync(unsigned, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::buyTencentGoldSync(unsigned)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTencentGoldRateAsync(Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::getTencentGoldRateSync(float *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseAsync(const char *, bool, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseSync(const char *, bool, IZovix2GooglePurchaseInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyHuaweiPurchaseAsync(const char *, bool, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyHuaweiPurchaseSync(const char *, bool, IZovix2GooglePurchaseInfo **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyApplePurchaseAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyApplePurchaseSync(const char *, IZovix2String **)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyApplePurchaseSync(const char *, zv::string &)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::addUserTagSync(const char *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::addUserTagAsync(const char *, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::addUserTagsSync(const char **, unsigned)
{
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::addUserTagsAsync(const char **, unsigned, Zovix2AsyncCall *)
{
  return ZOVIX2_FAILED;
}
