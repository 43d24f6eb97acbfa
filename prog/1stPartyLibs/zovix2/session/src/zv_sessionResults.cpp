// Result objects: item fields, item lists matched to the requested ids, purchase counts, user information.
#include "zv_sessionResults.h"
#include <zovix2/zv_str.h>
#include <memory/tmv_memBase.h>
#include <stdlib.h>

// Must stay paired with the delete below: the "delete this" in each free() ends there.
void *ZvSessionResultMemory::operator new(size_t size) { return memalloc(size); }
void ZvSessionResultMemory::operator delete(void *p) { memfree_anywhere(p); }

namespace
{
// Prices of a cent or less are no price.
float price_of(const ZvParserVal &v)
{
  // 0.01 and negative prices become 0, while 0.02 stays as it is.
  const float p = v.f();
  return p <= 0.01f ? 0.0f : p;
}

// Folds only A to Z by hand, so the result does not depend on the locale; other bytes must be
// equal. "Ab-1" matches "aB-1".
bool same_ignoring_case(const zv::string &a, const zv::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
  {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}
} // namespace

void ZvItemInfo::assign(const zv::string &id, const ZvParserVal &item)
{
  // Takes the requested spelling of the id, not the one in the answer, so the receiver finds the
  // id it asked for.
  guid = id;
  // Cleared first because the bits below are only added; a second assign would otherwise keep old
  // ones.
  flags = 0;
  itemId = item.at("item_id").i();
  price = price_of(item.at("shop_price"));
  priceUsd = price_of(item.at("price_usd"));
  discountMul = item.at("discount_mul").f();
  discountTill = item.at("discount_till").i();
  title = item.at("title").s();
  url = item.at("url").s();
  shortDesc = item.at("short_desc").s();
  priceCurr = item.at("shop_price_curr").s();
  if (item.at("multi_purch").b())
    flags |= ZOVIX2_ITEM_MULTI_PURCHASE;
  if (item.at("can_be_bought").b())
    flags |= ZOVIX2_ITEM_CAN_BE_BOUGHT;
}

void zv_match_items(const ZvParserVal &answer, const zv::string_set &requested,
  const zv::function<void(const zv::string &, const ZvParserVal &)> &match)
{
  // An answer whose "items" is not an object gives no matches and no error.
  const ZvParserVal &items = answer.at("items");
  if (!items.isObject())
    return;
  // Two members that differ only in case both match the same id. The callers here overwrite on
  // each match, so the later member wins.
  for (const auto &member : items.o())
    for (const zv::string &id : requested)
      if (same_ignoring_case(id, member.first))
        match(id, member.second);
}

ZvItemsInfo::ZvItemsInfo(const ZvParserVal &answer, const zv::string_set &requested)
{
  // Only a match creates an entry, so a requested id that the answer lacks is absent and itemInfo
  // returns null for it.
  zv_match_items(answer, requested, [this](const zv::string &id, const ZvParserVal &member) {
    items[id].assign(id, member);
  });
}

const IZovix2ItemInfo *ZvItemsInfo::itemInfo(const char *id) const
{
  if (!id)
    return nullptr;
  // An exact, case-sensitive search by the requested spelling. The returned item lives inside this
  // object and ends with it, so the receiver must not call free() on the item.
  const auto it = items.find(zv::string(id));
  return it != items.end() ? &it->second : nullptr;
}

const char *ZvItemsInfo::getGuid(uint32_t i) const
{
  // Nothing is added after construction, so an index keeps naming the same id. One past the end
  // gives null.
  return i < items.size() ? (items.begin() + ptrdiff_t(i))->first.c_str() : nullptr;
}

ZvItemPurchases::ZvItemPurchases(const ZvParserVal &answer, const zv::string_set &requested)
{
  // Each requested id starts at 0, so getGuidsCount covers ids without purchases too, unlike
  // ZvItemsInfo.
  for (const zv::string &id : requested)
    counts[id] = 0;
  zv_match_items(answer, requested, [this](const zv::string &id, const ZvParserVal &member) {
    counts[id] = int32_t(member.i());
  });
}

int32_t ZvItemPurchases::purchaseCount(const char *id) const
{
  if (!id)
    return 0;
  const auto it = counts.find(zv::string(id));
  // 0 covers both an id without purchases and one that was never requested.
  return it != counts.end() ? it->second : 0;
}

const char *ZvItemPurchases::getGuid(uint32_t i) const
{
  return i < counts.size() ? (counts.begin() + ptrdiff_t(i))->first.c_str() : nullptr;
}

ZvBasicUserInfo::ZvBasicUserInfo(const zv::string &id, const zv::string &loginText, const zv::string &nickText,
  const zv::string &tokenText, const zv::string &tagsText, const zv::string &nickOrigText,
  const zv::string &nickSuffixText, const zv::string_map &metaValues) :
  userId(strtoll(id.c_str(), nullptr, 10)), login(loginText), nick(nickText), nickOrig(nickOrigText),
  nickSuffix(nickSuffixText), token(tokenText), tags(ZvStr::explodeSet(tagsText, ',')), meta(metaValues)
{
  struct PayTag
  {
    const char *tag;
    Zovix2PaymentMethods bit;
  };
  // A new payment tag needs only a row here.
  static const PayTag PAY_TAGS[] = {{"autopay_qiwi", ZOVIX2_PAY_QIWI}, {"autopay_yam", ZOVIX2_PAY_YAM},
    {"autopay_pp", ZOVIX2_PAY_PP}, {"autopay_wm", ZOVIX2_PAY_WM}, {"autopay_amzn", ZOVIX2_PAY_AMZN},
    {"autopay_brntree", ZOVIX2_PAY_BRNTREE}};
  // This method is present for each user and the tags add to it: "autopay_pp,other" gives
  // ZOVIX2_PAY_ZQN with ZOVIX2_PAY_PP.
  paymentMethods = ZOVIX2_PAY_ZQN;
  for (const PayTag &p : PAY_TAGS)
    if (tags.count(p.tag))
      paymentMethods |= p.bit;
  metaPos = meta.begin();
}

bool ZvBasicUserInfo::getNextMeta(const char *&key, const char *&value)
{
  // At the end key and value are left untouched, so only the return value tells whether they were
  // filled.
  if (metaPos == meta.end())
    return false;
  key = metaPos->first.c_str();
  value = metaPos->second.c_str();
  ++metaPos;
  return true;
}
