// Script values to jsoncpp values and back, with real scripts, blobs and
// malformed forms.
#include "bridge_fixture.h"
#include <json/reader.h>
#include <json/writer.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <sqstdlib/sqstdblob.h>

namespace
{
// Checks the bridge between script values and jsoncpp values in both directions. The helpers
// compact and parse turn jsoncpp values into text and back, so the cases can be written as
// strings; the fixture's toJson starts from a script source and roundTrip from JSON text, and both
// check that the stack keeps its height. Blobs go through their own object form, and bad input is
// judged by the result together with the number of captured error lines.
std::string compact(const Json::Value &v)
{
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

Json::Value parse(const std::string &text)
{
  Json::Value v;
  std::string err;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text << err;
  return v;
}
} // namespace

class JsoncppBridge : public BridgeFixture
{
protected:
  std::string toJson(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    const std::string r = compact(nivlo_to_jsoncpp(Sqbind::Object(evalSource(src), v)));
    EXPECT_EQ(sq_gettop(v), top);
    return r;
  }
  std::string roundTrip(const std::string &json)
  {
    const SQInteger top = sq_gettop(v);
    Sqbind::Object o = jsoncpp_to_nivlo(v, parse(json));
    EXPECT_EQ(sq_gettop(v), top);
    return render(SQObjectPtr(o.GetObject()));
  }
};

TEST_F(JsoncppBridge, ScriptValuesToJson)
{
  // An instance is written like a table of its members, methods included. The float 0.1 is widened
  // to a double, which shows the digits 0.10000000149011612.
  const Case cases[] = {
    {"return {}", "{}"},
    {"return []", "[]"},
    {"return [null, true, 5, -9223372036854775807 - 1, 0.5, \"a\\x00b\"]",
      "[null,true,5,-9223372036854775808,0.5,\"a\\u0000b\"]"},
    {"return 0.1", "0.10000000149011612"},
    {"return {a = [1, {b = 2}], f = @() 1, n = print}",
      "{\"a\":[1,{\"b\":2}],\"f\":\"<closure>\",\"n\":\"<nativeclosure>\"}"},
    {"class C { x = 1; function m() {} }\nreturn C()", "{\"m\":\"<closure>\",\"x\":1}"},
    {"let t = {}\nt[1.5] <- 1\nt[true] <- 2\nt[print] <- 3\nreturn t", "{\"1.5\":1,\"<nativeclosure>\":3,\"true\":2}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toJson(c.in), c.out) << c.in;
  // The last case has three keys that are not strings, yet they give one line together.
  EXPECT_EQ(errorLines("key in nivlo_to_jsoncpp()"), 1) << "one line per container";
}

TEST_F(JsoncppBridge, NonStringKeyIsReportedWithItsKindAndText)
{
  EXPECT_EQ(toJson("let t = {b = 2}\nt[1] <- \"a\"\nreturn t"), "{\"1\":\"a\",\"b\":2}");
  EXPECT_EQ(errorLines("non-string (integer '1') key in nivlo_to_jsoncpp()"), 1);
}

TEST_F(JsoncppBridge, JsonToScriptValues)
{
  // A number written as 3.0 stays a float, 1e300 is too large for the script float and becomes
  // infinity, and the largest unsigned 64-bit number wraps to -1.
  const Case cases[] = {
    {"{}", "{}"},
    {"[1, [2], {\"a\": null, \"b\": false}]", "[1, [2], {\"a\": null, \"b\": false}]"},
    {"3.0", "3f"},
    {"1e300", "inff"},
    {"18446744073709551615", "-1"},
    {"\"x\"", "\"x\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
}

TEST_F(JsoncppBridge, SelfContainingValuesBecomeNull)
{
  EXPECT_EQ(toJson("let t = {a = 1}\nt.self <- t\nreturn [t]"), "[{\"a\":1,\"self\":null}]");
  EXPECT_EQ(errorLines("a container that contains itself"), 1);
  std::string deep = "local x = 1\nfor (local i = 0; i < 300; i++) x = [x]\nreturn x";
  const std::string j = toJson(deep.c_str());
  // The 1 sits inside 300 arrays, below the limit of 200, so its digit must not appear.
  EXPECT_EQ(j.find("1"), std::string::npos) << "the innermost levels are cut";
  EXPECT_EQ(errorLines("nesting deeper than 200 levels"), 1);
}

TEST_F(JsoncppBridge, Blobs)
{
  auto blobOf = [&](const char *bytes, SQInteger n) { return blob_of(v, bytes, n); };
  auto bytesOf = [&](const Sqbind::Object &o) { return bytes_of(v, o); };
  const Json::Value runs = nivlo_to_jsoncpp(blobOf("A\0\0BC", 5));
  // The data is a list of pairs, an offset and the bytes from there on, with zero bytes left out:
  // "A" at 0, then "BC" at 3. The size is kept apart, as zeros at the end would otherwise be lost.
  EXPECT_EQ(compact(runs), "{\"!blob!\":5,\"data\":[0,\"A\",3,\"BC\"]}");
  EXPECT_EQ(bytesOf(jsoncpp_to_nivlo(v, runs)), std::string("A\0\0BC", 5));
  // The temporary string lives until the end of this statement, and blob_of has copied its bytes
  // by then.
  const Json::Value zeros = nivlo_to_jsoncpp(blobOf(std::string(16, '\0').data(), 16));
  EXPECT_EQ(compact(zeros), "{\"!blob!\":16,\"data\":null}");
  EXPECT_EQ(bytesOf(jsoncpp_to_nivlo(v, zeros)), std::string(16, '\0'));
  // A missing data member reads like null: a blob of the given size filled with zeros.
  EXPECT_EQ(bytesOf(jsoncpp_to_nivlo(v, parse("{\"!blob!\": 3}"))), std::string(3, '\0'));

  // A run past the size is cut with an error line, and no check of the engine fails (the fixture fails the
  // test on any).
  EXPECT_EQ(bytesOf(jsoncpp_to_nivlo(v, parse("{\"!blob!\": 3, \"data\": [1, \"xyz\"]}"))), std::string("\0xy", 3));
  EXPECT_EQ(errorLines("jsoncpp_to_nivlo: blob run past the blob's end (o + l <= size fails), cut at the end"), 1);

  // Malformed forms give null with one error line each.
  const char *malformed[] = {
    "{\"!blob!\": 4294967295}",
    "{\"!blob!\": -1}",
    "{\"!blob!\": \"3\"}",
    "{\"!blob!\": 1.5}",
    "{\"!blob!\": 3, \"data\": \"abc\"}",
    "{\"!blob!\": 3, \"data\": [\"0\", \"a\"]}",
    "{\"!blob!\": 3, \"data\": [-1, \"a\"]}",
  };
  for (const char *m : malformed)
    EXPECT_EQ(roundTrip(m), "null") << m;
  // The lines add up over the test and share this prefix: seven malformed forms and the one cut
  // run make eight.
  EXPECT_EQ(errorLines("jsoncpp_to_nivlo: "), 1 + int(std::size(malformed))) << "with the cut run's line";
}
