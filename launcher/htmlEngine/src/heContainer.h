// The litehtml document container: fonts, text, backgrounds, images, borders, list markers and clips over Pango
// and Cairo. What depends on the page (elements, resources, the client area) is asked of an IContainerHost.
#pragma once
#include <cairo.h>
#include <litehtml.h>
#include <pango/pangocairo.h>
#include <stdint.h>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace htmlengine
{
// A decoded image, ready to draw.
struct Image
{
  cairo_surface_t *surface = nullptr;
  int width = 0, height = 0;
  size_t bytes = 0;  // what its pixels hold
  Image() = default;
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  ~Image();
};

// The most pixels an image may have (a 4096 x 4096 picture, 64 MB once drawn); launcher art stays well below it.
constexpr int64_t IMAGE_MAX_PIXELS = int64_t(4096) * 4096;
// The longest side of an image: X11 ends the program on a wider picture (its coordinates are 16-bit signed).
constexpr int IMAGE_MAX_SIDE = 32767;
// The pixels a decoder may go through for one image, all told: every frame of an animated GIF, the whole image
// again after every scan of a progressive JPEG. Ten scans of a picture at the budget stay within it.
constexpr int64_t IMAGE_MAX_DECODED_PIXELS = 16 * IMAGE_MAX_PIXELS;
// An animated GIF's frames: the GIF decoder's time grows faster than their count.
constexpr int64_t IMAGE_MAX_FRAMES = 1000;

// The bytes the decoded images of one page may hold together (four pictures at the pixel budget): past it further
// images show as missing.
constexpr size_t IMAGE_MAX_HELD_BYTES = size_t(256) << 20;

// Decodes PNG, JPEG, GIF, WebP, BMP, ICO or SVG bytes. Null, with one log line naming `url`, when they are no such
// image or one past the budgets above, which are read from the header before any pixel is decoded. An image
// whose pixels would hold more than `room` bytes is not decoded either: then `pastRoom` is set and nothing logged.
std::unique_ptr<Image> image_decode(const uint8_t *data, size_t size, const char *url = nullptr,
                                    size_t room = SIZE_MAX, bool *pastRoom = nullptr);

// Bytes of a word measured and drawn at once: a longer word is taken as pieces of at most this size, between which
// a line may break. Text shaping costs time and memory with the length of what is shaped, and a word is shaped
// again at every draw.
constexpr size_t TEXT_MAX_WORD_BYTES = 1024;

// Calls `piece` with `word` cut into pieces of at most `limit` bytes, each ending before the start of a UTF-8
// sequence; true when it was cut.
bool text_split_word(const char *word, size_t limit, const std::function<void(const char *)> &piece);

// `src` resolved against `base` (a page-relative path stays relative when there is no base).
std::string url_resolve(const std::string &src, const std::string &base);

class IContainerHost
{
public:
  // A page element for a tag, or null for litehtml's own.
  virtual litehtml::element::ptr createElement(const char *tag, const litehtml::string_map &attributes,
                                               const std::shared_ptr<litehtml::document> &doc) = 0;
  virtual void requestImage(const std::string &url) = 0;
  virtual const Image *findImage(const std::string &url) = 0;
  // The text of a style sheet (empty when it is not there yet).
  virtual void importCss(const std::string &url, std::string &text) = 0;
  virtual void clientSize(int &width, int &height) = 0;
  virtual void setCursor(const char *cursor) = 0;

protected:
  ~IContainerHost() = default;
};

class Container final : public litehtml::document_container
{
public:
  Container();
  ~Container();
  Container(const Container &) = delete;
  Container &operator=(const Container &) = delete;

  void setHost(IContainerHost *h) { host = h; }
  // The Cairo context that draw calls paint on; null outside drawing.
  void setTarget(cairo_t *cr) { target = cr; }
  cairo_t *currentTarget() const { return target; }
  // The page's base URL (from the load, or its base element).
  const std::string &pageBase() const { return baseUrl; }

  // Text drawing for the built-in controls, with the document's own fonts.
  void drawTextAt(cairo_t *cr, const char *text, litehtml::uint_ptr font, litehtml::web_color color, int x, int baseline);
  int fontAscent(litehtml::uint_ptr font) const;
  // Fonts made and not yet given back by every document that asked for them.
  size_t fontsHeld() const { return fonts.size(); }
  // Words cut into pieces since the last call.
  size_t takeWordsSplit() { return std::exchange(wordsSplit, 0); }

  litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics *fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                 litehtml::web_color color, const litehtml::position &pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t *get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) override;
  void load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders, const litehtml::position &draw_pos,
                    bool root) override;
  void set_caption(const litehtml::tchar_t *caption) override;
  void set_base_url(const litehtml::tchar_t *base_url) override;
  void link(const std::shared_ptr<litehtml::document> &doc, const litehtml::element::ptr &el) override;
  void on_anchor_click(const litehtml::tchar_t *url, const litehtml::element::ptr &el) override;
  void set_cursor(const litehtml::tchar_t *cursor) override;
  void transform_text(litehtml::tstring &text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl) override;
  void set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position &client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag_name,
                                                    const litehtml::string_map &attributes,
                                                    const std::shared_ptr<litehtml::document> &doc) override;
  void get_media_features(litehtml::media_features &media) const override;
  void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;
  void split_text(const char *text, const std::function<void(const litehtml::tchar_t *)> &on_word,
                  const std::function<void(const litehtml::tchar_t *)> &on_space) override;

  // The base a relative URL of the page is resolved against: litehtml's, else the page's own.
  std::string baseFor(const char *given) const { return given && *given ? given : baseUrl; }

private:
  struct Font;
  Font &font(litehtml::uint_ptr h) const { return *reinterpret_cast<Font *>(h); }
  void drawImage(cairo_t *cr, const Image &img, const litehtml::background_paint &bg);

  IContainerHost *host = nullptr;
  cairo_t *target = nullptr;
  PangoContext *pango = nullptr;
  // A font lives while a document holds it: a page that replaces another asks for the same few again before the
  // old page goes, so those are made once, and fonts no page uses any more do not pile up.
  std::unordered_map<std::string, std::unique_ptr<Font>> fonts;
  std::string baseUrl;
  size_t wordsSplit = 0;
};
} // namespace htmlengine
