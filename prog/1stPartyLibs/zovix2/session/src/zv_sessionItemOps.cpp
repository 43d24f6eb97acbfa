// The item, purchase, store-notification and user-tag operations. Their request kinds are not part of the
// session yet: each checks its arguments (2 when they fail), then answers 0xFFFF without a request, a
// callback or an out-parameter written (but for the forms that write theirs in every case, which store null).
#include "zv_session.h"
#include "zv_sessionArgs.h"

Zovix2Status ZvSession::getPurchasesCountSync(const char *itemId, int *count)
{
  return zv_checked_only(zv_given(itemId) && count);
}

Zovix2Status ZvSession::getPurchasesCountAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(itemId) && call);
}

Zovix2Status ZvSession::getMultiPurchasesCountSync(const char **itemIds, unsigned count, IZovix2ItemPurchases **purchases)
{
  return zv_checked_only(zv_given_list(itemIds, count) && purchases);
}

Zovix2Status ZvSession::getMultiPurchasesCountAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given_list(itemIds, count) && call);
}

Zovix2Status ZvSession::buyItemSync(const char *itemId, Zovix2PaymentMethods)
{
  return zv_checked_only(zv_given(itemId));
}

Zovix2Status ZvSession::buyItemAsync(const char *itemId, Zovix2PaymentMethods, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(itemId) && call);
}

Zovix2Status ZvSession::activateItemSync(const char *itemId)
{
  return zv_checked_only(zv_given(itemId));
}

Zovix2Status ZvSession::activateItemAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(itemId) && call);
}

Zovix2Status ZvSession::getItemInfoSync(const char *itemId, IZovix2ItemInfo **info)
{
  return zv_checked_only(zv_given(itemId) && info);
}

Zovix2Status ZvSession::getItemInfoAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(itemId) && call);
}

Zovix2Status ZvSession::openItemPageSync(const char *itemId)
{
  return zv_checked_only(zv_given(itemId));
}

Zovix2Status ZvSession::openItemPageAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(itemId) && call);
}

Zovix2Status ZvSession::getMultiItemsInfoSync(const char **itemIds, unsigned count, IZovix2ItemsInfo **infos)
{
  return zv_checked_only(zv_given_list(itemIds, count) && infos);
}

Zovix2Status ZvSession::getMultiItemsInfoAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given_list(itemIds, count) && call);
}

Zovix2Status ZvSession::buyTencentGoldAsync(unsigned amount, Zovix2AsyncCall *call)
{
  return zv_checked_only(amount > 0 && call);
}

Zovix2Status ZvSession::buyTencentGoldSync(unsigned amount)
{
  return zv_checked_only(amount > 0);
}

Zovix2Status ZvSession::getTencentGoldRateAsync(Zovix2AsyncCall *call)
{
  return zv_checked_only(call);
}

Zovix2Status ZvSession::getTencentGoldRateSync(float *rate)
{
  return zv_checked_only(rate);
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseAsync(const char *receipt, bool, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(receipt) && call);
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseSync(const char *receipt, bool, IZovix2GooglePurchaseInfo **info)
{
  if (!(zv_given(receipt) && info))
    return ZOVIX2_BAD_ARGUMENT;
  *info = nullptr;
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyHuaweiPurchaseAsync(const char *receipt, bool, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(receipt) && call);
}

Zovix2Status ZvSession::notifyHuaweiPurchaseSync(const char *receipt, bool, IZovix2GooglePurchaseInfo **info)
{
  if (!(zv_given(receipt) && info))
    return ZOVIX2_BAD_ARGUMENT;
  *info = nullptr;
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyApplePurchaseAsync(const char *purchase, Zovix2AsyncCall *call)
{
  return zv_checked_only(zv_given(purchase) && call);
}

Zovix2Status ZvSession::notifyApplePurchaseSync(const char *purchase, IZovix2String **answer)
{
  if (!(zv_given(purchase) && answer))
    return ZOVIX2_BAD_ARGUMENT;
  *answer = nullptr;
  return ZOVIX2_FAILED;
}

Zovix2Status ZvSession::notifyApplePurchaseSync(const char *purchase, zv::string &)
{
  return zv_checked_only(zv_given(purchase));
}

