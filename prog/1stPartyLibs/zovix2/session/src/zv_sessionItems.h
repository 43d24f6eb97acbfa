// Store items and purchases: item information, purchase counts, buying and redeeming, store purchase
// notifications, and the Tencent gold purchase with its rate.
#pragma once
#include "zv_sessionActions.h"

// A fallback action over the fallback data of its id.
class ZvItemFallbackAction : public ZvSession::FallbackAction
{
public:
  ZvItemFallbackAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id))
  {
  }
};

class ItemInfoAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &guid, const zv::string &token);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

// "token" and "guids[n]" in byte order of the ids.
zv::string_map zv_session_guid_fields(const zv::string &token, const zv::string_set &ids);

class MultiItemInfoAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string_set &ids, const zv::string &token);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;

private:
  zv::string_set ids;
};

// The count lives in the action: an asynchronous result points here; a blocking start passes its own int,
// written on status 0 only.
class PurchCountAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &guid, const zv::string &token, int *const &blockingOut);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;

private:
  zv::string guid;
  int count = 0;
  int *out = nullptr;
};

class MultiPurchCountAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string_set &ids, const zv::string &token);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;

private:
  zv::string_set ids;
};

// "pay": the method's name when exactly one known bit is given.
const char *zv_session_pay_name(Zovix2PaymentMethods methods);

class PurchaseAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &guid, Zovix2PaymentMethods methods, const zv::string &token);
};

class ActivateAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &code, const zv::string &token);
};

// Google and Huawei (by action id): the receipt goes unchanged; its product id and purchase token are read
// when it is JSON with string members.
class GooglePurchaseAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &token, const zv::string &receipt, bool acknowledge, const zv::string &game);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;

private:
  zv::string productId, purchaseToken;
};

class ApplePurchaseAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &token, const zv::string &receipt, const zv::string &game);
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};

class TencentBuyGoldAction final : public ZvItemFallbackAction
{
public:
  using ZvItemFallbackAction::ZvItemFallbackAction;
  bool run(const zv::string &token, unsigned amount);
};

// The rate is asked once: a rate above 0 answers at once, on the caller's thread.
class TencentPaymentConfAction final : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run();
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
};
