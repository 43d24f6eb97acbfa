/*
 * Pins down how ZvUrl splits, edits, joins and encodes text, using tables of short made-up URLs.
 * Reading is checked through the accessors of one parsed object; editing is checked by building a
 * fresh URL for each case, applying one change and comparing the whole resulting string. That way
 * a change that damages a neighbouring part is seen too.
 */
#include <zovix2/zv_url.h>
#include <gtest/gtest.h>

TEST(ZvUrl, PartsOfTypicalUrls)
{
  struct Case
  {
    const char *url, *proto, *host, *site, *noProto, *uri;
    unsigned port;
  };
  const Case cases[] = {
    {"s://h:8080/p?a=b", "s", "h", "s://h", "h:8080/p?a=b", ":8080/p?a=b", 8080},
    {"h/p", "", "h", "h", "h/p", "/p", 7},
    {"h:8080", "h", "h", "h", "h:8080", ":8080", 8080},
    {"s://h/x:81", "s", "h", "s://h", "h/x:81", "/x:81", 81},
    {"s://h:/p", "s", "h", "s://h", "h:/p", ":/p", 7},
    {"s://", "s", "", "s://", "", "", 7},
    {"", "", "", "", "", "", 7},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.url);
    const ZvUrl u(c.url);
    EXPECT_EQ(u.proto(), c.proto);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.site(), c.site);
    EXPECT_EQ(u.noProto(), c.noProto);
    EXPECT_EQ(u.uri(), c.uri);
    EXPECT_EQ(u.port(7), c.port);
  }
}

TEST(ZvUrl, SettersRewriteTheirPartOnly)
{
  auto apply = [](const char *text, auto fn) {
    ZvUrl u(text);
    fn(u);
    return u.str();
  };
  EXPECT_EQ(apply("s://h/x:81", [](ZvUrl &u) { u.setPort(90); }), "s://h/x:90");
  EXPECT_EQ(apply("s://h/p", [](ZvUrl &u) { u.setPort(443); }), "s://h:443/p");
  EXPECT_EQ(apply("s://h", [](ZvUrl &u) { u.setPort(1); }), "s://h:1");
  EXPECT_EQ(apply("s://o:1/p", [](ZvUrl &u) { u.setHost("n"); }), "s://n:1/p");
  EXPECT_EQ(apply("s://h/p", [](ZvUrl &u) { u.setProto("t"); }), "t://h/p");
  EXPECT_EQ(apply("s://h/p", [](ZvUrl &u) { u.setProto("t://"); }), "t://h/p");
  EXPECT_EQ(apply("h/p", [](ZvUrl &u) { u.setProto("t"); }), "t://h/p");
  EXPECT_EQ(apply("s://h:1/p", [](ZvUrl &u) { u.setSite("t://g"); }), "t://g:1/p");
  EXPECT_EQ(apply("s://h:1/p", [](ZvUrl &u) { u.setUri("/q"); }), "s://h/q");
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto fn : {+[](ZvUrl &u) { u.setHost("x"); }, +[](ZvUrl &u) { u.setPort(1); }, +[](ZvUrl &u) { u.setUri("/x"); },
         +[](ZvUrl &u) { u.setSite("x"); }})
    EXPECT_EQ(apply("", fn), "");
}

TEST(ZvUrl, JoiningPathsAndQueries)
{
  auto app = [](const char *text, const char *part) {
    ZvUrl u(text);
    u.append(part);
    return u.str();
  };
  EXPECT_EQ(app("s://h/a", "b"), "s://h/a/b");
  EXPECT_EQ(app("s://h/a", "/b"), "s://h/a/b");
  // Only the start of the added part decides whether a slash is inserted; one already ending the
  // URL is kept, hence the double slash.
  EXPECT_EQ(app("s://h/a/", "/b"), "s://h/a//b");
  EXPECT_EQ(app("", "b"), "b");
  EXPECT_EQ(app("s://h/a", ""), "s://h/a");
  EXPECT_EQ(ZvUrl::combine(ZvUrl("s://h"), "x").str(), "s://h/x");

  auto query = [](const char *text, const char *q) {
    ZvUrl u(text);
    u.appendUri(q);
    return u.str();
  };
  EXPECT_EQ(query("s://h/p", "x=1"), "s://h/p?x=1");
  EXPECT_EQ(query("s://h/p?a=1", "x=1"), "s://h/p?a=1&x=1");
  // A URL that already ends in "?" or "&" gets no further separator.
  EXPECT_EQ(query("s://h/p?", "x=1"), "s://h/p?x=1");
  EXPECT_EQ(query("s://h/p?a=1&", "x=1"), "s://h/p?a=1&x=1");
  EXPECT_EQ(query("", "x=1"), "x=1");
}

TEST(ZvUrl, EncodeKeepsOnlyLettersDigitsAndDots)
{
  EXPECT_EQ(ZvUrl::urlencode("a b-c_d.e~"), "a+b%2dc%5fd.e%7e");
  EXPECT_EQ(ZvUrl::urlencode("\xC3\xA9/\x01"), "%c3%a9%2f%01");
  // The explicit length is needed, as a string built from the literal alone would stop at the NUL
  // and be empty.
  EXPECT_EQ(ZvUrl::urlencode(zv::string("\0", 1)), "%00");
  EXPECT_EQ(ZvUrl::urlencode(""), "");
}
