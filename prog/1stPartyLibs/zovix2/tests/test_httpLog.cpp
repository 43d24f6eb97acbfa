/*
 * Checks that credentials stay out of the HTTP log, first on the hiding functions alone, then on a
 * verbose transfer with a loopback server. The transfer test looks both for the absence of each
 * secret and for the text that must remain.
 */
#include "zv_test_support.h"
#include "http/zv_httpLog.h"
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_http.h>
#include <gtest/gtest.h>

using loopback::Request;
using loopback::Response;

TEST(HttpLog, JsonSecretsAreHiddenWhole)
{
  struct Case
  {
    const char *in, *out;
  };
  // A secret's whole value, be it string, number, object or null, becomes one quoted marker. Names
  // must match in full, so "tokens" is kept, and a name inside another string's text doesn't
  // count. A "tag" keeps its first two characters.
  const Case cases[] = {
    {R"({"token":"abc","name":"n"})", R"({"token":"<hidden>","name":"n"})"},
    {R"({"jwt" : "a\"b\\\"c", "x":1})", R"({"jwt" : "<hidden>", "x":1})"},
    {R"({"note":"say \"token\":\"no\"","password":12345})", R"({"note":"say \"token\":\"no\"","password":"<hidden>"})"},
    {R"({"secret":{"a":"}","b":[1,2]},"short_token":null})", R"({"secret":"<hidden>","short_token":"<hidden>"})"},
    {R"([{"id_token":"x"},{"gsid":"y"},{"stoken":"z"},{"Login":"me"}])",
      R"([{"id_token":"<hidden>"},{"gsid":"<hidden>"},{"stoken":"<hidden>"},{"Login":"<hidden>"}])"},
    {R"({"tag":"abcdefghij0123456789"})", R"({"tag":"ab******************"})"},
    {R"({"token":"unterminated)", R"({"token":"<hidden>")"},
    {R"({"tokens":"kept","token_x":"kept"})", R"({"tokens":"kept","token_x":"kept"})"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zv::http_hide_json_secrets(c.in, strlen(c.in)), c.out) << c.in;
}

TEST(HttpLog, CredentialHeadersAreHidden)
{
  EXPECT_EQ(zv::http_hide_header_value("Authorization: Bearer abc"), "Authorization: <hidden>");
  EXPECT_EQ(zv::http_hide_header_value("set-cookie: sid=1"), "set-cookie: <hidden>");
  // The output has a space after the colon even where the input had none.
  EXPECT_EQ(zv::http_hide_header_value("Cookie:a=b"), "Cookie: <hidden>");
  EXPECT_EQ(zv::http_hide_header_value("Proxy-Authorization: Basic x"), "Proxy-Authorization: <hidden>");
  // The header name is compared whole; a longer name that merely begins with a hidden one is kept.
  EXPECT_EQ(zv::http_hide_header_value("Authorization-Info: x"), "Authorization-Info: x");
  EXPECT_EQ(zv::http_hide_header_value("HTTP/1.1 200 OK"), "HTTP/1.1 200 OK");
  EXPECT_TRUE(zv::http_is_json_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(zv::http_is_json_type(" application/json "));
  EXPECT_FALSE(zv::http_is_json_type("application/jsonp"));
  EXPECT_FALSE(zv::http_is_json_type(nullptr));
}

TEST(HttpLog, VerboseTransferKeepsSecretsAndBodiesOut)
{
  loopback::Server server;
  ASSERT_TRUE(server.start());
  // The token holds an escaped quote. Hiding that stopped there would leave "denvalue" in the log,
  // which is why the search below uses that part.
  server.route("/json", [](const Request &) {
    return Response::text(200, R"({"token":"hid\"denvalue","user":"visible"})", "application/json; charset=utf-8")
      .header("Set-Cookie", "sid=cookiesecret");
  });
  server.route("/text", [](const Request &) { return Response::text(200, "plainsecret body", "text/weird"); });
  ZvHttp *http = ZvHttp::self();
  // The flag sits on the shared client, so it's switched off again after the transfers; the EXPECT
  // checks between don't leave the test early on failure.
  http->verbose = true;
  zvtest::LogCapture log;
  zv::bytes out;
  EXPECT_TRUE(http->postSync(server.url("/json"), zv::string_map{{"password", "formsecret"}}, zv::string_map{{"Authorization", "Bearer authsecret"}}, out));
  EXPECT_TRUE(http->getSync(server.url("/text"), out));
  http->verbose = false;

  const std::string text = log.all();
  for (const char *secret : {"authsecret", "cookiesecret", "denvalue", "formsecret", "plainsecret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  // These lines prove that the headers and bodies were really logged, so the missing secrets
  // aren't due to an empty log.
  EXPECT_NE(text.find("Authorization: <hidden>"), std::string::npos);
  EXPECT_NE(text.find("Set-Cookie: <hidden>"), std::string::npos);
  EXPECT_NE(text.find(R"("user":"visible")"), std::string::npos);
  // A body that isn't JSON is logged only as size and type: "plainsecret body" has 16 bytes.
  EXPECT_NE(text.find("(16 bytes of text/weird)"), std::string::npos);
  EXPECT_NE(text.find("Sending POST request to " + server.url("/json")), std::string::npos);
  EXPECT_NE(text.find("with HTTP status code 200"), std::string::npos);
}
