// Answer views over decoded answers, and every result object: items, item lists, purchase counts, user
// information, strings and bytes.
#include "zv_sessionResults.h"
#include "zv_sessionTestKit.h"
#include "zv_sessionVersions.h"
#include <zovix2Session/izovix2_results.h>

using namespace sessiontest;

namespace
{
ZvParserVal json(const std::string &text)
{
  ZvJson j;
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After a failed decode the root is still returned, with the text in the report.
  EXPECT_TRUE(j.decode(zv::string(text))) << text;
  return j.root;
}
} // namespace

TEST(SessionViews, TypesAndReadsOfEveryValue)
{
  ZvApiAnswer a;
  EXPECT_TRUE(a.empty());
  const char *key = "x";
  // Before the first decode there is nothing to walk, and the key is set to null instead of
  // keeping its old "x".
  EXPECT_EQ(a.iterateKey(&key), nullptr);
  EXPECT_EQ(key, nullptr);
  ASSERT_TRUE(a.decode(zv::string(R"({"a":"text","b":42,"c":1.5,"d":true,"e":{"x":1},"f":[1],"g":null})")));
  EXPECT_FALSE(a.empty());
  struct Row
  {
    const char *key;
    int32_t type;
    const char *text;
    int64_t i;
    bool b;
  };
  // Expected conversions: 1.5 reads as integer 1 but as false, true reads as integer 0, and 42
  // reads as "42" and as true. Strings, containers and null give 0 and false. The row order is
  // also the order in which the walk must deliver the members.
  const Row rows[] = {{"a", ZOVIX2_VALUE_STRING, "text", 0, false}, {"b", ZOVIX2_VALUE_INT, "42", 42, true},
    {"c", ZOVIX2_VALUE_FLOAT, nullptr, 1, false}, {"d", ZOVIX2_VALUE_BOOL, nullptr, 0, true},
    {"e", ZOVIX2_VALUE_OBJECT, "", 0, false}, {"f", ZOVIX2_VALUE_ARRAY, "", 0, false},
    {"g", ZOVIX2_VALUE_NULL, "", 0, false}};
  for (const Row &r : rows)
  {
    IZovix2AnswerValue *v = a.iterateKey(&key);
    ASSERT_NE(v, nullptr) << r.key;
    EXPECT_STREQ(key, r.key);
    EXPECT_EQ(v->getType(), r.type) << r.key;
    // A null text in the table leaves the string form of that row unchecked, as for the float and
    // the bool.
    if (r.text)
    {
      EXPECT_STREQ(v->getString(), r.text) << r.key;
    }
    EXPECT_EQ(v->getInt(), r.i) << r.key;
    EXPECT_EQ(v->getBool(), r.b) << r.key;
  }
  EXPECT_EQ(a.iterateKey(&key), nullptr);
  EXPECT_EQ(key, nullptr);
  // Once past the end, the root stays there until the next decode.
  EXPECT_EQ(a.iterateKey(&key), nullptr);
  // A new decode restarts the walk that had stayed at its end.
  ASSERT_TRUE(a.decode(zv::string(R"({"z":1.25})")));
  // The key argument is optional; a null pointer still advances to the member.
  IZovix2AnswerValue *z = a.iterateKey(nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_FLOAT_EQ(z->getFloat(), 1.25f);
}

TEST(SessionViews, RootsThatAreNoObject)
{
  // The second value is what empty() must return: only a null root counts as empty. An array, a
  // string or a number is a value, yet has no members to walk.
  const std::pair<const char *, bool> cases[] = {{"[1,2]", false}, {"\"text\"", false}, {"7", false}, {"null", true}};
  for (const auto &c : cases)
  {
    ZvApiAnswer a;
    a.decode(zv::string(c.first));
    EXPECT_EQ(a.empty(), c.second) << c.first;
    const char *key = "x";
    EXPECT_EQ(a.iterateKey(&key), nullptr) << c.first;
    EXPECT_EQ(key, nullptr);
  }
  // A body that does not decode keeps no older tree.
  ZvApiAnswer a;
  ASSERT_TRUE(a.decode(zv::string(R"({"a":1})")));
  // The failed decode must also drop the tree of the decode before it, or the caller would read
  // the members of an earlier answer as the current ones.
  EXPECT_FALSE(a.decode(zv::string("")));
  EXPECT_TRUE(a.empty());
}

TEST(SessionViews, IterationByIndexAndRepointing)
{
  ZvApiAnswer a;
  ASSERT_TRUE(a.decode(zv::string(R"({"list":[{"n":"a"},{"n":"b"},{"n":"c"}],"obj":{"k":[5]}})")));
  const char *key = nullptr;
  IZovix2AnswerValue *list = a.iterateKey(&key);
  ASSERT_STREQ(key, "list");
  const char *none = "x";
  EXPECT_EQ(list->iterateKey(&none), nullptr) << "an array has no members";
  EXPECT_EQ(none, nullptr);
  const char *names[] = {"a", "b", "c"};
  for (uint32_t i = 0; i < 3; i++)
  {
    // Starts at 99 so that the check below proves the call wrote the index, including the 0 of the
    // first round.
    uint32_t index = 99;
    IZovix2AnswerValue *e = list->iterateIdx(&index);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(index, i);
    const char *k = nullptr;
    IZovix2AnswerValue *n = e->iterateKey(&k);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->getString(), names[i]);
  }
  uint32_t index = 0;
  EXPECT_EQ(list->iterateIdx(&index), nullptr);
  // The end is reported twice over, by a null element and by index 0xFFFFFFFF, so the index must
  // not be used once the element is null.
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(list->iterateIdx(&index), nullptr);

  // The parent's next step re-points the child and discards the child's own views.
  IZovix2AnswerValue *obj = a.iterateKey(&key);
  // From here on the pointer called list shows the object under "obj". A caller that needs a value
  // after the parent's next step has to take it out before that step.
  ASSERT_EQ(obj, list) << "one child view per parent";
  ASSERT_STREQ(key, "obj");
  IZovix2AnswerValue *k = obj->iterateKey(&key);
  ASSERT_NE(k, nullptr);
  // Asking the array [5] for members fails but doesn't use up its elements: the index walk right
  // after still finds the 5.
  EXPECT_EQ(k->iterateKey(&key), nullptr);
  IZovix2AnswerValue *five = k->iterateIdx(&index);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->getInt(), 5);
  EXPECT_EQ(obj->iterateKey(&key), nullptr);
  uint32_t i2 = 7;
  EXPECT_EQ(obj->iterateIdx(&i2), nullptr) << "an object has no elements";
  EXPECT_EQ(i2, 0xFFFFFFFFu);
}

TEST(SessionViews, StringCacheFollowsTheView)
{
  ZvApiAnswer a;
  ASSERT_TRUE(a.decode(zv::string(R"({"a":12,"b":"second"})")));
  IZovix2AnswerValue *v = a.iterateKey(nullptr);
  // A number has no text of its own, so the view converts it and keeps the result for repeated
  // calls.
  const char *first = v->getString();
  EXPECT_STREQ(first, "12");
  EXPECT_STREQ(v->getString(), "12");
  // Moves the same view from "a" to "b". The kept text has to go with the old value, otherwise v
  // would still answer "12". The pointer in first is not read after this step.
  a.iterateKey(nullptr);
  EXPECT_STREQ(v->getString(), "second");
}

TEST(SessionResults, ItemFields)
{
  struct Case
  {
    const char *json;
    float price, usd;
    uint32_t flags;
  };
  // Tiny and negative prices read as 0: shop prices 0.005 and -1 and a dollar price of 0.01 do,
  // while 0.02 is kept. The flags combine, so both together give 3, and a flag needs a real true:
  // the string "yes" sets nothing.
  const Case cases[] = {
    {R"({"shop_price":0.005,"price_usd":0.02,"multi_purch":true})", 0, 0.02f, ZOVIX2_ITEM_MULTI_PURCHASE},
    {R"({"shop_price":-1,"price_usd":0.01,"can_be_bought":true})", 0, 0, ZOVIX2_ITEM_CAN_BE_BOUGHT},
    {R"({"shop_price":0.02,"multi_purch":true,"can_be_bought":true})", 0.02f, 0, 3}, {R"({})", 0, 0, 0},
    {R"({"multi_purch":"yes","can_be_bought":false})", 0, 0, 0}};
  for (const Case &c : cases)
  {
    ZvItemInfo info;
    info.assign("guid", json(c.json));
    EXPECT_FLOAT_EQ(info.getPrice(), c.price) << c.json;
    EXPECT_FLOAT_EQ(info.getPriceUsd(), c.usd) << c.json;
    EXPECT_EQ(info.getFlags(), c.flags) << c.json;
  }
  // Created with new because it is released through free at the end, unlike the local objects in
  // the loop above.
  auto *info = new ZvItemInfo;
  info->assign("g-1", json(R"({"item_id":77,"title":"T","url":"https://x/y","short_desc":"D","shop_price":3.5,
    "shop_price_curr":"EUR","price_usd":4,"discount_mul":0.5,"discount_till":1700000000})"));
  IZovix2ItemInfo *i = info;
  EXPECT_STREQ(i->getGuid(), "g-1");
  EXPECT_EQ(i->getItemId(), 77);
  EXPECT_STREQ(i->getTitle(), "T");
  EXPECT_STREQ(i->getUrl(), "https://x/y");
  EXPECT_STREQ(i->getShortDesc(), "D");
  EXPECT_FLOAT_EQ(i->getPrice(), 3.5f);
  EXPECT_STREQ(i->getPriceCurr(), "EUR");
  EXPECT_FLOAT_EQ(i->getPriceUsd(), 4);
  EXPECT_FLOAT_EQ(i->getDiscountMul(), 0.5f);
  EXPECT_EQ(i->getDiscountTill(), 1700000000);
  i->free();
}

TEST(SessionResults, ItemListsMatchIdsIgnoringCase)
{
  const ZvParserVal answer = json(R"({"items":{"ABC":{"title":"upper"},"other":{"title":"o"},"x":5}})");
  // Of the three ids asked for, two are stored: "abc" is found under "ABC" and "x" exists with an
  // unusable value, while "missing" takes no slot. Hence the count of 2 and the null from
  // getGuid(2).
  IZovix2ItemsInfo *list = new ZvItemsInfo(answer, {"abc", "missing", "x"});
  EXPECT_EQ(list->getGuidsCount(), 2u);
  ASSERT_NE(list->itemInfo("abc"), nullptr);
  EXPECT_STREQ(list->itemInfo("abc")->getTitle(), "upper");
  EXPECT_STREQ(list->itemInfo("abc")->getGuid(), "abc");
  EXPECT_EQ(list->itemInfo("ABC"), nullptr) << "stored under the id as the caller wrote it";
  EXPECT_EQ(list->itemInfo("missing"), nullptr);
  EXPECT_EQ(list->itemInfo(nullptr), nullptr);
  // A member that is no object gives an item without fields.
  ASSERT_NE(list->itemInfo("x"), nullptr);
  EXPECT_STREQ(list->itemInfo("x")->getTitle(), "");
  EXPECT_STREQ(list->getGuid(0), "abc");
  EXPECT_STREQ(list->getGuid(1), "x");
  EXPECT_EQ(list->getGuid(2), nullptr);
  list->free();

  // Keys that differ only in case: the later member in byte order wins.
  list = new ZvItemsInfo(json(R"({"items":{"Ab":{"title":"1"},"aB":{"title":"2"}}})"), {"ab"});
  // Upper case sorts before lower case in byte order, so "Ab" comes before "aB" and the title "2"
  // replaces "1".
  EXPECT_STREQ(list->itemInfo("ab")->getTitle(), "2");
  list->free();
  // Answers without a usable items object still give a valid list with a count of 0, which the
  // caller has to free like any other.
  for (const char *bad : {R"({})", R"({"items":[]})", R"({"items":"x"})", R"({"items":{}})"})
  {
    list = new ZvItemsInfo(json(bad), {"a"});
    EXPECT_EQ(list->getGuidsCount(), 0u) << bad;
    list->free();
  }
}

TEST(SessionResults, PurchaseCounts)
{
  // Unlike the item list, an id without an entry in the answer keeps its slot: "two" is counted
  // and reads as 0 purchases. Matching against the answer ignores case, but the later lookup
  // doesn't, so "one" gives 3 and "ONE" gives 0.
  IZovix2ItemPurchases *p = new ZvItemPurchases(json(R"({"items":{"ONE":3}})"), {"one", "two"});
  EXPECT_EQ(p->getGuidsCount(), 2u);
  EXPECT_EQ(p->purchaseCount("one"), 3);
  EXPECT_EQ(p->purchaseCount("two"), 0);
  EXPECT_EQ(p->purchaseCount("ONE"), 0);
  EXPECT_EQ(p->purchaseCount(nullptr), 0);
  EXPECT_STREQ(p->getGuid(1), "two");
  EXPECT_EQ(p->getGuid(2), nullptr);
  p->free();
}

TEST(SessionResults, UserInformation)
{
  struct Case
  {
    const char *id, *tags;
    int64_t userId;
    Zovix2PaymentMethods methods;
  };
  // The user id is taken from the leading digits, so "77x" gives 77 and "abc" gives 0. Bit 32 is
  // set whatever the tags are; autopay_pp adds 4, making 36. Tags must match whole, so autopay_ppx
  // adds nothing. The last row sets all the bits in use except 4, because autopay_pp isn't among
  // its tags.
  const Case cases[] = {{"12345", "autopay_pp,beta", 12345, 36}, {"abc", "", 0, 32}, {"77x", "autopay_ppx", 77, 32},
    {"5", "autopay_qiwi,autopay_yam,autopay_wm,autopay_amzn,autopay_brntree", 5, 1 + 2 + 8 + 16 + 32 + 64}};
  for (const Case &c : cases)
  {
    IZovix2UserInfo *u = new ZvBasicUserInfo(c.id, "l", "n", "t", c.tags, "o", "s", {});
    EXPECT_EQ(u->getId(), c.userId) << c.id;
    EXPECT_EQ(u->getPaymentMethods(), c.methods) << c.tags;
    u->free();
  }
  IZovix2UserInfo *u = new ZvBasicUserInfo("9", "login", "nick#1", "tok", "zeta,autopay_pp", "nick", "#1",
    {{"a", "1"}, {"b", "2"}});
  EXPECT_STREQ(u->getLogin(), "login");
  EXPECT_STREQ(u->getNick(), "nick#1");
  EXPECT_STREQ(u->getOriginalNick(), "nick");
  EXPECT_STREQ(u->getNickSuffix(), "#1");
  EXPECT_STREQ(u->getToken(), "tok");
  IZovix2Strings *tags = u->getTags();
  ASSERT_EQ(tags->count(), 2u);
  // The tags come back sorted, not in the order "zeta,autopay_pp" in which they were passed.
  EXPECT_STREQ(tags->get(0), "autopay_pp");
  EXPECT_STREQ(tags->get(1), "zeta");
  EXPECT_EQ(tags->get(2), nullptr);
  IZovix2Strings *again = u->getTags();
  // Each call builds a separate object that the caller owns, so both have to be freed.
  EXPECT_NE(again, tags);
  tags->free();
  again->free();
  const char *k = nullptr, *v = nullptr;
  ASSERT_TRUE(u->getNextMeta(k, v));
  EXPECT_STREQ(k, "a");
  EXPECT_STREQ(v, "1");
  ASSERT_TRUE(u->getNextMeta(k, v));
  EXPECT_STREQ(k, "b");
  EXPECT_FALSE(u->getNextMeta(k, v));
  // The iterator stays at its end and doesn't wrap round; only resetMetaIterator starts it again.
  EXPECT_FALSE(u->getNextMeta(k, v));
  u->resetMetaIterator();
  ASSERT_TRUE(u->getNextMeta(k, v));
  EXPECT_STREQ(k, "a");
  u->free();
}

TEST(SessionResults, BytesAndPurchaseInfo)
{
  IZovix2Binary *empty = new ZvBinary(zv::bytes());
  EXPECT_EQ(empty->size(), 0u);
  // Empty bytes give a null data pointer, so callers must go by size before they read.
  EXPECT_EQ(empty->data(), nullptr);
  empty->free();
  IZovix2Binary *b = new ZvBinary(zv::bytes{'a', '\0', 'b'});
  ASSERT_EQ(b->size(), 3u);
  // The length 3 is passed on both sides because the content has a NUL in the middle.
  EXPECT_EQ(std::string(b->data(), 3), std::string("a\0b", 3));
  b->free();
  IZovix2GooglePurchaseInfo *g = new GooglePurchaseInfo("pt", "item", 1);
  EXPECT_STREQ(g->getPurchaseToken(), "pt");
  EXPECT_STREQ(g->getItemId(), "item");
  EXPECT_EQ(g->getAdded(), 1);
  g->free();
}

TEST(SessionResults, UserInformationRequestsAnswerFromTheSession)
{
  IZovix2Session *s = zovix2_create_session("user info");
  IZovix2UserInfo *info = nullptr;
  EXPECT_EQ(s->getUserInfoSync(&info), ZOVIX2_NOT_SIGNED_IN);
  EXPECT_EQ(s->user()->getBasicUserInfoSync(&info), ZOVIX2_NOT_SIGNED_IN);
  EXPECT_EQ(info, nullptr);
  // The session isn't signed in here either, so this result shows that the argument check comes
  // before the sign-in check.
  EXPECT_EQ(s->getUserInfoSync(nullptr), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(s->getUserInfoAsync(nullptr), ZOVIX2_BAD_ARGUMENT);
  // Puts the sign-in data straight into the session without a request. The tag autopay_wm adds 8
  // to the fixed 32, hence the 40 below.
  static_cast<ZvSession *>(s)->onLogin("me", "Nick", "321", "tok", "", "autopay_wm", "", 60, "Nick", "", {{"m", "v"}});
  ASSERT_EQ(s->getUserInfoSync(&info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getId(), 321);
  EXPECT_STREQ(info->getLogin(), "me");
  EXPECT_EQ(info->getPaymentMethods(), 40);
  info->free();

  // Both asynchronous forms report before they return, with their own codes.
  for (bool basic : {false, true})
  {
    Recorder rec;
    Zovix2AsyncCall call{&rec, nullptr};
    bool returned = false;
    // Runs inside the callback: returned is still false there only if the report comes before the
    // Async call returns. For the same reason the message count below is checked without waiting.
    rec.then = [&](const Message &) { EXPECT_FALSE(returned); };
    ASSERT_EQ(basic ? s->user()->getBasicUserInfoAsync(&call) : s->user()->getUserInfoAsync(&call), 0u);
    returned = true;
    ASSERT_EQ(rec.all().size(), 1u);
    const Message m = rec.all()[0];
    EXPECT_EQ(m.msg, basic ? ZOVIX2_MSG_BASIC_USER_INFO : ZOVIX2_MSG_USER_INFO);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.handle, call.action);
    // The result of the message belongs to the receiver, so each round has to free it.
    auto *u = static_cast<IZovix2UserInfo *>(const_cast<void *>(m.result));
    EXPECT_STREQ(u->getNick(), "Nick");
    u->free();
  }
  s->free();
}
