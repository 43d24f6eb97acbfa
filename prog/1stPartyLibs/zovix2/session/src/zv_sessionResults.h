// The result objects the session hands out. Each is allocated through the engine allocator and released by its
// receiver with free().
#pragma once
#include <zovix2/zv_parserVal.h>
#include <zovix2/zv_types.h>
#include <zovix2Session/izovix2_results.h>
#include <stddef.h>

// Allocation of every result object through the engine allocator.
struct ZvSessionResultMemory
{
  // Derived classes inherit both operators, so a plain new and the "delete this" in free() use the
  // same allocator. A result class without this base would not.
  static void *operator new(size_t size);
  static void operator delete(void *p);
};

// Lives by value as a map element in ZvItemsInfo, which is why it can be default-constructed first
// and filled by assign later.
class ZvItemInfo final : public IZovix2ItemInfo, public ZvSessionResultMemory
{
public:
  ZvItemInfo() = default;
  // Fills every field from one member of an item answer.
  void assign(const zv::string &guid, const ZvParserVal &item);

  // The text getters return pointers into the object's own strings, valid until the object is
  // released or assigned again.
  const char *getGuid() const override { return guid.c_str(); }
  int64_t getItemId() const override { return itemId; }
  const char *getTitle() const override { return title.c_str(); }
  const char *getUrl() const override { return url.c_str(); }
  const char *getShortDesc() const override { return shortDesc.c_str(); }
  float getPrice() const override { return price; }
  float getPriceUsd() const override { return priceUsd; }
  const char *getPriceCurr() const override { return priceCurr.c_str(); }
  float getDiscountMul() const override { return discountMul; }
  int64_t getDiscountTill() const override { return discountTill; }
  uint32_t getFlags() const override { return flags; }
  // Only for an instance made with new. An element held by ZvItemsInfo is destroyed with its map
  // and must not be released through here.
  void free() override { delete this; }

private:
  zv::string guid, title, url, shortDesc, priceCurr;
  // In both prices 0 also stands for no price, since assign drops amounts of a cent or less.
  float price = 0, priceUsd = 0, discountMul = 0;
  int64_t discountTill = 0;
  uint32_t flags = 0;
  int64_t itemId = 0;
};

// The ids of a multi-item or multi-purchase answer's "items" object matched against the requested ids:
// same length and equal after lowering ASCII letters. For each member in order, every matching requested id.
void zv_match_items(const ZvParserVal &answer, const zv::string_set &requested,
  const zv::function<void(const zv::string &id, const ZvParserVal &member)> &match);

// Holds just the requested ids that the answer knows: three requested and two found give a count
// of 2.
class ZvItemsInfo final : public IZovix2ItemsInfo, public ZvSessionResultMemory
{
public:
  ZvItemsInfo(const ZvParserVal &answer, const zv::string_set &requested);
  void free() override { delete this; }
  const IZovix2ItemInfo *itemInfo(const char *id) const override;
  uint32_t getGuidsCount() const override { return uint32_t(items.size()); }
  const char *getGuid(uint32_t i) const override;

private:
  // Keyed by the requested spelling, not by the member name in the answer.
  zv::vector_map<zv::string, ZvItemInfo> items;
};

// Holds an entry for each requested id, found or not, so the count equals the size of the
// requested set.
class ZvItemPurchases final : public IZovix2ItemPurchases, public ZvSessionResultMemory
{
public:
  ZvItemPurchases(const ZvParserVal &answer, const zv::string_set &requested);
  void free() override { delete this; }
  int32_t purchaseCount(const char *id) const override;
  uint32_t getGuidsCount() const override { return uint32_t(counts.size()); }
  const char *getGuid(uint32_t i) const override;

private:
  zv::vector_map<zv::string, int32_t> counts;
};

// Copies the strings when built, so it does not depend on the range it came from.
class ZvSessionStrings final : public IZovix2Strings, public ZvSessionResultMemory
{
public:
  // Takes a set as well as a vector, as getTags does. In the initialiser the parameter hides the
  // field of the same name, so begin() and end() are those of the source range.
  template <typename Range>
  explicit ZvSessionStrings(const Range &values) : values(values.begin(), values.end())
  {
  }
  void free() override { delete this; }
  uint32_t count() const override { return uint32_t(values.size()); }
  // An index past the end gives null, so a receiver can stop there or use count().
  const char *get(uint32_t i) const override { return i < values.size() ? values[i].c_str() : nullptr; }

private:
  zv::string_vector values;
};

// A snapshot: the values are copied in, and later changes in the session do not reach it.
class ZvBasicUserInfo final : public IZovix2UserInfo, public ZvSessionResultMemory
{
public:
  ZvBasicUserInfo(const zv::string &userId, const zv::string &login, const zv::string &nick, const zv::string &token,
    const zv::string &tags, const zv::string &nickOrig, const zv::string &nickSuffix, const zv::string_map &meta);

  int64_t getId() const override { return userId; }
  const char *getNick() const override { return nick.c_str(); }
  void free() override { delete this; }
  const char *getToken() const override { return token.c_str(); }
  // Makes a new object on each call. The receiver must free it apart from the user information,
  // and may keep it longer.
  IZovix2Strings *getTags() const override { return new ZvSessionStrings(tags); }
  Zovix2PaymentMethods getPaymentMethods() const override { return paymentMethods; }
  const char *getOriginalNick() const override { return nickOrig.c_str(); }
  const char *getNickSuffix() const override { return nickSuffix.c_str(); }
  const char *getLogin() const override { return login.c_str(); }
  // There is one position per object, so two walks over the metadata cannot be interleaved.
  void resetMetaIterator() override { metaPos = meta.begin(); }
  bool getNextMeta(const char *&key, const char *&value) override;

private:
  int64_t userId = 0;
  zv::string login, nick, nickOrig, nickSuffix, token;
  zv::string_set tags;
  Zovix2PaymentMethods paymentMethods = 0;
  zv::string_map meta;
  // Points into this object's own meta. A copied object would carry an iterator into the map of
  // its source, so copying needs code that sets it again.
  zv::string_map::const_iterator metaPos;
};

class ZvBinary final : public IZovix2Binary, public ZvSessionResultMemory
{
public:
  explicit ZvBinary(const zv::bytes &bytes) : bytes(bytes) {}
  // The range is copied, so the caller's buffer may go away afterwards.
  ZvBinary(const char *data, size_t size) : bytes(data, data + size) {}
  void free() override { delete this; }
  uint32_t size() const override { return uint32_t(bytes.size()); }
  // Null for an empty object. The bytes carry no added terminating zero, so a reader must go by
  // size().
  const char *data() const override { return bytes.empty() ? nullptr : bytes.data(); }

private:
  zv::bytes bytes;
};

// Plain copies of its three values. The constructor parameters hide the fields, and the
// initialisers still bind each field to its parameter.
class GooglePurchaseInfo final : public IZovix2GooglePurchaseInfo, public ZvSessionResultMemory
{
public:
  GooglePurchaseInfo(const zv::string &purchaseToken, const zv::string &itemId, int32_t added) :
    purchaseToken(purchaseToken), itemId(itemId), added(added)
  {
  }
  void free() override { delete this; }
  const char *getPurchaseToken() const override { return purchaseToken.c_str(); }
  const char *getItemId() const override { return itemId.c_str(); }
  int32_t getAdded() const override { return added; }

private:
  zv::string purchaseToken, itemId;
  int32_t added = 0;
};
