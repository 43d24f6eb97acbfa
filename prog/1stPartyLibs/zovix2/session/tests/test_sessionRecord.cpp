// What the fake records of the forms the session's actions send: form and query pairs in order, headers in
// order, multipart parts with their raw bytes.
#include "zv_sessionTestKit.h"

using namespace sessiontest;

namespace
{
// Lets the kit's start helper drive both sendPost overloads: a ZvFormData leaves as multipart
// parts, a byte array as the bare request body.
class FormAction : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &url, const ZvFormData &form) { return sendPost(url, form); }
  bool run(const zv::string &url, const zv::bytes &body) { return sendPost(url, body); }
};

class SessionRecord : public ServiceTest
{
protected:
  void SetUp() override
  {
    // False gives a fake without TLS, which the first test confirms through r.tls.
    startFake(false);
    fake.json("/r", R"({"status":"OK"})");
    s = newSession();
  }
  void TearDown() override
  {
    s->free();
    ServiceTest::TearDown();
  }
  IZovix2Session *s = nullptr;
};
} // namespace

TEST_F(SessionRecord, QueryPairsAndHeadersInOrder)
{
  // The map is written b, a, tags[0] but recorded as a, b, tags[0], because the pairs go out in
  // key order. The value x&y=z must come back whole, not split into a second pair.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string(fake.url("/r")),
              zv::string_map{{"b", "2 3"}, {"a", "x&y=z"}, {"tags[0]", "t"}})),
    0u);
  ASSERT_EQ(fake.requests().size(), 1u);
  const wsfake::Seen r = fake.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, (wsfake::Pairs{{"a", "x&y=z"}, {"b", "2 3"}, {"tags[0]", "t"}}));
  EXPECT_FALSE(r.tls);
  EXPECT_EQ(r.port, fake.port());
  ASSERT_FALSE(r.headers.empty());
  EXPECT_EQ(r.headers[0].first, "Host");
  EXPECT_NE(r.header("User-Agent").find("session test"), std::string::npos);
}

TEST_F(SessionRecord, MultipartPartsKeepTheirBytes)
{
  ZvFormData form;
  form["token"] = "";
  // These bytes would break text handling: a NUL, a byte above 0x7F, and a line break followed by
  // two dashes, which resembles the start of a boundary line. Although token is set first, ticket
  // is expected as the first part, again by key order.
  form["ticket"].get().data = zv::bytes{'\0', char(0xFF), '\r', '\n', '-', '-', 'x'};
  form["ticket"].get().filename = "ticket.bin";
  EXPECT_EQ((start<FormAction, ZvSession::TAG_USER>(s, nullptr, zv::string(fake.url("/r")), form)), 0u);
  ASSERT_EQ(fake.requests().size(), 1u);
  const std::vector<wsfake::Part> parts = fake.requests().at(0).parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "ticket");
  EXPECT_EQ(parts[0].fileName, "ticket.bin");
  // The explicit length 7 is needed because the literal begins with NUL and would otherwise give
  // an empty string.
  EXPECT_EQ(parts[0].bytes, std::string("\0\xFF\r\n--x", 7));
  EXPECT_EQ(parts[1].name, "token");
  EXPECT_EQ(parts[1].bytes, "");

  // Drops the recorded requests but keeps the /r route, so the next post still gets its OK and is
  // found at index 0.
  fake.clear();
  EXPECT_EQ((start<FormAction, ZvSession::TAG_USER>(s, nullptr, zv::string(fake.url("/r")), zv::bytes{'r', 'a', 'w'})), 0u);
  EXPECT_EQ(fake.requests()[0].body, "raw");
  EXPECT_TRUE(fake.requests()[0].form.empty());
}

TEST_F(SessionRecord, ScriptedAnswers)
{
  // Answers are used up in order and the last one repeats: three answers serve four starts, giving
  // 5 for NOITEM, 0xFFFF for the plain-text 404, then 0 twice.
  fake.route("/seq", {wsfake::Answer::json(R"({"status":"NOITEM"})"), wsfake::Answer::text("plain", 404),
                        wsfake::Answer::json(R"({"status":"OK"})")});
  const zv::string url = fake.url("/seq");
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, url)), 5u);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, url)), 0xFFFFu);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, url)), 0u);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, url)), 0u);
  EXPECT_EQ(fake.requestsTo("/seq").size(), 4u);
  // A path without a route ends in the same 0xFFFF as the scripted 404.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string(fake.url("/none")))), 0xFFFFu);
}

TEST(WebServiceFakeParsing, FormsAndMultipart)
{
  // %41 decodes to A and + to a space, the empty piece between the two ampersands is skipped, d
  // without an equals sign gets an empty value, and the invalid escape %zz stays as written.
  EXPECT_EQ(wsfake::parse_form("a=1&b=%41+c&&d&e=%zz"), (wsfake::Pairs{{"a", "1"}, {"b", "A c"}, {"d", ""}, {"e", "%zz"}}));
  EXPECT_TRUE(wsfake::parse_form("").empty());
  const std::string body = "--XY\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\nab\r\ncd\r\n--XY--\r\n";
  const auto parts = wsfake::parse_multipart("multipart/form-data; boundary=XY", body);
  ASSERT_EQ(parts.size(), 1u);
  // Only the line break directly before the closing boundary belongs to the framing; the one
  // between ab and cd is content.
  EXPECT_EQ(parts[0].bytes, "ab\r\ncd");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_TRUE(wsfake::parse_multipart("multipart/form-data", body).empty());
}
