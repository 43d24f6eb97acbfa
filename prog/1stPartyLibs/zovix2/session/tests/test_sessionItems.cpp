// Items and purchases against the fake over HTTPS (the API group moved to it): the fields of each request,
// the first item, case-insensitive counts, the "pay" names, receipts, the Apple id and the cached gold rate.
#include "zv_sessionTestKit.h"
#include <zovix2Session/izovix2_results.h>

using namespace sessiontest;

namespace
{
// Runs a session of "game1" with app id 0 against the HTTPS fake. The purchase check address comes
// from the shared defaults table and not from the session, so it is replaced for each test and
// restored afterwards.
class SessionItems : public ServiceTest
{
protected:
  void SetUp() override
  {
    startFake(true);
    // Swapped before the session is created, so the fake's address is in place whenever the
    // session reads it.
    savedCheckUrl = zv_session_defaults().purchaseCheckUrl;
    zv_session_defaults().purchaseCheckUrl = fake.url("/check_purchase.php");
    s = zovix2_create_app_game_session_distr("items", "game1", 0, nullptr);
    point_at(s, fake, certs.caCert);
  }
  void TearDown() override
  {
    s->free();
    zv_session_defaults().purchaseCheckUrl = savedCheckUrl;
    ServiceTest::TearDown();
  }
  void signIn() { static_cast<ZvSession *>(s)->onLogin("me", "n", "1", "tok-1", "", "", "", 60, "", "", {}); }
  // Returns the single request sent to a path. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value, so an empty record has to yield a blank Seen instead of calling
  // back() on nothing. Tests that repeat a request must clear the fake in between.
  wsfake::Seen only(const std::string &path)
  {
    const auto seen = fake.requestsTo(path);
    EXPECT_EQ(seen.size(), 1u) << path;
    return seen.empty() ? wsfake::Seen() : seen.back();
  }
  IZovix2Session *s = nullptr;
  zv::string savedCheckUrl;
};
} // namespace

TEST_F(SessionItems, ItemInformation)
{
  // "b-item" is written first but "a-item" is expected, so the order is that of the parsed object
  // and not of the text.
  fake.json("/item_info.php", R"({"status":"OK","items":{"b-item":{"title":"B"},"a-item":{"title":"A","shop_price":2.5}}})");
  IZovix2ItemInfo *info = nullptr;
  ASSERT_EQ(s->item()->getItemInfoSync("x", &info), 0u);
  EXPECT_STREQ(info->getGuid(), "a-item") << "the first member in the answer's member order";
  EXPECT_FLOAT_EQ(info->getPrice(), 2.5f);
  info->free();
  EXPECT_EQ(only("/item_info.php").form, (wsfake::Pairs{{"guid", "x"}})) << "no token while signed out";
  signIn();
  fake.clear();
  for (const char *bad : {R"({"status":"OK"})", R"({"status":"OK","items":{}})", R"({"status":"OK","items":"x"})"})
  {
    fake.json("/item_info.php", bad);
    // A marker address that is not dereferenced; finding it unchanged shows that a failed call
    // does not write the output pointer. The store receipt calls differ and set theirs to null.
    info = reinterpret_cast<IZovix2ItemInfo *>(0x10);
    EXPECT_EQ(s->item()->getItemInfoSync("x", &info), ZOVIX2_FAILED) << bad;
    EXPECT_EQ(info, reinterpret_cast<IZovix2ItemInfo *>(0x10));
  }
  EXPECT_EQ(fake.requestsTo("/item_info.php")[0].field("token"), "tok-1");

  fake.clear();
  fake.json("/item_info.php", R"({"status":"OK","items":{"ABC":{"title":"t"},"zz":{}}})");
  // Passed as "zz", "abc" but sent sorted, with "abc" as guids[0]. The answer's "ABC" is then
  // found under "abc", so the lookup ignores case.
  const char *ids[] = {"zz", "abc"};
  IZovix2ItemsInfo *list = nullptr;
  ASSERT_EQ(s->item()->getMultiItemsInfoSync(ids, 2, &list), 0u);
  EXPECT_EQ(list->getGuidsCount(), 2u);
  EXPECT_STREQ(list->itemInfo("abc")->getTitle(), "t");
  list->free();
  EXPECT_EQ(only("/item_info.php").form, (wsfake::Pairs{{"guids[0]", "abc"}, {"guids[1]", "zz"}, {"token", "tok-1"}}));
}

TEST_F(SessionItems, PurchaseCounts)
{
  int count = 99;
  // The signed-out call must also send nothing: only() further down accepts a single request on
  // this path, and that one belongs to the signed-in call.
  EXPECT_EQ(s->item()->getPurchasesCountSync("ID", &count), ZOVIX2_NOT_SIGNED_IN);
  signIn();
  fake.json("/check_purchase.php", R"({"status":"OK","items":{"id":4,"other":1}})");
  ASSERT_EQ(s->item()->getPurchasesCountSync("ID", &count), 0u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(only("/check_purchase.php").form, (wsfake::Pairs{{"guid", "ID"}, {"token", "tok-1"}}));
  // An item that the answer does not list is a success with count 0, not an error.
  ASSERT_EQ(s->item()->getPurchasesCountSync("none", &count), 0u);
  EXPECT_EQ(count, 0);
  fake.json("/check_purchase.php", R"({"status":"ERROR"})");
  count = 7;
  EXPECT_EQ(s->item()->getPurchasesCountSync("ID", &count), ZOVIX2_FAILED);
  EXPECT_EQ(count, 7) << "untouched on failure";

  fake.json("/check_purchase.php", R"({"status":"OK","items":{"id":2}})");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  int seen = -1;
  // The value is copied inside the callback, so the test does not depend on the result pointer
  // afterwards. -2 would mean a null result, and -1 that no callback came.
  rec.then = [&](const Message &m) { seen = m.result ? *static_cast<const int *>(m.result) : -2; };
  ASSERT_EQ(s->item()->getPurchasesCountAsync("Id", &call), 0u);
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(seen, 2);
  // The message can arrive while the action is still finishing, and the action refers to the local
  // rec and call.
  while (!static_cast<ZvSession::AsyncAction *>(call.action)->finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  fake.json("/check_purchase.php", R"({"status":"OK","items":{"A":3}})");
  const char *ids[] = {"a", "b"};
  IZovix2ItemPurchases *p = nullptr;
  // Both requested ids are counted although the answer holds one: "a" matches "A" with 3, and "b"
  // reads as 0.
  ASSERT_EQ(s->item()->getMultiPurchasesCountSync(ids, 2, &p), 0u);
  EXPECT_EQ(p->getGuidsCount(), 2u);
  EXPECT_EQ(p->purchaseCount("a"), 3);
  EXPECT_EQ(p->purchaseCount("b"), 0);
  p->free();
}

TEST_F(SessionItems, BuyingAndRedeeming)
{
  signIn();
  fake.json("/item_purchase.php", R"({"status":"OK"})");
  fake.json("/redeem_code.php", R"({"status":"NOMONEY"})");
  // Each single bit from 1 to 64 has a name. Zero, the combination 3 (1 and 2 together) and the
  // unknown bit 128 still buy the item, but send no "pay" field.
  const std::pair<Zovix2PaymentMethods, const char *> cases[] = {{1, "qiwi"}, {2, "yam"}, {4, "pp"}, {8, "wm"},
    {16, "amzn"}, {32, "zqn"}, {64, "brntree"}, {0, nullptr}, {3, nullptr}, {128, nullptr}};
  for (const auto &c : cases)
  {
    fake.clear();
    ASSERT_EQ(s->item()->buyItemSync("g1", c.first), 0u);
    const wsfake::Seen r = only("/item_purchase.php");
    EXPECT_EQ(r.hasField("pay"), c.second != nullptr) << c.first;
    // Rows without a name hold a null pointer, which must not be compared as a string.
    if (c.second)
    {
      EXPECT_EQ(r.field("pay"), c.second);
    }
    EXPECT_EQ(r.field("guid"), "g1");
    EXPECT_EQ(r.field("token"), "tok-1");
  }
  EXPECT_EQ(s->item()->activateItemSync("CODE-1"), ZOVIX2_NO_MONEY);
  EXPECT_EQ(only("/redeem_code.php").form, (wsfake::Pairs{{"code", "CODE-1"}, {"token", "tok-1"}}));
}

TEST_F(SessionItems, StoreReceipts)
{
  signIn();
  fake.json("/google_purchase.php", R"({"status":"OK","added":1})");
  fake.json("/huawei_purchase.php", R"({"status":"OK","added":0})");
  // The fake's answer has only the status and "added", so the item id and purchase token that are
  // checked below must come from this receipt.
  const std::string json = R"({"productId":"p1","purchaseToken":"pt1"})";
  IZovix2GooglePurchaseInfo *info = nullptr;
  ASSERT_EQ(s->item()->notifyGooglePlayPurchaseSync(json.c_str(), true, &info), 0u);
  EXPECT_STREQ(info->getItemId(), "p1");
  EXPECT_STREQ(info->getPurchaseToken(), "pt1");
  EXPECT_EQ(info->getAdded(), 1);
  info->free();
  EXPECT_EQ(only("/google_purchase.php").form,
    (wsfake::Pairs{{"acknowledge", "1"}, {"game", "game1"}, {"purch", json}, {"token", "tok-1"}}));
  // An unreadable receipt, or one whose members are not strings, is no error on this side: it is
  // still sent, and the info object has empty strings.
  for (const char *receipt : {"not json {", R"({"productId":5,"purchaseToken":["x"]})"})
  {
    fake.clear();
    ASSERT_EQ(s->item()->notifyHuaweiPurchaseSync(receipt, false, &info), 0u);
    EXPECT_STREQ(info->getItemId(), "") << receipt;
    EXPECT_STREQ(info->getPurchaseToken(), "");
    info->free();
    const wsfake::Seen r = only("/huawei_purchase.php");
    EXPECT_EQ(r.field("purch"), receipt) << "sent unchanged";
    EXPECT_FALSE(r.hasField("acknowledge"));
  }
  fake.json("/google_purchase.php", R"({"status":"ERROR"})");
  // Starts as a non-null marker so that the null expected after the failure is known to have been
  // written by the call.
  info = reinterpret_cast<IZovix2GooglePurchaseInfo *>(0x10);
  EXPECT_EQ(s->item()->notifyGooglePlayPurchaseSync(json.c_str(), true, &info), ZOVIX2_FAILED);
  EXPECT_EQ(info, nullptr);

  fake.json("/apple_purchase.php", R"({"status":"OK","apple_transaction_id":"tx-9"})");
  zv::string tx;
  ASSERT_EQ(s->item()->notifyApplePurchaseSync("receipt", tx), 0u);
  EXPECT_EQ(tx, "tx-9");
  IZovix2String *str = nullptr;
  // The second overload returns the same id in an object that the caller has to free.
  ASSERT_EQ(s->item()->notifyApplePurchaseSync("receipt", &str), 0u);
  EXPECT_STREQ(str->string(), "tx-9");
  str->free();
}

TEST_F(SessionItems, GoldRateAskedOnce)
{
  s->setOptionStringSync(ZOVIX2_OPT_TENCENT_PAYMENT_CONF_URL, fake.url("/gold_conf").c_str());
  float rate = 0;
  // The first answer has no rate, so nothing is cached and the next call must ask again. The
  // second brings 12.5, which is kept.
  fake.json("/gold_conf", R"({"status":"OK"})");
  ASSERT_EQ(s->item()->getTencentGoldRateSync(&rate), 0u);
  EXPECT_EQ(rate, 0.0f) << "a missing rate stays 0 and is asked again";
  fake.json("/gold_conf", R"({"status":"OK","itc_tolvers":12.5})");
  ASSERT_EQ(s->item()->getTencentGoldRateSync(&rate), 0u);
  EXPECT_FLOAT_EQ(rate, 12.5f);
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(s->item()->getTencentGoldRateAsync(&call), 0u);
  ASSERT_EQ(rec.all().size(), 1u) << "the cached rate answers before the start returns";
  EXPECT_FLOAT_EQ(*static_cast<const float *>(rec.all()[0].result), 12.5f);
  // Three calls but two requests: the one without a rate and the one with 12.5. The asynchronous
  // call was answered from the cache.
  EXPECT_EQ(fake.count("/gold_conf"), 2u);
  EXPECT_TRUE(fake.requestsTo("/gold_conf")[0].query.empty());
}
