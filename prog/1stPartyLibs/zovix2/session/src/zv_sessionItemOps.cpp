// The item, purchase, item-page and store-notification operations: argument checks, the token they send, and
// the results in the forms of each operation.
#include "zv_sessionArgs.h"
#include "zv_sessionItemPage.h"
#include "zv_sessionItems.h"
#include <zovix2Session/izovix2_results.h>

namespace
{
using S = ZvSession;

// Being a set, it drops repeated ids: "a", "b", "a" gives two entries. Call it only after
// zv_given_list has passed, since each entry is turned into a string.
zv::string_set id_set(const char **ids, unsigned count) { return zv::string_set(ids, ids + count); }

// Turns the untyped result of an action into the interface the caller expects and removes the
// const. Nothing checks the type, so T has to match what that particular action delivers.
template <typename T>
T *as(const void *result)
{
  return static_cast<T *>(const_cast<void *>(result));
}
} // namespace

// Unlike the other blocking queries here, this one gets its result through an int pointer passed
// as an action argument, not through the result pointer of doAction.
Zovix2Status ZvSession::getPurchasesCountSync(const char *itemId, int *count)
{
  if (!zv_given(itemId) || !count)
    return ZOVIX2_BAD_ARGUMENT;
  // The action writes to a local, so the caller's count keeps its old value unless the status is
  // ZOVIX2_OK.
  int got = 0;
  int *const into = &got;
  const Zovix2Status st = doAction<true, PurchCountAction, PURCH_COUNT>(nullptr, nullptr, zv::string(itemId), getToken(), into);
  if (st == ZOVIX2_OK)
    *count = got;
  return st;
}

Zovix2Status ZvSession::getPurchasesCountAsync(const char *itemId, Zovix2AsyncCall *call)
{
  if (!zv_given(itemId) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // A typed null keeps this argument an int pointer, as in the blocking form; a bare nullptr would
  // have a type of its own.
  int *const none = nullptr;
  return doAction<true, PurchCountAction, PURCH_COUNT>(call, nullptr, zv::string(itemId), getToken(), none);
}

Zovix2Status ZvSession::getMultiPurchasesCountSync(const char **itemIds, unsigned count, IZovix2ItemPurchases **purchases)
{
  // One null or empty id in the list refuses the whole request, and a count of 0 is refused as
  // well.
  if (!zv_given_list(itemIds, count) || !purchases)
    return ZOVIX2_BAD_ARGUMENT;
  const void *r = nullptr;
  const Zovix2Status st =
    doAction<true, MultiPurchCountAction, MULTI_PURCH_COUNT>(nullptr, &r, id_set(itemIds, count), getToken());
  // On failure the caller's pointer is left as it was, not set to null, so the status has to be
  // tested before the pointer is used.
  if (st == ZOVIX2_OK)
    *purchases = as<IZovix2ItemPurchases>(r);
  return st;
}

Zovix2Status ZvSession::getMultiPurchasesCountAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call)
{
  if (!zv_given_list(itemIds, count) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<true, MultiPurchCountAction, MULTI_PURCH_COUNT>(call, nullptr, id_set(itemIds, count), getToken());
}

// The payment methods are passed on unchecked; only the item id is tested here.
Zovix2Status ZvSession::buyItemSync(const char *itemId, Zovix2PaymentMethods methods)
{
  return zv_given(itemId) ? doAction<true, PurchaseAction, PURCHASE>(nullptr, nullptr, zv::string(itemId), methods, getToken())
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::buyItemAsync(const char *itemId, Zovix2PaymentMethods methods, Zovix2AsyncCall *call)
{
  return zv_given(itemId) && call
           ? doAction<true, PurchaseAction, PURCHASE>(call, nullptr, zv::string(itemId), methods, getToken())
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::activateItemSync(const char *itemId)
{
  // Success or failure is the whole answer: no result pointer is passed, so the status is all that
  // the caller gets.
  return zv_given(itemId) ? doAction<true, ActivateAction, ACTIVATE>(nullptr, nullptr, zv::string(itemId), getToken())
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::activateItemAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_given(itemId) && call ? doAction<true, ActivateAction, ACTIVATE>(call, nullptr, zv::string(itemId), getToken())
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getItemInfoSync(const char *itemId, IZovix2ItemInfo **info)
{
  if (!zv_given(itemId) || !info)
    return ZOVIX2_BAD_ARGUMENT;
  const void *r = nullptr;
  const Zovix2Status st = doAction<false, ItemInfoAction, ITEM_INFO>(nullptr, &r, zv::string(itemId), getToken());
  // As with the purchase counts, the output is written only on success.
  if (st == ZOVIX2_OK)
    *info = as<IZovix2ItemInfo>(r);
  return st;
}

Zovix2Status ZvSession::getItemInfoAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_given(itemId) && call ? doAction<false, ItemInfoAction, ITEM_INFO>(call, nullptr, zv::string(itemId), getToken())
                                  : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::openItemPageSync(const char *itemId)
{
  return zv_given(itemId) ? doAction<false, OpenItemPageAction, OPEN_ITEM_PAGE>(nullptr, nullptr, zv::string(itemId), getToken())
                          : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::openItemPageAsync(const char *itemId, Zovix2AsyncCall *call)
{
  return zv_given(itemId) && call
           ? doAction<false, OpenItemPageAction, OPEN_ITEM_PAGE>(call, nullptr, zv::string(itemId), getToken())
           : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getMultiItemsInfoSync(const char **itemIds, unsigned count, IZovix2ItemsInfo **infos)
{
  // The list and the output pointer are tested before id_set reads the entries.
  if (!zv_given_list(itemIds, count) || !infos)
    return ZOVIX2_BAD_ARGUMENT;
  const void *r = nullptr;
  const Zovix2Status st =
    doAction<false, MultiItemInfoAction, MULTI_ITEM_INFO>(nullptr, &r, id_set(itemIds, count), getToken());
  if (st == ZOVIX2_OK)
    *infos = as<IZovix2ItemsInfo>(r);
  return st;
}

Zovix2Status ZvSession::getMultiItemsInfoAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call)
{
  if (!zv_given_list(itemIds, count) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, MultiItemInfoAction, MULTI_ITEM_INFO>(call, nullptr, id_set(itemIds, count), getToken());
}

// An amount of 0 is refused. The token goes before the amount here, while the item operations pass
// it after the item id.
Zovix2Status ZvSession::buyTencentGoldAsync(unsigned amount, Zovix2AsyncCall *call)
{
  return amount > 0 && call ? doAction<true, TencentBuyGoldAction, TENCENT_BUY_GOLD>(call, nullptr, getToken(), amount)
                            : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::buyTencentGoldSync(unsigned amount)
{
  return amount > 0 ? doAction<true, TencentBuyGoldAction, TENCENT_BUY_GOLD>(nullptr, nullptr, getToken(), amount)
                    : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getTencentGoldRateAsync(Zovix2AsyncCall *call)
{
  return call ? doAction<false, TencentPaymentConfAction, TENCENT_PAYMENT_CONF>(call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}

// The result pointer only shows that there is a result; the number itself comes from
// goldRateValue. The caller's rate is written only if the status is ZOVIX2_OK and that pointer is
// not null.
Zovix2Status ZvSession::getTencentGoldRateSync(float *rate)
{
  if (!rate)
    return ZOVIX2_BAD_ARGUMENT;
  const void *r = nullptr;
  const Zovix2Status st = doAction<false, TencentPaymentConfAction, TENCENT_PAYMENT_CONF>(nullptr, &r);
  if (st == ZOVIX2_OK && r)
    *rate = goldRateValue();
  return st;
}

// Shared by the Google and Huawei notifications, which use the same action class and result type.
// The action id is a template argument and so must be a constant, hence a branch for each id. An
// id other than GOOGLE_PURCHASE runs as HUAWEI_PURCHASE. The receipt must already be checked, and
// info may be null only when there is a call record.
Zovix2Status ZvSession::storePurchase(ActionId id, const char *receipt, bool acknowledge, Zovix2AsyncCall *call,
  IZovix2GooglePurchaseInfo **info)
{
  const zv::string game_ = loginContext().game;
  // The asynchronous form returns from here, before info is written, which is why its callers can
  // pass a null info.
  if (call)
    return id == GOOGLE_PURCHASE
             ? doAction<true, GooglePurchaseAction, GOOGLE_PURCHASE>(call, nullptr, getToken(), zv::string(receipt), acknowledge, game_)
             : doAction<true, GooglePurchaseAction, HUAWEI_PURCHASE>(call, nullptr, getToken(), zv::string(receipt), acknowledge, game_);
  const void *r = nullptr;
  const Zovix2Status st =
    id == GOOGLE_PURCHASE
      ? doAction<true, GooglePurchaseAction, GOOGLE_PURCHASE>(nullptr, &r, getToken(), zv::string(receipt), acknowledge, game_)
      : doAction<true, GooglePurchaseAction, HUAWEI_PURCHASE>(nullptr, &r, getToken(), zv::string(receipt), acknowledge, game_);
  // Written in every case: null unless the status is 0.
  *info = st == ZOVIX2_OK ? as<IZovix2GooglePurchaseInfo>(r) : nullptr;
  return st;
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call)
{
  return zv_given(receipt) && call ? storePurchase(GOOGLE_PURCHASE, receipt, acknowledge, call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::notifyGooglePlayPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info)
{
  // The test of info matters: storePurchase writes through it in the blocking form even when the
  // action fails.
  return zv_given(receipt) && info ? storePurchase(GOOGLE_PURCHASE, receipt, acknowledge, nullptr, info) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::notifyHuaweiPurchaseAsync(const char *receipt, bool acknowledge, Zovix2AsyncCall *call)
{
  return zv_given(receipt) && call ? storePurchase(HUAWEI_PURCHASE, receipt, acknowledge, call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::notifyHuaweiPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info)
{
  return zv_given(receipt) && info ? storePurchase(HUAWEI_PURCHASE, receipt, acknowledge, nullptr, info) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::notifyApplePurchaseAsync(const char *purchase, Zovix2AsyncCall *call)
{
  if (!zv_given(purchase) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // The game comes from the session's login context, as in storePurchase, and not from the caller.
  return doAction<true, ApplePurchaseAction, APPLE_PURCHASE>(call, nullptr, getToken(), zv::string(purchase),
    loginContext().game);
}

Zovix2Status ZvSession::notifyApplePurchaseSync(const char *purchase, IZovix2String **answer)
{
  // A refused argument returns before the answer is touched. Once the action has run, the answer
  // is written either way, with null on failure.
  if (!zv_given(purchase) || !answer)
    return ZOVIX2_BAD_ARGUMENT;
  const void *r = nullptr;
  const Zovix2Status st = doAction<true, ApplePurchaseAction, APPLE_PURCHASE>(nullptr, &r, getToken(),
    zv::string(purchase), loginContext().game);
  *answer = st == ZOVIX2_OK ? as<IZovix2String>(r) : nullptr;
  return st;
}

// Wraps the pointer form for callers who want a plain string, and releases the interface object
// itself. The string is changed only on success.
Zovix2Status ZvSession::notifyApplePurchaseSync(const char *purchase, zv::string &answer)
{
  IZovix2String *text = nullptr;
  if (!zv_given(purchase))
    return ZOVIX2_BAD_ARGUMENT;
  // Passing the address of an interface pointer selects the other overload, so this is not a
  // recursive call.
  const Zovix2Status st = notifyApplePurchaseSync(purchase, &text);
  if (st == ZOVIX2_OK && text)
  {
    // The text is copied by its length, so zero bytes inside it are kept. The copy has to come
    // before free, after which the object must not be used.
    answer.assign(text->string(), text->length());
    text->free();
  }
  return st;
}
