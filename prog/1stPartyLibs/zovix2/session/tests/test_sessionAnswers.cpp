// Answer words, plain answers and transport codes.
#include "zv_sessionTestKit.h"

using namespace sessiontest;
using HttpAction = ZvSession::AsyncHttpAction;

namespace
{
// The conversion keeps the exact length, so an empty text becomes an empty body and no terminating
// zero is added.
zv::bytes bytes_of(const std::string &s) { return zv::bytes(s.begin(), s.end()); }
} // namespace

TEST(SessionAnswers, StatusWordsOfJsonAnswers)
{
  IZovix2Session *s = zovix2_create_session("answers");
  // The action is built by hand with a null callback and is never started, so parseServerJson can
  // be tried without a slot or a request.
  DirectAction a(*static_cast<ZvSession *>(s), ZvSession::TAG_USER, 24, nullptr);
  // The status word must match exactly, case included: "OK" gives 0, while "ok" and "OKAY" give
  // 0xFFFF. The same 0xFFFF covers a status that is no string, a missing status, an array, a bare
  // string, an empty body and text that is not JSON.
  const std::pair<const char *, Zovix2Status> cases[] = {{R"({"status":"OK"})", 0}, {R"({"status":"ok"})", 0xFFFF},
    {R"({"status":"ERROR"})", 0xFFFF}, {R"({"status":"LOGINERROR"})", 3}, {R"({"status":"EXPIRED"})", 9},
    {R"({"status":"NOMONEY"})", 10}, {R"({"status":"NOITEM"})", 5}, {R"({"status":"FROZEN"})", 11},
    {R"({"status":"NOTOWNER"})", 13}, {R"({"status":"ERASED"})", 14}, {R"({"status":"PSNUNKNOWN"})", 15},
    {R"({"status":"PSN_RESTRICTED"})", 16}, {R"({"status":"NOEULA"})", 17}, {R"({"status":"2STEP"})", 18},
    {R"({"status":"BADPAYMENT"})", 19}, {R"({"status":"2STEPERROR"})", 22}, {R"({"status":"ALREADY"})", 6},
    {R"({"status":"PAYLIMIT"})", 28}, {R"({"status":"NOTFOUND"})", 7}, {R"({"status":"BADDOMAIN"})", 29},
    {R"({"status":"WRONGEMAIL"})", 30}, {R"({"status":"LOGININUSE"})", 6}, {R"({"status":"DOIINCOMPLETE"})", 31},
    {R"({"status":"NEED_2STEP"})", 32}, {R"({"status":"RETRY"})", 33}, {R"({"status":"UPDATE"})", 34},
    {R"({"status":"FORBIDDEN"})", 8}, {R"({"status":"OKAY"})", 0xFFFF}, {R"({"status":0})", 0xFFFF},
    {R"({"state":"OK"})", 0xFFFF}, {R"(["OK"])", 0xFFFF}, {R"("OK")", 0xFFFF}, {"DONE", 0xFFFF}, {"", 0xFFFF},
    {"not json at all", 0xFFFF}};
  for (const auto &c : cases)
    EXPECT_EQ(a.parseServerJson(bytes_of(c.first)), c.second) << c.first;
  // The decoded answer stays for the kind and the caller.
  EXPECT_EQ(a.parseServerJson(bytes_of(R"({"status":"OK","token":"t"})")), 0u);
  // The action keeps the answer of its latest parse, so this reads the token of the call just
  // above and not a row of the table.
  EXPECT_EQ(a.answer.root().at("token").s(), "t");
  EXPECT_FALSE(a.answer.empty());
  s->free();
}

TEST(SessionAnswers, PlainAnswerPrefixes)
{
  // Words match as prefixes here, unlike the JSON status: "NOITEMS here" still gives 5. The second
  // argument comes back when no prefix fits; 0xFFFE is passed because 0xFFFF is already the result
  // of "ERROR".
  const std::pair<const char *, Zovix2Status> cases[] = {{"DONE", 0}, {"DONE and more", 0}, {"ERROR", 0xFFFF},
    {"ERRORS", 0xFFFF}, {"LOGINERROR", 3}, {"WRONG", 2}, {"EMPTY", 5}, {"ALREADY", 6}, {"FORBIDDEN", 8},
    {"FROZEN", 11}, {"NOITEM", 5}, {"NOITEMS here", 5}, {"done", 0xFFFE}, {"", 0xFFFE}, {"words", 0xFFFE},
    {R"({"status":"OK"})", 0xFFFE}};
  for (const auto &c : cases)
    EXPECT_EQ(HttpAction::checkServerAnswer(bytes_of(c.first), 0xFFFE), c.second) << c.first;
}

TEST(SessionAnswers, TransportCodes)
{
  // The first number is the libcurl code. Codes outside the mapped ones fall to 0xFFFF, and so
  // does 0, which is therefore not turned into success.
  const std::pair<int, Zovix2Status> cases[] = {{6, 24}, {28, 23}, {35, 27}, {60, 25}, {77, 26}, {78, 5}, {7, 0xFFFF},
    {42, 0xFFFF}, {23, 0xFFFF}, {22, 0xFFFF}, {52, 0xFFFF}, {0, 0xFFFF}};
  for (const auto &c : cases)
    EXPECT_EQ(HttpAction::curlError(c.first), c.second) << c.first;
}
