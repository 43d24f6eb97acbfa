// Images and the pixel budget: an image past it, real or only promised by its header, is refused from the header
// with one log line and laid out as a missing image; images within it show; the window goes on drawing.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include "imageBytes.h"
#include <algorithm>

namespace
{
// The engine's budget is 4096 x 4096 pixels, and 32767 a side.
constexpr int SIDE = 4096;
// The colour of the marker square in `page_with`; finding it shows that the page is still drawn.
const Rgb RED{255, 0, 0};
const Rgb GREEN{0, 255, 0};

// Writes the high byte first, as PNG and JPEG store numbers: 60000 is 0xEA60 and becomes EA 60. It
// overwrites bytes in place and never lengthens the string, so `at` and `at + 1` must lie inside
// it.
void put_be16(std::string &b, size_t at, uint32_t v)
{
  b[at] = char(v >> 8);
  b[at + 1] = char(v);
}
void put_be32(std::string &b, size_t at, uint32_t v)
{
  put_be16(b, at, v >> 16);
  // The upper half of `v` needs no mask, since the casts to char drop it.
  put_be16(b, at + 2, v);
}
// Writes the low byte first, the order that GIF and BMP use.
void put_le16(std::string &b, size_t at, uint32_t v)
{
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void put_le32(std::string &b, size_t at, uint32_t v)
{
  put_le16(b, at, v);
  put_le16(b, at + 2, v >> 16);
}

// The bitwise CRC-32 that PNG chunks carry: it starts from all ones, shifts to the right with the
// reflected polynomial and is inverted at the end.
uint32_t crc32_of(const std::string &b, size_t from, size_t n)
{
  uint32_t c = 0xffffffffu;
  for (size_t i = from; i < from + n; i++)
  {
    c ^= uint8_t(b[i]);
    for (int k = 0; k < 8; k++)
      c = c & 1 ? (c >> 1) ^ 0xedb88320u : c >> 1;
  }
  return ~c;
}

// A 20x20 PNG whose header says w x h; with `data` false, the header alone.
std::string png_claiming(uint32_t w, uint32_t h, bool data = true)
{
  std::string b = saved("png", 20, 20);
  // After the 8-byte signature come the chunk's length and type, 4 bytes each, so the width is at
  // 16 and the height at 20.
  put_be32(b, 16, w);
  put_be32(b, 20, h);
  // The checksum covers the chunk's type and its 13 data bytes, 17 in all from offset 12. It has
  // to be renewed, or a decoder could reject the header as damaged before its size counts.
  put_be32(b, 29, crc32_of(b, 12, 17));
  // The header ends at 33: 8 of signature, 4 of length, 4 of type, 13 of data and 4 of checksum.
  return data ? b : b.substr(0, 33);
}

// A 20x20 JPEG whose frame header says w x h.
std::string jpeg_claiming(uint32_t w, uint32_t h)
{
  std::string b = saved("jpeg", 20, 20);
  // Starts behind the 2-byte start marker and looks for the baseline frame marker FF C0. The bound
  // keeps the four bytes written at `i + 5` to `i + 8` inside the string.
  for (size_t i = 2; i + 9 < b.size(); i++)
    if (uint8_t(b[i]) == 0xff && uint8_t(b[i + 1]) == 0xc0)
    {
      // The marker, the segment length and the sample precision take 5 bytes, and JPEG stores the
      // height before the width.
      put_be16(b, i + 5, h);
      put_be16(b, i + 7, w);
      break;
    }
  return b;
}

// A green 16x8 progressive JPEG of ten scans, as libjpeg writes it.
std::string progressive_jpeg()
{
  static const char bytes[] =
  "\xff\xd8\xff\xdb\x00\x43\x00\x10\x0b\x0c\x0e\x0c\x0a\x10\x0e\x0d\x0e\x12\x11\x10\x13\x18\x28\x1a\x18\x16\x16\x18"
  "\x31\x23\x25\x1d\x28\x3a\x33\x3d\x3c\x39\x33\x38\x37\x40\x48\x5c\x4e\x40\x44\x57\x45\x37\x38\x50\x6d\x51\x57\x5f"
  "\x62\x67\x68\x67\x3e\x4d\x71\x79\x70\x64\x78\x5c\x65\x67\x63\xff\xdb\x00\x43\x01\x11\x12\x12\x18\x15\x18\x2f\x1a"
  "\x1a\x2f\x63\x42\x38\x42\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63"
  "\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63"
  "\xff\xc2\x00\x11\x08\x00\x08\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x15\x00\x01\x01\x00\x00"
  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xff\xc4\x00\x14\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00"
  "\x00\x00\x00\x00\x00\x00\x00\x05\xff\xda\x00\x0c\x03\x01\x00\x02\x10\x03\x10\x00\x00\x01\xa8\x2c\x6f\xff\xc4\x00"
  "\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\xff\xda\x00\x08\x01\x01\x00\x01\x05"
  "\x02\x3f\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08"
  "\x01\x03\x01\x01\x3f\x01\x7f\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  "\x00\xff\xda\x00\x08\x01\x02\x01\x01\x3f\x01\x7f\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  "\x00\x00\x00\x00\x00\x10\xff\xda\x00\x08\x01\x01\x00\x06\x3f\x02\x3f\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00"
  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x21\x3f\xff\xda\x00\x0c\x03\x01"
  "\x00\x02\x00\x03\x00\x00\x00\x10\xf3\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  "\x00\x00\x00\xff\xda\x00\x08\x01\x03\x01\x01\x3f\x10\x7f\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00"
  "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x02\x01\x01\x3f\x10\x7f\xff\xc4\x00\x14\x10\x01\x00\x00\x00"
  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x10\x3f\xff\xd9";
  // The data contains zero bytes, so the length comes from the array, less the zero that ends the
  // literal. Built from the pointer alone, the string would stop at the fifth byte.
  return std::string(bytes, sizeof bytes - 1);
}

// The progressive JPEG's header saying w x h, with its first scan repeated until it has `scans` scans, each
// repeat after `between`.
std::string progressive_jpeg_claiming(uint32_t w, uint32_t h, int scans, const std::string &between = "")
{
  std::string b = progressive_jpeg();
  // FF C2 marks a progressive frame and FF DA the start of a scan. The second search begins behind
  // the first scan's marker so as not to find it again.
  const size_t frame = b.find("\xff\xc2"), first = b.find("\xff\xda"), second = b.find("\xff\xda", first + 2);
  put_be16(b, frame + 5, h);
  put_be16(b, frame + 7, w);
  std::string out = b.substr(0, second);
  // The picture already has ten scans, so asking for 17 adds seven copies and asking for ten or
  // fewer adds none. A copy runs up to the second scan's marker and so includes the tables between
  // the two scans.
  for (int i = 10; i < scans; i++)
    out += between + b.substr(first, second - first);
  return out + b.substr(second);
}

// A one-frame GIF with a logical screen of sw x sh and a frame of fw x fh, with one pixel of data.
std::string gif(uint32_t sw, uint32_t sh, uint32_t fw, uint32_t fh)
{
  static const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0xff, 0, 0, 0, 0,
                                        0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
  std::string b(reinterpret_cast<const char *>(bytes), sizeof bytes);
  // The screen size is at 6 and 8, behind the signature. The frame's descriptor starts at 19,
  // behind the colour table, with the frame size at 24 and 26. The two sizes are independent, so a
  // small screen can carry a huge frame.
  put_le16(b, 6, sw);
  put_le16(b, 8, sh);
  put_le16(b, 24, fw);
  put_le16(b, 26, fh);
  return b;
}

// A GIF of `n` frames of fw x fh on a screen of that size, each with one pixel of data.
std::string gif_frames(int n, uint32_t fw, uint32_t fh)
{
  const std::string one = gif(fw, fh, fw, fh);
  // The first 19 bytes, up to and including the colour table, are needed only once.
  std::string b = one.substr(0, 19);
  for (int i = 0; i < n; i++)
    b += std::string("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8) + one.substr(19, 15);
  return b + ";";
}

std::string bmp_claiming(uint32_t w, uint32_t h)
{
  std::string b = saved("bmp", 20, 20);
  // BMP keeps the width at 18 and the height at 22, 32 bits each; the pixel data stays that of the
  // 20x20 picture.
  put_le32(b, 18, w);
  put_le32(b, 22, h);
  return b;
}

// `size` goes into the root tag as it stands, so it has to be complete attributes. The xlink
// namespace is declared for bodies that refer to another image.
std::string svg(const std::string &size, const std::string &body = "<rect width='10' height='10' fill='lime'/>")
{
  return "<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
         size + ">" + body + "</svg>";
}

// Lets the tests ask for exactly one log line, so that a line written twice fails as well as one
// that is absent.
size_t count_of(const std::string &text, const std::string &needle)
{
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    n++;
  return n;
}

// A page with the image under test, a missing image beside it and a red square.
std::string page_with(const std::string &src)
{
  return "<body style='margin:0'><img id=i src='" + src + "'><img id=m src='missing.png'>"
         "<div id=d style='position:absolute; left:300px; top:200px; width:40px; height:40px;"
         " background-color:rgb(255,0,0)'></div></body>";
}

// Drops the position and keeps width and height, so that two images side by side can be compared.
HeRect size_of(TestWindow &w, const char *id)
{
  const HeRect r = w.location(w.byId(id));
  return {0, 0, r.right - r.left, r.bottom - r.top};
}
} // namespace

TEST(HtmlEngineImages, PastTheBudgetRefusedFromTheHeaderAsAMissingImage)
{
  struct Case
  {
    const char *name;
    std::string bytes;
    const char *reason;  // what the log line says after "refused: "
    // The bytes travel in the image's address itself instead of under the name logo.png.
    bool dataUri = false;
  };
  // 16777216 is 4096 x 4096.
  const std::string pastBudget = " pixels, past the budget of 16777216";
  // Has to live as long as `cases`, whose rows keep pointers into this string.
  const std::string huge = "65535 x 65535" + pastBudget;
  // Limits are passed as narrowly as possible: 4097 x 4096 is one column too many, and 40000 x 1
  // has few pixels but a side over 32767. For scans and frames the limit is 268435456, or 16
  // pictures at the budget: 17 of them exceed it, and so do 4097 scans of 256 x 256, by a single
  // scan. Rows with an empty reason ask only for a refusal, whatever its wording.
  const Case cases[] = {
    {"PNG header of 65535 x 65535 alone", png_claiming(65535, 65535, false), ""},
    {"PNG header of 65535 x 65535 over a small image's data", png_claiming(65535, 65535), huge.c_str()},
    {"a real PNG one column past the budget", saved("png", SIDE + 1, SIDE), "4097 x 4096 pixels, past the budget"},
    {"a real PNG wider than X11 draws", saved("png", 40000, 1), "40000 x 1 pixels, past the budget"},
    {"a real PNG one pixel taller than X11 draws", saved("png", 1, 32768), "1 x 32768 pixels, past the budget"},
    {"JPEG header of 60000 x 60000", jpeg_claiming(60000, 60000), "60000 x 60000 pixels, past the budget"},
    {"JPEG header past what the JPEG decoder takes", jpeg_claiming(65535, 65535), ""},
    {"progressive JPEG at the budget with 17 scans", progressive_jpeg_claiming(SIDE, SIDE, 17),
     "a progressive JPEG of more than 268435456 pixels in all its scans"},
    {"progressive JPEG of 256 x 256 with 4097 scans", progressive_jpeg_claiming(256, 256, 4097),
     "a progressive JPEG of more than 268435456 pixels in all its scans"},
    {"progressive JPEG whose scans follow stray bytes and markers without a length",
     progressive_jpeg_claiming(SIDE, SIDE, 17, std::string("x\xff\x00\xff\xd0\xff\x01\xff\xff", 9)),
     "a progressive JPEG of more than 268435456 pixels in all its scans"},
    {"GIF of a 65535 x 65535 screen", gif(65535, 65535, 1, 1), huge.c_str()},
    {"GIF of a small screen with a 65535 x 65535 frame", gif(1, 1, 65535, 65535), huge.c_str()},
    {"GIF of a small screen with a 5000 x 5000 frame", gif(16, 16, 5000, 5000), "5000 x 5000 pixels, past"},
    {"GIF of a small screen with stray bytes before a 5000 x 5000 frame",
     gif(16, 16, 5000, 5000).insert(19, "xyz"), "5000 x 5000 pixels, past"},
    {"GIF of 1001 frames", gif_frames(1001, 1, 1), "a GIF of more than 1000 frames"},
    {"GIF of 17 frames at the budget", gif_frames(17, SIDE, SIDE), "a GIF of more than 268435456 pixels in all"},
    {"BMP header of 60000 x 60000", bmp_claiming(60000, 60000), "60000 x 60000 pixels, past the budget"},
    {"SVG of 100000 x 100000", svg("width='100000' height='100000'"), "100000 x 100000 pixels, past the budget"},
    {"small SVG embedding a huge PNG",
     svg("width='10' height='10'", "<image width='10' height='10' xlink:href='" +
                                       data_uri("image/png", png_claiming(20000, 20000)) + "'/>"),
     "an SVG image that may embed other images"},
    {"small SVG spelling a data URL with character references",
     svg("width='10' height='10'", "<image width='10' height='10' xlink:href='&#100;ata:image/png;base64,AAAA'/>"),
     "an SVG image that may embed other images"},
    {"XPM of 60000 x 60000", "/* XPM */\nstatic char *x[] = {\n\"60000 60000 1 1\",\n\"a c #000000\",\n\"a\"};\n",
     "no PNG, JPEG, GIF, WebP, BMP, ICO or SVG image"},
    {"text that is no image", "<html>404 not found</html>", "no PNG, JPEG, GIF, WebP, BMP, ICO or SVG image"},
    {"a data URI of a huge PNG", png_claiming(65535, 65535), huge.c_str(), true},
  };
  // One window serves all the cases, so a refusal that spoiled later loads or drawing would show
  // in the cases after it.
  TestWindow w;
  ASSERT_TRUE(w.load("<body></body>"));
  ASSERT_TRUE(w.show());
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string src = c.dataUri ? data_uri("image/png", c.bytes) : "logo.png";
    w.resources.clear();
    // For a data URI this makes the host hand over the bytes under the whole address.
    w.resources[src] = c.bytes;
    testing::internal::CaptureStderr();
    // The result is kept and checked only after the capture has ended; a failed ASSERT returns at
    // once and would leave stderr captured.
    const bool loaded = w.load(page_with(src));
    // The frame is awaited inside the capture, so that lines written while drawing count too.
    w.waitFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    // The log shows at most the first 200 characters of the address, which matters for the long
    // data URI.
    EXPECT_EQ(count_of(log, "htmlEngine: image " + src.substr(0, 200) + " refused: " + c.reason), 1u) << log;
    // A single refusal in all: the image is not reported again when it is drawn, and missing.png
    // gives no such line.
    EXPECT_EQ(count_of(log, " refused: "), 1u) << log;
    const HeRect shown = size_of(w, "i"), missing = size_of(w, "m");
    EXPECT_EQ(shown.right, missing.right);
    EXPECT_EQ(shown.bottom, missing.bottom);
    // The middle of the red square, which spans 300 to 340 across and 200 to 240 down. It is
    // positioned absolutely, so the images do not move it.
    EXPECT_EQ(w.pixel(320, 220), RED);
  }
}

TEST(HtmlEngineImages, WithinTheBudgetShows)
{
  struct Case
  {
    const char *name;
    std::string bytes;
    int width, height;
  };
  // Several rows sit exactly on a limit, as counterparts of the refused ones: 4096 x 4096 pixels,
  // a side of 32767 and 1000 frames.
  const Case cases[] = {
    {"a PNG at the budget", saved("png", SIDE, SIDE), SIDE, SIDE},
    {"a PNG of one column as tall as X11 draws", saved("png", 1, 32767), 1, 32767},
    {"a PNG of one row as wide as X11 draws", saved("png", 32767, 1), 32767, 1},
    {"JPEG", saved("jpeg", 30, 20), 30, 20},
    {"progressive JPEG", progressive_jpeg(), 16, 8},
    {"GIF", gif(1, 1, 1, 1), 1, 1},
    {"GIF of 1000 frames", gif_frames(1000, 1, 1), 1, 1},
    {"BMP", saved("bmp", 12, 7), 12, 7},
    {"ICO", saved("ico", 16, 16), 16, 16},
    {"SVG", svg("width='24' height='12'"), 24, 12},
  };
  TestWindow w;
  ASSERT_TRUE(w.load("<body></body>"));
  ASSERT_TRUE(w.show());
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Stops when the picture could not be made, so that this is not mistaken for a refusal by the
    // engine.
    ASSERT_FALSE(c.bytes.empty());
    w.resources.clear();
    w.resources["logo.png"] = c.bytes;
    testing::internal::CaptureStderr();
    const bool loaded = w.load(page_with("logo.png"));
    w.waitFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(count_of(log, "htmlEngine: image logo.png refused"), 0u) << log;
    const HeRect r = size_of(w, "i");
    // The page gives the image no size, so its box must take the picture's own.
    EXPECT_EQ(r.right, c.width);
    EXPECT_EQ(r.bottom, c.height);
    EXPECT_EQ(w.pixel(320, 220), RED);
  }
  // The image at the budget is drawn.
  w.resources["logo.png"] = saved("png", SIDE, SIDE);
  ASSERT_TRUE(w.load("<body style='margin:0'><img src='logo.png'></body>"));
  w.waitFrame();
  EXPECT_EQ(w.pixel(200, 150), GREEN);
}

TEST(HtmlEngineImages, ALateImagePastTheBudgetLeavesThePageAsItWas)
{
  TestWindow w;
  // Nothing is registered for late.png, so the page starts with the image missing.
  ASSERT_TRUE(w.load(page_with("late.png")));
  ASSERT_TRUE(w.show());
  const HeRect before = size_of(w, "i");
  const std::string huge = png_claiming(65535, 65535);
  testing::internal::CaptureStderr();
  // The body is taken (its request is answered) and shows nothing.
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"late.png", reinterpret_cast<const uint8_t *>(huge.data()),
                                 uint32_t(huge.size())));
  // Gives the window time to handle what the new body set off, while stderr is still captured.
  pump(50);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "htmlEngine: image late.png refused: 65535 x 65535 pixels, past the budget"), 1u) << log;
  // The box must keep the size it had without a picture, so nothing else on the page moves.
  const HeRect after = size_of(w, "i");
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(w.pixel(320, 220), RED);
  // A second body for the same image is not taken.
  const std::string small = saved("png", 20, 20);
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"late.png", reinterpret_cast<const uint8_t *>(small.data()),
                                  uint32_t(small.size())));
}

TEST(HtmlEngineImages, DataUrisTheHostLeavesAreDecodedByTheEngine)
{
  struct Case
  {
    const char *name;
    std::string src;
    // Zero stands for the size of the missing image on the same page.
    int width, height;
    const char *logged = nullptr;     // a line the engine writes
    std::string hostBytes;            // what the host hands over itself
    // The host answers that the resource is to be dropped, and the engine must then not decode the
    // address itself.
    bool hostDiscards = false;
  };
  // 9x4 differs from the 5x5 picture the host supplies in one case, so the size tells whose bytes
  // were used.
  const std::string png = saved("png", 9, 4);
  // The percent codes spell the angle brackets, blanks and quotes of a 24x12 picture. The name
  // hides the `svg` function within this test.
  const std::string svg = "data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22%20width=%2224%22%20"
                          "height=%2212%22%3E%3Crect%20width=%2224%22%20height=%2212%22/%3E%3C/svg%3E";
  // The row in capitals swaps the first 22 characters, the length of `data:image/png;base64,`, for
  // its own prefix and keeps the data. An address without a comma is refused as a resource, while
  // one with a comma but no picture in it gets as far as the image check.
  const Case cases[] = {
    {"base64", data_uri("image/png", png), 9, 4, nullptr, "", false},
    {"names in capitals", "DATA:image/png;BASE64," + data_uri("image/png", png).substr(22), 9, 4, nullptr, "", false},
    {"percent-encoded", svg, 24, 12, nullptr, "", false},
    {"no comma", "data:image/png;base64", 0, 0,
     "htmlEngine: resource data:image/png;base64 refused: a data URI without its comma", "", false},
    {"no image", "data:text/plain,hello", 0, 0, "htmlEngine: image data:text/plain,hello refused: no PNG, JPEG", "",
     false},
    {"the host's own bytes", data_uri("image/png", png), 5, 5, nullptr, saved("png", 5, 5), false},
    {"the host discards it", data_uri("image/png", png), 0, 0, nullptr, "", true},
  };
  TestWindow w;
  ASSERT_TRUE(w.load("<body></body>"));
  ASSERT_TRUE(w.show());
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    w.resources.clear();
    // Emptied in each round, so the count below covers this load alone.
    w.requested.clear();
    // Registered only when the case has host bytes; otherwise the host has nothing to give and the
    // engine is left to decode the address.
    if (!c.hostBytes.empty())
      w.resources[c.src] = c.hostBytes;
    w.onLoadData = [&](HeLoadDataNotification *) { return uint32_t(c.hostDiscards ? HE_LOAD_DISCARD : HE_LOAD_DEFAULT); };
    testing::internal::CaptureStderr();
    const bool loaded = w.load(page_with(c.src));
    w.waitFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    // The host is asked first, as for every resource.
    EXPECT_EQ(std::count(w.requested.begin(), w.requested.end(), c.src), 1);
    const HeRect shown = size_of(w, "i"), missing = size_of(w, "m");
    EXPECT_EQ(shown.right, c.width ? c.width : missing.right);
    EXPECT_EQ(shown.bottom, c.height ? c.height : missing.bottom);
    // Cases without an expected line must leave the log free of engine messages, so a discard by
    // the host is silent.
    if (c.logged)
      EXPECT_EQ(count_of(log, c.logged), 1u) << log;
    else
      EXPECT_EQ(count_of(log, "htmlEngine: "), 0u) << log;
  }
}
