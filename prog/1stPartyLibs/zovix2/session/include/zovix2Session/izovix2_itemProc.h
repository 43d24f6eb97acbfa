// Items, purchases, package versions and manifests, store purchase notifications: the session's operations
// of the same names, in this slot order.
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

// Declares the shop side of a session as an interface of its own, handed out by
// IZovix2Session::item(). An operation comes as a pair: the Sync form blocks and returns the
// outcome, while the Async form takes a Zovix2AsyncCall record and reports through its callback.
// What a Sync form yields beyond its status leaves through the last parameter: a number, a bool, a
// zv::string or a result object that the caller releases with its free(). The declared order fixes
// the virtual table, so a method moved or inserted in the middle makes separately built callers
// reach the wrong slot.
class IZovix2ItemProc
{
public:
  virtual Zovix2Status getPurchasesCountSync(const char *itemId, int *count) = 0;
  virtual Zovix2Status getPurchasesCountAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  // The result is keyed by exact id. If "a" and "b" are asked for and only "a" is stored, with 2,
  // purchaseCount gives 2 and 0 while getGuidsCount gives 1, so a 0 alone does not tell an absent
  // id from a stored zero.
  virtual Zovix2Status getMultiPurchasesCountSync(const char **itemIds, unsigned count, IZovix2ItemPurchases **purchases) = 0;
  virtual Zovix2Status getMultiPurchasesCountAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status buyItemSync(const char *itemId, Zovix2PaymentMethods methods) = 0;
  virtual Zovix2Status buyItemAsync(const char *itemId, Zovix2PaymentMethods methods, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status activateItemSync(const char *itemId) = 0;
  virtual Zovix2Status activateItemAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getItemInfoSync(const char *itemId, IZovix2ItemInfo **info) = 0;
  virtual Zovix2Status getItemInfoAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status openItemPageSync(const char *itemId) = 0;
  virtual Zovix2Status openItemPageAsync(const char *itemId, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getMultiItemsInfoSync(const char **itemIds, unsigned count, IZovix2ItemsInfo **infos) = 0;
  virtual Zovix2Status getMultiItemsInfoAsync(const char **itemIds, unsigned count, Zovix2AsyncCall *call) = 0;
  // From here on the Async form is declared before its Sync partner, the reverse of the pairs
  // above; keep that order when editing.
  virtual Zovix2Status checkVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status checkVersionSync(const char *folder, const char *project, bool *newer) = 0;
  virtual Zovix2Status checkTagVersionAsync(const char *folder, const char *project, const char *tag,
    Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer) = 0;
  virtual Zovix2Status getLocalVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getLocalVersionSync(const char *folder, const char *project, IZovix2Binary **version) = 0;
  virtual Zovix2Status getCurrentZvpAsync(const char *project, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getCurrentZvpSync(const char *project, IZovix2Binary **manifest) = 0;
  virtual Zovix2Status getTagCurrentZvpAsync(const char *project, const char *tag, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getTagCurrentZvpSync(const char *project, const char *tag, IZovix2Binary **manifest) = 0;
  virtual Zovix2Status checkNewerZvpAsync(const char *folder, const char *project, const char *tag,
    Zovix2AsyncCall *call) = 0;
  // Blocking partner of checkNewerZvpAsync, although the names differ: the leading parameters are
  // the same.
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
  virtual Zovix2Status notifyHuaweiPurchaseSync(const char *receipt, bool acknowledge, IZovix2GooglePurchaseInfo **info) = 0;
  virtual Zovix2Status notifyApplePurchaseAsync(const char *purchase, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status notifyApplePurchaseSync(const char *purchase, IZovix2String **answer) = 0;
  virtual Zovix2Status notifyApplePurchaseSync(const char *purchase, zv::string &answer) = 0;

protected:
  // Protected and not virtual: a delete through this interface does not compile, and the
  // destructor takes no slot in the virtual table.
  ~IZovix2ItemProc() = default;
};
