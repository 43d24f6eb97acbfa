// Image decoding within the pixel budget: the size is read from the header before any pixel is decoded.
#include "heContainer.h"
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <string_view>

namespace htmlengine
{
namespace
{
void image_refused(const char *url, const char *why)
{
  // A data: URL can be long: its start names it well enough.
  fprintf(stderr, "htmlEngine: image %.200s refused: %s\n", url && *url ? url : "(unnamed)", why);
}

std::string past_budget(int64_t w, int64_t h)
{
  char why[160];
  snprintf(why, sizeof why, "%lld x %lld pixels, past the budget of %lld, %d a side", (long long)w, (long long)h,
           (long long)IMAGE_MAX_PIXELS, IMAGE_MAX_SIDE);
  return why;
}

void image_past_budget(const char *url, int64_t w, int64_t h) { image_refused(url, past_budget(w, h).c_str()); }

bool within_budget(int64_t w, int64_t h)
{
  return w > 0 && h > 0 && w <= IMAGE_MAX_SIDE && h <= IMAGE_MAX_SIDE && w <= IMAGE_MAX_PIXELS / h;
}

bool starts(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

bool contains_nocase(std::string_view text, std::string_view what)
{
  for (size_t i = 0; i + what.size() <= text.size(); i++)
    if (g_ascii_strncasecmp(text.data() + i, what.data(), what.size()) == 0)
      return true;
  return false;
}

// SVG: markup whose first element, within its first few kilobytes, is an svg element.
bool looks_like_svg(std::string_view bytes)
{
  if (starts(bytes, "\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  while (!bytes.empty() && g_ascii_isspace(bytes[0]))
    bytes.remove_prefix(1);
  return starts(bytes, "<") && bytes.substr(0, 4096).find("<svg") != std::string_view::npos;
}

// The gdk-pixbuf module for the bytes: only the formats whose decoders report the size before they allocate
// (an image in another format, or one that a module of some other format would sniff, is not decoded at all).
const char *image_format(std::string_view bytes)
{
  if (starts(bytes, "\x89PNG\r\n\x1a\n"))
    return "png";
  if (starts(bytes, "\xFF\xD8\xFF"))
    return "jpeg";
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a"))
    return "gif";
  if (bytes.size() >= 12 && starts(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return "webp";
  if (starts(bytes, "BM"))
    return "bmp";
  if (starts(bytes, std::string_view("\0\0\1\0", 4)))
    return "ico";
  if (looks_like_svg(bytes))
    return "svg";
  return nullptr;
}

unsigned le16(std::string_view b, size_t at) { return uint8_t(b[at]) | unsigned(uint8_t(b[at + 1])) << 8; }

// The GIF decoder sizes each frame by the frame's own descriptor, not by the screen that its header reports, and
// its time grows with the frames' pixels and faster than the count of frames, so the frames are checked here.
// Empty when they are within the budgets, else why not.
std::string gif_frames_refusal(std::string_view b)
{
  size_t at = 13;
  if (b.size() < at)
    return {};
  const unsigned screenFlags = uint8_t(b[10]);
  if (screenFlags & 0x80)
    at += 3u << ((screenFlags & 7) + 1);
  auto skip_blocks = [&] {
    while (at < b.size() && b[at] != 0)
      at += 1 + uint8_t(b[at]);
    at++;
  };
  int64_t frames = 0, pixels = 0;
  while (at < b.size())
  {
    const uint8_t kind = uint8_t(b[at]);
    if (kind == 0x21)
    {
      at += 2;
      skip_blocks();
    }
    else if (kind == 0x2C)
    {
      if (at + 10 > b.size())
        break;
      const int64_t w = le16(b, at + 5), h = le16(b, at + 7);
      if (w && h && !within_budget(w, h))
        return past_budget(w, h);
      pixels += w * h;
      if (++frames > IMAGE_MAX_FRAMES)
        return "a GIF of more than " + std::to_string(IMAGE_MAX_FRAMES) + " frames";
      if (pixels > IMAGE_MAX_DECODED_PIXELS)
        return "a GIF of more than " + std::to_string(IMAGE_MAX_DECODED_PIXELS) + " pixels in all its frames";
      const unsigned flags = uint8_t(b[at + 9]);
      at += 10;
      if (flags & 0x80)
        at += 3u << ((flags & 7) + 1);
      at++;  // the LZW code size
      skip_blocks();
    }
    else if (kind == 0x3B)
      break;  // the trailer
    else
      at++;  // a byte the decoder passes over, looking for the next block
  }
  return {};
}

unsigned be16(std::string_view b, size_t at) { return unsigned(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }

// The JPEG decoder draws the whole image again after every scan of a progressive JPEG, and a scan can be a few
// bytes, so the scans times the pixels are checked here. Empty when they are within the budget, else why not.
std::string jpeg_scans_refusal(std::string_view b)
{
  int64_t pixels = 0, scans = 0;
  bool progressive = false;
  size_t at = 2;
  while (at + 4 <= b.size())
  {
    const unsigned marker = uint8_t(b[at + 1]);
    if (uint8_t(b[at]) != 0xff || marker == 0xff || marker == 0)
    {
      at++;  // a fill byte, or bytes the decoder skips to the next marker
      continue;
    }
    if (marker == 0xd9)
      break;
    if (marker == 0x01 || marker == 0xd8 || (marker & 0xf8) == 0xd0)
    {
      at += 2;  // the markers without a length
      continue;
    }
    const size_t length = be16(b, at + 2);
    // Frame headers: every SOFn but DHT (c4), JPG (c8) and DAC (cc).
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc && at + 9 <= b.size())
    {
      pixels = int64_t(be16(b, at + 5)) * be16(b, at + 7);
      progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
    }
    at += 2 + length;
    if (marker != 0xda)
      continue;
    if (progressive && ++scans * pixels > IMAGE_MAX_DECODED_PIXELS)
      return "a progressive JPEG of more than " + std::to_string(IMAGE_MAX_DECODED_PIXELS) + " pixels in all its scans";
    // The scan's coded data runs to the next marker that is neither a stuffed byte nor a restart.
    while (at + 1 < b.size() && !(uint8_t(b[at]) == 0xff && b[at + 1] != 0 && (uint8_t(b[at + 1]) & 0xf8) != 0xd0))
      at++;
  }
  return {};
}

// SVG draws the raster images it embeds (data: URLs, which entities and character references can spell) with
// no limit of their own, so an SVG that may hold one is not taken.
bool svg_may_embed(std::string_view text)
{
  return contains_nocase(text, "data:") || contains_nocase(text, "<!entity") ||
         text.find("&#") != std::string_view::npos;
}

constexpr size_t IMAGE_WRITE_PIECE = 16384;

struct Decode
{
  int64_t width = 0, height = 0;
  size_t room = SIZE_MAX;
  bool pastBudget = false, pastRoom = false;
};

// What a decoded image of that size holds (four bytes a pixel, as Cairo keeps it).
size_t image_bytes(int64_t w, int64_t h) { return size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(w))) * size_t(h); }

void on_size_prepared(GdkPixbufLoader *loader, int width, int height, Decode *d)
{
  d->width = width;
  d->height = height;
  if (within_budget(width, height) && image_bytes(width, height) <= d->room)
    return;
  if (within_budget(width, height))
    d->pastRoom = true;
  else
    d->pastBudget = true;
  // A zero size tells the module to stop before it allocates the image.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}
} // namespace

Image::~Image()
{
  if (surface)
    cairo_surface_destroy(surface);
}

std::unique_ptr<Image> image_decode(const uint8_t *data, size_t size, const char *url, size_t room, bool *pastRoom)
{
  if (!data || !size)
  {
    image_refused(url, "no data");
    return nullptr;
  }
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const char *format = image_format(bytes);
  if (!format)
  {
    image_refused(url, "no PNG, JPEG, GIF, WebP, BMP, ICO or SVG image");
    return nullptr;
  }
  std::string why;
  if (strcmp(format, "gif") == 0)
    why = gif_frames_refusal(bytes);
  else if (strcmp(format, "jpeg") == 0)
    why = jpeg_scans_refusal(bytes);
  else if (strcmp(format, "svg") == 0 && svg_may_embed(bytes))
    why = "an SVG image that may embed other images";
  if (!why.empty())
  {
    image_refused(url, why.c_str());
    return nullptr;
  }

  GError *err = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(format, &err);
  if (!loader)
  {
    image_refused(url, err ? err->message : "no decoder");
    if (err)
      g_error_free(err);
    return nullptr;
  }
  Decode d;
  d.room = room;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &d);
  // In pieces: a decoder told to stop at the header may still go through the rest of what one write hands it
  // (the PNG decoder inflates every row, to drop it), so nothing is handed over after a refusal.
  bool ok = true;
  for (size_t at = 0; ok && !d.pastBudget && !d.pastRoom && at < size; at += IMAGE_WRITE_PIECE)
    ok = gdk_pixbuf_loader_write(loader, data + at, std::min(IMAGE_WRITE_PIECE, size - at), &err);
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::unique_ptr<Image> img;
  const int w = pixbuf ? gdk_pixbuf_get_width(pixbuf) : 0, h = pixbuf ? gdk_pixbuf_get_height(pixbuf) : 0;
  if (d.pastBudget)
    image_past_budget(url, d.width, d.height);
  else if (!d.pastRoom && !pixbuf)
    image_refused(url, err ? err->message : "the image does not decode");
  else if (!d.pastRoom && !within_budget(w, h))
    image_past_budget(url, w, h);
  else if (d.pastRoom || image_bytes(w, h) > room)
  {
    if (pastRoom)
      *pastRoom = true;
    else
      image_refused(url, "its pixels are past the room left for images");
  }
  else
  {
    img = std::make_unique<Image>();
    img->surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr);
    img->width = w;
    img->height = h;
    img->bytes = image_bytes(w, h);
    if (cairo_surface_status(img->surface) != CAIRO_STATUS_SUCCESS)
    {
      image_refused(url, cairo_status_to_string(cairo_surface_status(img->surface)));
      img.reset();
    }
  }
  if (err)
    g_error_free(err);
  g_object_unref(loader);
  return img;
}
} // namespace htmlengine
