// Items, purchase counts, purchases, redeeming, store purchase notifications and Tencent gold.
#include "zv_sessionItems.h"
#include "zv_sessionDefaults.h"
#include "zv_sessionResults.h"
#include <zovix2/zv_http.h>
#include <zovix2/zv_json.h>

// Sends the item, purchase and gold requests and turns their answers into result objects. A run
// method gathers its arguments into a string map and posts it; only the payment configuration uses
// a GET. The onHttpResponse methods parse the body into answer and report through done, with a
// null result unless the status is OK. Whatever the result needs beyond the answer, such as the
// requested ids or the receipt's product id, is stored in members before the request goes out,
// because the answer arrives later through a callback.
zv::string_map zv_session_guid_fields(const zv::string &token, const zv::string_set &ids)
{
  zv::string_map fields{{"token", token}};
  ZvHttp::addArrayToUri(fields, "guids", ids);
  return fields;
}

bool ItemInfoAction::run(const zv::string &guid, const zv::string &token)
{
  zv::string_map fields{{"guid", guid}};
  // Without a token the field is left out altogether instead of being sent empty.
  if (!token.empty())
    fields["token"] = token;
  return sendPost(session.urlOf(ZvSession::ITEM_INFO).str(), fields);
}

void ItemInfoAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  Zovix2Status status = parseServerJson(body);
  const ZvParserVal &items = answer.root().at("items");
  if (status == ZOVIX2_OK && items.isObject() && !items.o().empty())
  {
    auto *info = new ZvItemInfo;
    // The id given to assign is the key of the answer's first member, not the guid that was
    // requested.
    const auto &first = *items.o().begin();
    info->assign(first.first, first.second);
    done(ZOVIX2_OK, static_cast<const IZovix2ItemInfo *>(info));
    return;
  }
  // An OK answer whose items member is not an object, or is an empty one, is reported as FAILED.
  done(status == ZOVIX2_OK ? ZOVIX2_FAILED : status, nullptr);
}

bool MultiItemInfoAction::run(const zv::string_set &requested, const zv::string &token)
{
  // Kept because onHttpResponse builds the result from both the answer and the requested ids.
  ids = requested;
  return sendPost(session.urlOf(ZvSession::ITEM_INFO).str(), zv_session_guid_fields(token, ids));
}

void MultiItemInfoAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  done(status, status == ZOVIX2_OK ? static_cast<const IZovix2ItemsInfo *>(new ZvItemsInfo(answer.root(), ids)) : nullptr);
}

bool PurchCountAction::run(const zv::string &id, const zv::string &token, int *const &blockingOut)
{
  guid = id;
  out = blockingOut;
  return sendPost(zv_session_defaults().purchaseCheckUrl, zv::string_map{{"token", token}, {"guid", guid}});
}

void PurchCountAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  if (status != ZOVIX2_OK)
  {
    done(status, nullptr);
    return;
  }
  // An id that has no match in the answer still gives OK, with a count of 0. Only the first match
  // is taken: members of 3 and then 5 give 3.
  count = 0;
  bool found = false;
  zv_match_items(answer.root(), zv::string_set{guid}, [&](const zv::string &, const ZvParserVal &member) {
    if (!found)
      count = int(member.i());
    found = true;
  });
  // The blocking caller waits for this action: its int is written before the outcome.
  if (out)
    *out = count;
  done(ZOVIX2_OK, &count);
}

bool MultiPurchCountAction::run(const zv::string_set &requested, const zv::string &token)
{
  ids = requested;
  return sendPost(zv_session_defaults().purchaseCheckUrl, zv_session_guid_fields(token, ids));
}

void MultiPurchCountAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  done(status,
    status == ZOVIX2_OK ? static_cast<const IZovix2ItemPurchases *>(new ZvItemPurchases(answer.root(), ids)) : nullptr);
}

// The switch compares the whole value, so QIWI combined with PP matches no case and gives null,
// just as an unknown bit does.
const char *zv_session_pay_name(Zovix2PaymentMethods methods)
{
  switch (methods)
  {
    case ZOVIX2_PAY_QIWI: return "qiwi";
    case ZOVIX2_PAY_YAM: return "yam";
    case ZOVIX2_PAY_PP: return "pp";
    case ZOVIX2_PAY_WM: return "wm";
    case ZOVIX2_PAY_AMZN: return "amzn";
    case ZOVIX2_PAY_ZQN: return "zqn";
    case ZOVIX2_PAY_BRNTREE: return "brntree";
    default: return nullptr;
  }
}

bool PurchaseAction::run(const zv::string &guid, Zovix2PaymentMethods methods, const zv::string &token)
{
  zv::string_map fields{{"token", token}, {"guid", guid}};
  // A null name leaves "pay" out, and the purchase request is sent without a method.
  if (const char *pay = zv_session_pay_name(methods))
    fields["pay"] = pay;
  return sendPost(session.urlOf(ZvSession::PURCHASE).str(), fields);
}

bool ActivateAction::run(const zv::string &code, const zv::string &token)
{
  return sendPost(session.urlOf(ZvSession::ACTIVATE).str(), zv::string_map{{"token", token}, {"code", code}});
}

bool GooglePurchaseAction::run(const zv::string &token, const zv::string &receipt, bool acknowledge,
  const zv::string &game)
{
  ZvJson parsed;
  // A receipt that does not decode is still sent; productId and purchaseToken then stay empty in
  // the result.
  if (parsed.decode(receipt))
  {
    const ZvParserVal &receiptRoot = parsed.root;
    const ZvParserVal &p = receiptRoot.at("productId"), &t = receiptRoot.at("purchaseToken");
    // The type is tested first so that a number or object in either member gives an empty string,
    // not a converted value.
    productId = p.isString() ? p.s() : zv::string();
    purchaseToken = t.isString() ? t.s() : zv::string();
  }
  zv::string_map fields{{"token", token}, {"purch", receipt}, {"game", game}};
  if (acknowledge)
    fields["acknowledge"] = "1";
  // The URL follows the action id, which lets one class serve both stores.
  return sendPost(session.urlOf(actionId).str(), fields);
}

void GooglePurchaseAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  // The result travels as a const void pointer, so the object is cast to its interface first; the
  // receiver must cast back to exactly that interface type.
  const void *result = nullptr;
  if (status == ZOVIX2_OK)
    result = static_cast<const IZovix2GooglePurchaseInfo *>(
      new GooglePurchaseInfo(purchaseToken, productId, int32_t(answer.root().at("added").i())));
  done(status, result);
}

bool ApplePurchaseAction::run(const zv::string &token, const zv::string &receipt, const zv::string &game)
{
  return sendPost(session.urlOf(ZvSession::APPLE_PURCHASE).str(),
    zv::string_map{{"token", token}, {"purch", receipt}, {"game", game}});
}

void ApplePurchaseAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  const void *result = nullptr;
  // The transaction id is wrapped in a string object because done takes a pointer to a result, not
  // a text.
  if (status == ZOVIX2_OK)
    result = static_cast<const IZovix2String *>(new ZvSessionString(answer.root().at("apple_transaction_id").s()));
  done(status, result);
}

bool TencentBuyGoldAction::run(const zv::string &token, unsigned amount)
{
  return sendPost(session.urlOf(ZvSession::TENCENT_BUY_GOLD).str(),
    zv::string_map{{"token", token}, {"gold", zv::string(std::to_string(amount))}});
}

bool TencentPaymentConfAction::run()
{
  // A known rate skips the request. No HTTP callback will follow, so completion is set by hand,
  // and after done, so that the outcome exists before completion is signalled. True is returned
  // because the outcome has been delivered.
  if (session.goldRateValue() > 0)
  {
    done(ZOVIX2_OK, session.goldRate());
    completion.set();
    return true;
  }
  return sendGet(session.urlOf(ZvSession::TENCENT_PAYMENT_CONF).str(), zv::string_map{});
}

void TencentPaymentConfAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  if (status != ZOVIX2_OK)
  {
    done(status, nullptr);
    return;
  }
  // The session must take the new rate before goldRate is read for the result. Once the stored
  // rate is above 0, later runs answer from it.
  session.onTencentPaymentConf(answer.root().at("itc_tolvers").f());
  done(ZOVIX2_OK, session.goldRate());
}
