// The result objects of the session's requests. Each belongs to whoever receives it and is released with its
// own free(); string and byte pointers it hands out stay valid until then.
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

// Flags of IZovix2ItemInfo::getFlags.
enum : uint32_t
{
  ZOVIX2_ITEM_MULTI_PURCHASE = 1,
  ZOVIX2_ITEM_CAN_BE_BOUGHT = 2,
};

class IZovix2ItemInfoBase
{
public:
  virtual const char *getGuid() const = 0;
  virtual int64_t getItemId() const = 0;
  virtual const char *getTitle() const = 0;
  virtual const char *getUrl() const = 0;
  virtual const char *getShortDesc() const = 0;
  virtual float getPrice() const = 0;
  virtual float getPriceUsd() const = 0;
  virtual const char *getPriceCurr() const = 0;
  virtual float getDiscountMul() const = 0;
  virtual int64_t getDiscountTill() const = 0;
  virtual uint32_t getFlags() const = 0;

protected:
  ~IZovix2ItemInfoBase() = default;
};

class IZovix2ItemInfo : public IZovix2ItemInfoBase
{
public:
  virtual void free() = 0;

protected:
  ~IZovix2ItemInfo() = default;
};

class IZovix2ItemsInfo
{
public:
  virtual void free() = 0;
  // The item stored under exactly this id; null when there is none. It lives as long as the list.
  virtual const IZovix2ItemInfo *itemInfo(const char *id) const = 0;
  virtual uint32_t getGuidsCount() const = 0;
  // The i-th id in byte order; null for i not below the count.
  virtual const char *getGuid(uint32_t i) const = 0;

protected:
  ~IZovix2ItemsInfo() = default;
};

class IZovix2ItemPurchases
{
public:
  virtual void free() = 0;
  // The count stored under exactly this id; 0 otherwise.
  virtual int32_t purchaseCount(const char *id) const = 0;
  virtual uint32_t getGuidsCount() const = 0;
  virtual const char *getGuid(uint32_t i) const = 0;

protected:
  ~IZovix2ItemPurchases() = default;
};

class IZovix2UserBase
{
public:
  virtual int64_t getId() const = 0;
  virtual const char *getNick() const = 0;

protected:
  ~IZovix2UserBase() = default;
};

class IZovix2UserInfo : public IZovix2UserBase
{
public:
  virtual void free() = 0;
  virtual const char *getToken() const = 0;
  // A new list of the user's tags in byte order, released by the caller.
  virtual IZovix2Strings *getTags() const = 0;
  virtual Zovix2PaymentMethods getPaymentMethods() const = 0;
  virtual const char *getOriginalNick() const = 0;
  virtual const char *getNickSuffix() const = 0;
  virtual const char *getLogin() const = 0;
  virtual void resetMetaIterator() = 0;
  // The current meta entry, then the next; false after the last.
  virtual bool getNextMeta(const char *&key, const char *&value) = 0;

protected:
  ~IZovix2UserInfo() = default;
};

class IZovix2Binary
{
public:
  virtual void free() = 0;
  virtual uint32_t size() const = 0;
  // The first byte; null when empty.
  virtual const char *data() const = 0;

protected:
  ~IZovix2Binary() = default;
};

class IZovix2GooglePurchaseInfo
{
public:
  virtual void free() = 0;
  virtual const char *getPurchaseToken() const = 0;
  virtual const char *getItemId() const = 0;
  virtual int32_t getAdded() const = 0;

protected:
  ~IZovix2GooglePurchaseInfo() = default;
};
