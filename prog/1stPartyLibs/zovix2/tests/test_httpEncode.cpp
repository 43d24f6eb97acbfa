/*
 * Pins the exact bytes the client builds for query strings and multipart forms; no request is sent
 * here. A probe request with zero time-outs and no callback gives access to the encoding and
 * header methods. The form tests rebuild the expected body around the boundary that the encoder
 * returns.
 */
#include "zv_test_support.h"
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <gtest/gtest.h>

namespace
{
struct Probe : ZvHttp::HttpReq
{
  Probe() : HttpReq("http://127.0.0.1/", GET, 0, 0, nullptr) {}
};

std::string text(const zv::bytes &b) { return std::string(b.begin(), b.end()); }
} // namespace

TEST(HttpEncode, ValuesAreEncodedNamesAreNot)
{
  Probe p;
  EXPECT_EQ(text(p.urlEncode("a b-c")), "a+b%2dc");
  // The byte 0xC3 is negative where char is signed, yet it must give exactly two hex digits.
  EXPECT_EQ(text(p.urlEncode("\xC3")), "%c3");
  EXPECT_EQ(text(p.urlEncode(".~_")), "%2e%7e%5f");
  EXPECT_EQ(text(p.urlEncode("")), "");
  EXPECT_EQ(text(p.combineUri()), "");
  // The map orders the pairs by name, so "a" precedes "b". The brackets of "item[0]" stay raw
  // while its value "&=" becomes "%26%3d".
  p.params = {{"b", "2"}, {"a", "x y"}, {"item[0]", "&="}};
  EXPECT_EQ(text(p.combineUri()), "a=x+y&b=2&item[0]=%26%3d");
}

TEST(HttpEncode, HeaderNamesIgnoreCase)
{
  Probe p;
  p.headers = {{"Content-Type", "a"}, {"content-type", "b"}, {"Content-Typo", "c"}};
  EXPECT_TRUE(p.headerPresented("content-type"));
  EXPECT_TRUE(p.headerPresented("CONTENT-TYPE"));
  EXPECT_FALSE(p.headerPresented("Content"));
  p.removeHeader("CONTENT-TYPE");
  EXPECT_EQ(p.headers, (zv::string_map{{"Content-Typo", "c"}}));
}

TEST(HttpEncode, ArraysGoToIndexedNames)
{
  zv::string_map params = {{"n[0]", "old"}};
  ZvHttp::addArrayToUri(params, "n", {});
  EXPECT_EQ(params.size(), 1u);
  // The set is sorted, so "a" takes index 0 and replaces "old".
  ZvHttp::addArrayToUri(params, "n", {"b", "a"});
  EXPECT_EQ(params, (zv::string_map{{"n[0]", "a"}, {"n[1]", "b"}}));
  zv::string_set many;
  for (int i = 0; i < 11; i++)
    many.insert("v" + std::to_string(100 + i));
  zv::string_map big;
  // The percent sign must survive in the name, which would fail if the name were used as a format
  // string.
  ZvHttp::addArrayToUri(big, "%x", many);
  EXPECT_EQ(big.begin()->first, "%x[0]");
  EXPECT_EQ(std::next(big.begin(), 1)->first, "%x[10]"); // byte-wise order: [10] before [1]
}

TEST(FormData, EncodesTextAndFileFieldsInNameOrder)
{
  zvtest::TempDir dir;
  // NUL, CR and LF must pass through unchanged, so the expected text gives their length
  // explicitly.
  ASSERT_TRUE(ZvFs::saveFile(dir / "f.bin", zv::bytes{'\0', '\r', '\n'}));
  ZvFormData form;
  form["f"] = ZvPath(dir / "f.bin");
  form["a"] = "x";
  // An unreadable file still yields its part, with an empty value and no filename.
  form["missing"] = ZvPath(dir / "nope");
  // The old content must be replaced, not appended to.
  zv::bytes out = {'o', 'l', 'd'};
  zv::string boundary;
  form.encode(out, boundary);
  ASSERT_EQ(boundary.size(), 24u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), zv::string::npos);
  const std::string b = "--" + boundary + "\r\n";
  const std::string expected = b + "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n" + b +
                               "Content-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n"
                               "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                               std::string("\0\r\n", 3) + "\r\n" + b +
                               "Content-Disposition: form-data; name=\"missing\"\r\n\r\n\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(text(out), expected);

  // Each encoding draws a new boundary.
  zv::string second;
  form.encode(out, second);
  EXPECT_NE(second, boundary);
}

TEST(FormData, EmptyFormTouchesNothingAndNamesCannotBreakTheirLine)
{
  ZvFormData empty;
  zv::bytes out = {'k'};
  zv::string boundary = "keep";
  empty.encode(out, boundary);
  EXPECT_EQ(out, zv::bytes{'k'});
  EXPECT_EQ(boundary, "keep");

  ZvFormData form;
  form["a\"b\r\nc"] = "v";
  // A raw quote would end the quoted name and a line break would end the header, so both are
  // percent-encoded, here with uppercase hex.
  form["a\"b\r\nc"].get().filename = "x\".bin\n";
  form.encode(out, boundary);
  const std::string body = text(out);
  EXPECT_NE(body.find("name=\"a%22b%0D%0Ac\"; filename=\"x%22.bin%0A\"\r\n"), std::string::npos) << body;
}
