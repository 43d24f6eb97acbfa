// The argument checks of every operation of the three interfaces: required texts, lists and out-parameters give
// 2 before anything starts, a null call record is refused unless the operation runs as the blocking form then,
// and refused calls touch no out-parameter, send nothing and call no callback.
#include "zv_sessionTestKit.h"
#include <zovix2Session/izovix2_results.h>

using namespace sessiontest;

namespace
{
using Op = std::function<Zovix2Status(IZovix2Session *, Zovix2AsyncCall *)>;

// One line of a table: an operation and the name shown when its expectation fails. Blocking and
// asynchronous forms share the Op signature, so a single loop can run both. The blocking lambdas
// leave the call record unnamed and unused, and the rows about a null record ignore it too and
// pass nullptr themselves.
struct Row
{
  // Holds just the pointer, so it needs a text that outlives the table, as the string literals in
  // the rows do.
  const char *what;
  // A std::function and not a plain function pointer, because some rows capture the folder text or
  // the fixture's Outs, and a capturing lambda does not convert to a function pointer.
  Op op;
};

// Out-parameters that must stay as they were.
struct Outs
{
  // The pointers start at 0x10, a value that is compared and not followed. Starting from null
  // would hide a form that stores null on refusal; from 0x10, storing null and storing a real
  // object both show as a change. A new row should be handed one of these members and not a local
  // of its own, or a write to it goes unseen.
  IZovix2String *str = reinterpret_cast<IZovix2String *>(0x10);
  IZovix2Binary *bin = reinterpret_cast<IZovix2Binary *>(0x10);
  IZovix2UserInfo *user = reinterpret_cast<IZovix2UserInfo *>(0x10);
  IZovix2ItemInfo *info = reinterpret_cast<IZovix2ItemInfo *>(0x10);
  IZovix2ItemsInfo *infos = reinterpret_cast<IZovix2ItemsInfo *>(0x10);
  IZovix2ItemPurchases *purchases = reinterpret_cast<IZovix2ItemPurchases *>(0x10);
  IZovix2GooglePurchaseInfo *google = reinterpret_cast<IZovix2GooglePurchaseInfo *>(0x10);
  // The plain values are chosen the same way: true, 77, 7 and a text differ from the false, 0 and
  // empty string that a cleared result would hold, so clearing counts as touching.
  bool newer = true;
  int count = 77;
  float rate = 7;
  zv::string text = "kept";
  // True when every member still has its starting value. One Outs serves the whole table, so false
  // says that some row wrote, not which one; the rows then have to be run one at a time to find
  // it. A member added above has to be added here too, or its changes are missed.
  bool untouched() const
  {
    // The seven pointers have different types, so they are turned into const void * first and one
    // loop can compare them all with the mark.
    const void *const marks[] = {str, bin, user, info, infos, purchases, google};
    for (const void *m : marks)
      if (m != reinterpret_cast<const void *>(0x10))
        return false;
    // Comparing the float exactly is sound here: 7 has an exact float form, and the member is set
    // from that same constant without any arithmetic.
    return newer && count == 77 && rate == 7 && text == "kept";
  }
};

// Two good entries, for rows in which something other than the list is wrong: a count of 0 as in
// addUserTagsSync, or a null out-parameter as in getMultiPurchasesCountSync.
const char *ids[] = {"a", "b"};
// The bad entry comes second, after a good one, and the rows pass a count of 2. A check that
// looked at the first entry alone would accept the list, so the expected refusal shows that the
// later entry is checked too. The same holds for the null entry below.
const char *withEmpty[] = {"a", ""};
const char *withNull[] = {"a", nullptr};
// Two bytes, matching the size 2 in the steam rows. The ticket is good in itself, so the rows can
// spoil one half at a time: this pointer with size 0, or a null pointer with size 2. Either alone
// has to be refused.
const unsigned char ticket[] = {1, 2};

// Gives each test its own session. That matters for options: the "without key" rows of
// MissingArgumentsAre2 expect a session in which the guest and Firebase keys were not set, while
// GuestAndFirebaseKeysAndLengths sets both on its own.
class SessionCatalogue : public ServiceTest
{
protected:
  void SetUp() override
  {
    startFake(false);
    s = newSession();
  }
  void TearDown() override
  {
    // The session is freed before the base fixture's teardown, the reverse of SetUp, where the
    // fake was started before the session was made. A test of this fixture must therefore not free
    // s itself, or it would be freed twice.
    s->free();
    ServiceTest::TearDown();
  }
  IZovix2Session *s = nullptr;
  Outs o;
  // Copied while the fixture is being constructed, before SetUp runs, so dir must already have its
  // path by then.
  std::string folder = dir.path;
};
} // namespace

// Runs each row on one session and expects the argument check to answer. A useful row spoils one
// argument and keeps the others good, so the refusal has a single possible cause:
// twoStepLoginSync("l", "p", "", false) lacks nothing but the code. The rows "without key" are
// different: their arguments are good, with a guest id of ten characters, and what is missing is
// the option that holds the key.
TEST_F(SessionCatalogue, MissingArgumentsAre2)
{
  // Rows that capture f by value copy the pointer and not the text. That works because folder
  // belongs to the fixture and stays unchanged while the table is in use.
  const char *f = folder.c_str();
  // Inside a row, s is the lambda's parameter and hides the fixture's member, while o is reached
  // through the captured fixture. The cast nulls spell out the type of the out-parameter, since
  // some operations also have a form that takes a text by reference, such as getRemoteVersionSync
  // with o.text. A reference cannot be null, so the rows for that form leave out the url, project
  // or purchase instead.
  const Row rows[] = {
    {"loginSync empty password", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->loginSync("l", "", false); }},
    {"loginSync null login", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->loginSync(nullptr, "p", false); }},
    {"loginAsync null call", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->loginAsync("l", "p", false, nullptr); }},
    {"twoStepLoginSync no code", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->twoStepLoginSync("l", "p", "", false); }},
    {"twoStepLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->twoStepLoginAsync("l", "", "1", false, c); }},
    {"psnLoginSync no game", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->psnLoginSync("c", "", 0, nullptr, nullptr); }},
    {"psnLoginAsync null call", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->psnLoginAsync("c", "g", 0, nullptr, nullptr, nullptr); }},
    {"steamLoginSync size 0", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->steamLoginSync(true, ticket, 0, 1, "n", "en", false); }},
    {"steamLoginSync null ticket", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->steamLoginSync(true, nullptr, 2, 1, "n", "en", false); }},
    {"steamLoginAsync no lang", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->steamLoginAsync(true, ticket, 2, 1, "n", "", false, c); }},
    {"dmmLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->dmmLoginSync(true, "i", "t", "", "g"); }},
    {"dmmLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->dmmLoginAsync(false, "i", "t", "a", "g", nullptr); }},
    {"xboxLoginSync null signature", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->xboxLoginSync("t", nullptr); }},
    {"xboxLoginAsync no token", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->xboxLoginAsync("", "", c); }},
    {"nswitchLoginSync null nick", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->nswitchLoginSync("", nullptr, "g"); }},
    {"nswitchLoginAsync no game", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->nswitchLoginAsync("", "", "", c); }},
    {"epicLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->epicLoginSync("t", nullptr); }},
    {"epicLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->epicLoginAsync("t", "g", nullptr); }},
    {"appleLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->appleLoginSync(""); }},
    {"appleLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->appleLoginAsync("t", nullptr); }},
    {"googlePlayLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->googlePlayLoginSync(nullptr, "f"); }},
    {"googlePlayLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->googlePlayLoginAsync("c", nullptr, nullptr); }},
    {"facebookLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->facebookLoginSync("", true); }},
    {"facebookLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->facebookLoginAsync("t", true, nullptr); }},
    {"firebaseLoginSync without key", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->firebaseLoginSync("id", false); }},
    {"firebaseLoginAsync without key", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->firebaseLoginAsync("id", c, false); }},
    {"guestLoginSync without key", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->guestLoginSync("0123456789", "n", false); }},
    {"samsungLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->samsungLoginSync(nullptr); }},
    {"samsungLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->samsungLoginAsync("t", nullptr); }},
    {"externalLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->externalLoginSync(""); }},
    {"externalLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->externalLoginAsync("t", nullptr); }},
    {"huaweiLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->huaweiLoginSync(""); }},
    {"huaweiLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->huaweiLoginAsync("t", nullptr); }},
    {"nvidiaLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->nvidiaLoginSync(""); }},
    {"nvidiaLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->nvidiaLoginAsync("t", nullptr); }},
    {"vkLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->vkLoginSync("t", ""); }},
    {"vkLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->vkLoginAsync("t", "c", nullptr); }},
    {"tokenLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->tokenLoginSync(""); }},
    {"tokenLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->tokenLoginAsync("t", nullptr); }},
    {"stokenLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->stokenLoginSync(nullptr); }},
    {"stokenLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->stokenLoginAsync("t", nullptr); }},
    {"ssoStokenLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->ssoStokenLoginSync(""); }},
    {"ssoStokenLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->ssoStokenLoginAsync("t", nullptr); }},
    {"getWebLoginSessionIdSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getWebLoginSessionIdSync((IZovix2String **)nullptr); }},
    {"webLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->webLoginSync(""); }},
    {"webLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->webLoginAsync("id", nullptr); }},
    {"varnelLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->varnelLoginSync(""); }},
    {"varnelLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->varnelLoginAsync("t", nullptr); }},
    {"wegameLoginSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->wegameLoginSync(1, "", "n"); }},
    {"wegameLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->wegameLoginAsync(1, "t", nullptr, "n"); }},
    {"getSteamLinkTokenSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSteamLinkTokenSync(ticket, 2, 1, (IZovix2String **)nullptr); }},
    {"getSteamLinkTokenAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSteamLinkTokenAsync(ticket, 2, 1, nullptr); }},
    {"linkXboxSync null signature", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->linkXboxSync("l", "a", nullptr); }},
    {"linkXboxAsync", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->linkXboxAsync("l", "", "", c); }},
    {"getTwoStepCodeSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getTwoStepCodeSync((IZovix2String **)nullptr); }},
    {"getLoggedUrlSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getLoggedUrlSync("u", (IZovix2String **)nullptr, nullptr); }},
    {"getLoggedUrlSync no url", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->getLoggedUrlSync("", &o.str, nullptr); }},
    {"getLoggedUrlAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getLoggedUrlAsync("u", nullptr, nullptr); }},
    {"getSsoLoggedUrlSync", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSsoLoggedUrlSync(nullptr, o.text, nullptr, nullptr); }},
    {"getSsoLoggedUrlAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSsoLoggedUrlAsync("u", nullptr, nullptr, nullptr); }},
    {"getVarnelLoggedUrlSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getVarnelLoggedUrlSync("u", (IZovix2String **)nullptr); }},
    {"getVarnelLoggedUrlSync no url", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->getVarnelLoggedUrlSync("", &o.str); }},
    {"getVarnelLoggedUrlAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getVarnelLoggedUrlAsync("u", nullptr); }},
    {"getSsoShortTokenSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSsoShortTokenSync((IZovix2String **)nullptr); }},
    {"getSsoShortTokenAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getSsoShortTokenAsync(nullptr); }},
    {"getUserStokenSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getUserStokenSync((IZovix2String **)nullptr); }},
    {"getUserStokenAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getUserStokenAsync(nullptr); }},
    {"getOpenIdJwtSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getOpenIdJwtSync((IZovix2String **)nullptr); }},
    {"getOpenIdJwtAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getOpenIdJwtAsync(nullptr); }},
    {"getUserInfoSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->getUserInfoSync(nullptr); }},
    {"getUserInfoAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->getUserInfoAsync(nullptr); }},
    {"getBasicUserInfoSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->getBasicUserInfoSync(nullptr); }},
    {"getBasicUserInfoAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->getBasicUserInfoAsync(nullptr); }},
    {"addUserTagSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->addUserTagSync(""); }},
    {"addUserTagAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->addUserTagAsync("t", nullptr); }},
    {"addUserTagsSync empty entry", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->addUserTagsSync(withEmpty, 2); }},
    {"addUserTagsSync count 0", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->user()->addUserTagsSync(ids, 0); }},
    {"addUserTagsAsync null list", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->user()->addUserTagsAsync(nullptr, 1, c); }},
    {"getPurchasesCountSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getPurchasesCountSync("i", nullptr); }},
    {"getPurchasesCountAsync", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getPurchasesCountAsync("", c); }},
    {"getMultiPurchasesCountSync null entry", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getMultiPurchasesCountSync(withNull, 2, &o.purchases); }},
    {"getMultiPurchasesCountSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getMultiPurchasesCountSync(ids, 2, nullptr); }},
    {"getMultiPurchasesCountAsync empty entry", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getMultiPurchasesCountAsync(withEmpty, 2, c); }},
    {"buyItemSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->buyItemSync("", 4); }},
    {"buyItemAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->buyItemAsync("i", 4, nullptr); }},
    {"activateItemSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->activateItemSync(nullptr); }},
    {"activateItemAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->activateItemAsync("i", nullptr); }},
    {"getItemInfoSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getItemInfoSync("i", nullptr); }},
    {"getItemInfoAsync", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getItemInfoAsync(nullptr, c); }},
    {"openItemPageSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->openItemPageSync(""); }},
    {"openItemPageAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->openItemPageAsync("i", nullptr); }},
    {"getMultiItemsInfoSync count 0", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getMultiItemsInfoSync(ids, 0, &o.infos); }},
    {"getMultiItemsInfoAsync empty entry", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getMultiItemsInfoAsync(withEmpty, 2, c); }},
    {"checkVersionAsync null call", [f](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->checkVersionAsync(f, "p", nullptr); }},
    {"checkVersionSync no folder", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->checkVersionSync("", "p", &o.newer); }},
    {"checkVersionSync null out", [f](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->checkVersionSync(f, "p", nullptr); }},
    {"checkTagVersionAsync no tag", [f](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->checkTagVersionAsync(f, "p", "", c); }},
    {"checkTagVersionSync null tag", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->checkTagVersionSync(f, "p", nullptr, &o.newer); }},
    {"getLocalVersionAsync no project", [f](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getLocalVersionAsync(f, "", c); }},
    {"getLocalVersionSync null out", [f](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getLocalVersionSync(f, "p", nullptr); }},
    {"getCurrentZvpAsync null call", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getCurrentZvpAsync("p", nullptr); }},
    {"getCurrentZvpSync no project", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getCurrentZvpSync("", &o.bin); }},
    {"getTagCurrentZvpAsync no tag", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->getTagCurrentZvpAsync("p", nullptr, c); }},
    {"getTagCurrentZvpSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getTagCurrentZvpSync("p", "t", nullptr); }},
    {"checkNewerZvpAsync no folder", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->checkNewerZvpAsync(nullptr, "p", "t", c); }},
    {"checkNewerZvpZvpSync null out", [f](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->checkNewerZvpZvpSync(f, "p", nullptr, nullptr); }},
    {"getRemoteVersionAsync null call", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getRemoteVersionAsync("p", nullptr, nullptr); }},
    {"getRemoteVersionSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getRemoteVersionSync("p", nullptr, (IZovix2String **)nullptr); }},
    {"getRemoteVersionSync text no project", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getRemoteVersionSync("", nullptr, o.text); }},
    {"buyTencentGoldAsync amount 0", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->buyTencentGoldAsync(0, c); }},
    {"buyTencentGoldSync amount 0", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->buyTencentGoldSync(0); }},
    {"getTencentGoldRateAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getTencentGoldRateAsync(nullptr); }},
    {"getTencentGoldRateSync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->getTencentGoldRateSync(nullptr); }},
    {"notifyGooglePlayPurchaseAsync", [](IZovix2Session *s, Zovix2AsyncCall *c) { return s->item()->notifyGooglePlayPurchaseAsync("", true, c); }},
    {"notifyGooglePlayPurchaseSync no receipt", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyGooglePlayPurchaseSync(nullptr, true, &o.google); }},
    {"notifyHuaweiPurchaseAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyHuaweiPurchaseAsync("r", true, nullptr); }},
    {"notifyHuaweiPurchaseSync null out", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyHuaweiPurchaseSync("r", true, nullptr); }},
    {"notifyApplePurchaseAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyApplePurchaseAsync("p", nullptr); }},
    {"notifyApplePurchaseSync no purchase", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyApplePurchaseSync("", &o.str); }},
    {"notifyApplePurchaseSync text", [&](IZovix2Session *s, Zovix2AsyncCall *) { return s->item()->notifyApplePurchaseSync(nullptr, o.text); }},
  };
  // Shared by all rows, which is enough because the expected number of messages is zero: a single
  // callback from any row would make the last check fail.
  Recorder rec;
  for (const Row &r : rows)
  {
    // A new record for each row, with a working callback and a null action. The record itself is
    // thus never the reason for a refusal in rows that pass it on, and a handle left by one row
    // cannot be mistaken for that of the next.
    Zovix2AsyncCall call{&rec, nullptr};
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it; the row's name
    // goes into the message because the line number is the same for them all.
    EXPECT_EQ(r.op(s, &call), ZOVIX2_BAD_ARGUMENT) << r.what;
    // This says something for the rows that pass the record on, such as "xboxLoginAsync no token":
    // a caller who finds a handle there would take the action for started. For the blocking rows
    // it holds by itself.
    EXPECT_EQ(call.action, nullptr) << r.what;
  }
  // The side effects are checked once after the loop. Here a failure means that a refused call
  // wrote to its out-parameter; the next two lines do the same for requests that reached the fake
  // server and for callbacks.
  EXPECT_TRUE(o.untouched());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(rec.all().empty());
}

// Shows that the key option and the id are checked separately: the same Firebase call is refused
// before the key is set and gets past the checks after it, and with the key present an empty id is
// still refused.
TEST_F(SessionCatalogue, GuestAndFirebaseKeysAndLengths)
{
  EXPECT_EQ(s->firebaseLoginSync("id", false), 2u);
  // An ASSERT, because without the key the calls below would be refused for the wrong reason and
  // the empty-id check would pass without testing anything.
  ASSERT_EQ(s->setOptionStringSync(ZOVIX2_OPT_FIREBASE_KEY, "fk"), 0u);
  EXPECT_EQ(s->firebaseLoginSync("", false), 2u);
  // The test prepares no answer for this login, so it does not say which status comes back. Any
  // value but 2 shows that the arguments were accepted.
  EXPECT_NE(s->firebaseLoginSync("id", false), 2u);
  // A null call record is no refusal here: the form runs blocking.
  EXPECT_NE(s->firebaseLoginAsync("id", nullptr, false), 2u);
  ASSERT_EQ(s->setOptionStringSync(ZOVIX2_OPT_GUEST_KEY, "gk"), 0u);
  // Nine characters are one too few and the ten of the next line are enough, so the shortest
  // accepted guest id has ten. The nick is null in both calls, which shows that a missing nick is
  // no reason to refuse.
  EXPECT_EQ(s->guestLoginSync("012345678", nullptr, false), 2u);
  EXPECT_NE(s->guestLoginSync("0123456789", nullptr, false), 2u);
  EXPECT_NE(s->guestLoginAsync("0123456789", nullptr, nullptr, false), 2u);
}

// The counterpart of the null call rows above: loginAsync refuses a null record with 2, while the
// forms listed here go on without one. A new asynchronous operation belongs in one table or the
// other, depending on which of the two it does.
TEST_F(SessionCatalogue, NullCallRecordsThatRunTheBlockingForm)
{
  const Row rows[] = {
    {"getWebLoginSessionIdAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getWebLoginSessionIdAsync(nullptr); }},
    {"tencentLoginAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->tencentLoginAsync(nullptr); }},
    {"renewUserTokenAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->renewUserTokenAsync(nullptr); }},
    {"renewUserJwtAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->renewUserJwtAsync(nullptr); }},
    {"getTwoStepCodeAsync", [](IZovix2Session *s, Zovix2AsyncCall *) { return s->getTwoStepCodeAsync(nullptr); }},
  };
  // The null goes in as the operation's own record argument would, though each lambda already
  // passes nullptr. A blocking run that fails later, for whatever reason, still passes here; 2 is
  // the one status ruled out.
  for (const Row &r : rows)
    EXPECT_NE(r.op(s, nullptr), ZOVIX2_BAD_ARGUMENT) << r.what;
}

TEST_F(SessionCatalogue, OutParametersWrittenInEveryCase)
{
  // These forms store null whenever the status is not 0.
  IZovix2String *str = reinterpret_cast<IZovix2String *>(0x10);
  // Both pointers start from the non-null mark, so finding null afterwards proves that the call
  // stored it.
  IZovix2GooglePurchaseInfo *google = reinterpret_cast<IZovix2GooglePurchaseInfo *>(0x10);
  EXPECT_NE(s->getVarnelLoggedUrlSync("https://x/", &str), 0u);
  EXPECT_EQ(str, nullptr);
  // The mark is put back before the next call. Otherwise the null left by the previous one would
  // satisfy the check even if this form wrote nothing.
  str = reinterpret_cast<IZovix2String *>(0x10);
  EXPECT_NE(s->item()->notifyApplePurchaseSync("p", &str), 0u);
  EXPECT_EQ(str, nullptr);
  EXPECT_NE(s->item()->notifyGooglePlayPurchaseSync("r", false, &google), 0u);
  EXPECT_EQ(google, nullptr);
  // Put back for the same reason: the Huawei form has to store its own null and not inherit the
  // one from the Google Play form.
  google = reinterpret_cast<IZovix2GooglePurchaseInfo *>(0x10);
  EXPECT_NE(s->item()->notifyHuaweiPurchaseSync("r", false, &google), 0u);
  EXPECT_EQ(google, nullptr);
}

TEST_F(SessionCatalogue, InterfacesReachTheSameOperations)
{
  // The interface pointers may point at different base parts of one object, so their raw addresses
  // need not be equal. Casting each down to ZvSession first moves it back to the start of the
  // object, and then equal addresses mean the same session.
  EXPECT_EQ(static_cast<void *>(static_cast<ZvSession *>(s->user())), static_cast<void *>(static_cast<ZvSession *>(s)));
  EXPECT_EQ(static_cast<void *>(static_cast<ZvSession *>(s->item())), static_cast<void *>(static_cast<ZvSession *>(s)));
  // The item interface's version operation is the session's own.
  fake.text("/zvitem/get_version.php", "9");
  // The fake answers both calls with "9", a printable line of one byte and so within the 1 to 32
  // bytes accepted as a version. The tag is null, which this operation allows.
  IZovix2String *a = nullptr, *b = nullptr;
  // Stops the test on failure, because the string is read below and would not be there. The calls
  // block, so the first has ended before the second asks for the same operation.
  ASSERT_EQ(s->getRemoteVersionSync("p", nullptr, &a), 0u);
  ASSERT_EQ(s->item()->getRemoteVersionSync("p", nullptr, &b), 0u);
  EXPECT_STREQ(a->string(), b->string());
  // Each call hands its string to the caller, who releases it with its own free(); the texts are
  // compared before that.
  a->free();
  b->free();
}
