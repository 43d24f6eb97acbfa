/*
 * Answers litehtml's layout and paint calls with Pango and Cairo, and passes what depends on the
 * page to a host that may be null. A font is shaped once per distinct description and handed out
 * as a raw pointer, which measuring and drawing then take until the matching delete_font. Relative
 * URLs go through baseFor and url_resolve before the host sees them, so an image is requested,
 * measured and painted under the same string. Draw calls paint on the context passed as hdc while
 * clips go to the one given to setTarget, so a clip shapes them only when both are the same
 * context.
 */
#include "heContainer.h"
#include "heText.h"
#include <gdk/gdk.h>
#include <glib.h>
#include <math.h>
#include <string.h>

namespace htmlengine
{
// One cached Pango font with the metrics in whole pixels that drawing needs. underlinePos counts
// down from the baseline and strikePos counts up from it, so drawTextAt adds the one and subtracts
// the other.
struct Container::Font
{
  PangoFontDescription *desc = nullptr;
  PangoLayout *layout = nullptr;  // measures and draws; its text is set for each use
  int ascent = 0, descent = 0, xHeight = 0;
  unsigned decoration = 0;
  int underlinePos = 0, underlineThickness = 1, strikePos = 0, strikeThickness = 1;
  std::unordered_map<std::string, int> widths;  // word widths, measured once
  // The entry's own key in the fonts map, kept here so that delete_font can find the entry from
  // the bare handle.
  std::string key;
  int uses = 0;  // documents holding it

  ~Font()
  {
    if (layout)
      g_object_unref(layout);
    if (desc)
      pango_font_description_free(desc);
  }
};

// With limit 4, "abcdefghij" goes out as "abcd", "efgh" and "ij". A word that fits, or a limit of
// 0, is passed on whole and uncopied. When the word is cut, the pointer given to the callback is
// valid only during that call, because the same buffer is refilled for the next piece.
bool text_split_word(const char *word, size_t limit, const std::function<void(const char *)> &piece)
{
  const size_t size = strlen(word);
  if (size <= limit || limit == 0)
  {
    piece(word);
    return false;
  }
  std::string part;
  for (size_t at = 0; at < size;)
  {
    size_t end = size;
    if (at + limit < size)
    {
      // A run of continuation bytes with no start in it is cut where the limit falls.
      const size_t take = utf8_prefix(std::string_view(word + at, size - at), limit);
      // Falling back to the limit when the prefix is empty makes each round advance; with end
      // equal to at the loop would never finish.
      end = at + (take ? take : limit);
    }
    part.assign(word + at, end - at);
    piece(part.c_str());
    at = end;
  }
  return true;
}

// Replaces what follows the last slash of the base: "a.png" against "pages/index.html" gives
// "pages/a.png". A leading slash, or a colon anywhere in the source, makes it count as complete
// already. The parts are only joined as text, so "../a.png" gives "pages/../a.png".
std::string url_resolve(const std::string &src, const std::string &base)
{
  if (base.empty() || src.empty() || src[0] == '/' || src.find(':') != std::string::npos)
    return src;
  const size_t slash = base.rfind('/');
  return slash == std::string::npos ? src : base.substr(0, slash + 1) + src;
}

namespace
{
void set_color(cairo_t *cr, const litehtml::web_color &c)
{
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// A rectangle with elliptic corners (radii already fitted to the box).
void rounded_rect(cairo_t *cr, double x, double y, double w, double h, litehtml::border_radiuses r)
{
  if (w <= 0 || h <= 0)
    return;
  // A corner with a zero radius on either axis stays square.
  auto corner = [&](double cx, double cy, double rx, double ry, double a0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr);
  };
  // Zeroing both axes together matters because a scale of 0 would put the Cairo context into an
  // error state, after which it draws nothing more. It also lets the tests below look at one axis
  // only.
  auto square = [](int &a, int &b) {
    if (a <= 0 || b <= 0)
      a = b = 0;
  };
  square(r.top_left_x, r.top_left_y);
  square(r.top_right_x, r.top_right_y);
  square(r.bottom_right_x, r.bottom_right_y);
  square(r.bottom_left_x, r.bottom_left_y);
  // Starts a fresh subpath so that no line joins this shape to one already in the path, as with
  // the two rectangles of a border ring.
  cairo_new_sub_path(cr);
  const double tlx = r.top_left_x, tly = r.top_left_y, trx = r.top_right_x, try_ = r.top_right_y;
  const double brx = r.bottom_right_x, bry = r.bottom_right_y, blx = r.bottom_left_x, bly = r.bottom_left_y;
  if (tlx <= 0 && tly <= 0 && trx <= 0 && try_ <= 0 && brx <= 0 && bry <= 0 && blx <= 0 && bly <= 0)
  {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Runs clockwise from the end of the top left corner. Each cairo_line_to ends where the next arc
  // begins, or at the box corner itself when that corner is square.
  cairo_move_to(cr, x + tlx, y);
  cairo_line_to(cr, x + w - trx, y);
  if (trx > 0 && try_ > 0)
    corner(x + w - trx, y + try_, trx, try_, -M_PI / 2);
  cairo_line_to(cr, x + w, y + h - bry);
  if (brx > 0)
    corner(x + w - brx, y + h - bry, brx, bry, 0);
  cairo_line_to(cr, x + blx, y + h);
  if (blx > 0)
    corner(x + blx, y + h - bly, blx, bly, M_PI / 2);
  cairo_line_to(cr, x, y + tly);
  if (tlx > 0)
    corner(x + tlx, y + tly, tlx, tly, M_PI);
  cairo_close_path(cr);
}

// Radii shrunk so that opposite corners do not overlap.
litehtml::border_radiuses fit_radii(litehtml::border_radiuses r, int w, int h)
{
  auto scale = [](int a, int b, int room) { return a + b > room && a + b > 0 ? double(room) / (a + b) : 1.0; };
  const double f = std::min({scale(r.top_left_x, r.top_right_x, w), scale(r.bottom_left_x, r.bottom_right_x, w),
                             scale(r.top_left_y, r.bottom_left_y, h), scale(r.top_right_y, r.bottom_right_y, h)});
  if (f < 1.0)
  {
    for (int *v : {&r.top_left_x, &r.top_left_y, &r.top_right_x, &r.top_right_y, &r.bottom_right_x,
                   &r.bottom_right_y, &r.bottom_left_x, &r.bottom_left_y})
      *v = int(*v * f);
  }
  return r;
}

// A border takes part in painting only when it has width, a style that draws and a colour that is
// not fully transparent.
bool visible(const litehtml::border &b)
{
  return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden &&
         b.color.alpha > 0;
}

bool same(const litehtml::border &a, const litehtml::border &b)
{
  return a.width == b.width && a.style == b.style && a.color.red == b.color.red && a.color.green == b.color.green &&
         a.color.blue == b.color.blue && a.color.alpha == b.color.alpha;
}
} // namespace

// The font map is Pango's shared default and is not owned here, while the context is, and it is
// released in the destructor.
Container::Container()
{
  pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
  pango_cairo_context_set_resolution(pango, 96);
}

Container::~Container()
{
  // The layouts in the fonts were created from this context and hold references to it, so they go
  // before the last one is dropped. Handles still held by a document are invalid from here on.
  fonts.clear();
  g_object_unref(pango);
}

// Returns a handle to a shared Font, making it on the first request. Each call adds one use, also
// when the font was found, so each needs its own delete_font.
litehtml::uint_ptr Container::create_font(const litehtml::tchar_t *faceName, int size, int weight,
                                          litehtml::font_style italic, unsigned int decoration,
                                          litehtml::font_metrics *fm)
{
  // A missing or empty face name falls back to the default here, before the key is built, so both
  // spellings share one entry. The same holds for a size of 0 or less.
  std::string face = faceName && *faceName ? faceName : get_default_font_name();
  // CSS quotes family names; Pango takes a plain comma-separated list.
  std::string families;
  for (char c : face)
    if (c != '"' && c != '\'')
      families += c;
  if (size <= 0)
    size = get_default_font_size();
  // Everything that changes the Font's contents must be part of the key. Decoration is included
  // because drawTextAt reads it from the Font, so plain and underlined text of one face need
  // separate entries.
  const std::string key = families + '|' + std::to_string(size) + '|' + std::to_string(weight) + '|' +
                          std::to_string(int(italic)) + '|' + std::to_string(decoration);
  auto it = fonts.find(key);
  if (it == fonts.end())
  {
    auto f = std::make_unique<Font>();
    f->desc = pango_font_description_from_string(families.c_str());
    // The string parser can take trailing words of a family name for a style, or a number for a
    // size. Setting the family again restores the whole list, and size, weight and style are set
    // explicitly after it.
    pango_font_description_set_family(f->desc, families.c_str());
    // An absolute size is in device units and not points, so the context's resolution does not
    // scale it: 16 pixels are passed as 16 * 1024 Pango units.
    pango_font_description_set_absolute_size(f->desc, size * PANGO_SCALE);
    pango_font_description_set_weight(f->desc, PangoWeight(std::clamp(weight, 100, 900)));
    pango_font_description_set_style(f->desc, italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    f->decoration = decoration;
    f->layout = pango_layout_new(pango);
    pango_layout_set_font_description(f->layout, f->desc);
    PangoFontMetrics *m = pango_context_get_metrics(pango, f->desc, nullptr);
    // Rounded up so that the line box made from ascent plus descent is not shorter than the
    // glyphs' metrics.
    f->ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
    f->descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
    // Pango gives the underline position as a height above the baseline, negative when below it.
    // The sign is turned because y grows downwards in Cairo: -2048 units become 2 pixels below the
    // baseline.
    f->underlinePos = -pango_font_metrics_get_underline_position(m) / PANGO_SCALE;
    // A thin line in a small font would divide down to 0 pixels and vanish, hence the minimum of
    // 1; the strike line is treated the same way.
    f->underlineThickness = std::max(1, pango_font_metrics_get_underline_thickness(m) / PANGO_SCALE);
    f->strikePos = pango_font_metrics_get_strikethrough_position(m) / PANGO_SCALE;
    f->strikeThickness = std::max(1, pango_font_metrics_get_strikethrough_thickness(m) / PANGO_SCALE);
    pango_font_metrics_unref(m);
    pango_layout_set_text(f->layout, "x", 1);
    PangoRectangle ink;
    pango_layout_get_pixel_extents(f->layout, &ink, nullptr);
    // The x-height is measured from the inked height of a real "x"; a font that draws nothing for
    // it gets half the ascent.
    f->xHeight = ink.height > 0 ? ink.height : f->ascent / 2;
    f->key = key;
    it = fonts.emplace(key, std::move(f)).first;
  }
  Font &f = *it->second;
  f.uses++;
  if (fm)
  {
    fm->ascent = f.ascent;
    fm->descent = f.descent;
    fm->height = f.ascent + f.descent;
    fm->x_height = f.xHeight;
    // Spaces have to be drawn for decorated text, or an underline would break between words.
    // Italic text asks for it too.
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != litehtml::font_decoration_none;
  }
  // The map owns the Font through a unique_ptr, so this address stays valid when the map grows and
  // rehashes.
  return reinterpret_cast<litehtml::uint_ptr>(&f);
}

// Gives back one use and destroys the Font with the last one, after which the handle must not be
// used again. A null handle is ignored, but any other value is dereferenced to read its key.
void Container::delete_font(litehtml::uint_ptr hFont)
{
  if (!hFont)
    return;
  auto it = fonts.find(font(hFont).key);
  if (it != fonts.end() && --it->second->uses <= 0)
    fonts.erase(it);
}

int Container::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont)
{
  if (!hFont || !text || !*text)
    return 0;
  // The width is the logical one, the advance that positions the next word, and not the extent of
  // the ink.
  Font &f = font(hFont);
  auto it = f.widths.find(text);
  if (it != f.widths.end())
    return it->second;
  pango_layout_set_text(f.layout, text, -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(f.layout, nullptr, &logical);
  // Bounds the memory of a long-lived font. The whole table is dropped instead of single entries,
  // which costs only new measurements, since a width can always be worked out again.
  if (f.widths.size() > 20000)
    f.widths.clear();
  f.widths.emplace(text, logical.width);
  return logical.width;
}

// Draws one line with its baseline at the given y, which lets callers align text of different
// fonts. The Font's layout is shared with text_width, so its text is set again here and no caller
// may rely on what it held before.
void Container::drawTextAt(cairo_t *cr, const char *text, litehtml::uint_ptr hFont, litehtml::web_color color, int x,
                           int baseline)
{
  if (!cr || !hFont || !text || !*text)
    return;
  Font &f = font(hFont);
  pango_layout_set_text(f.layout, text, -1);
  const int layoutBaseline = pango_layout_get_baseline(f.layout) / PANGO_SCALE;
  set_color(cr, color);
  // Pango draws from the top left of the layout, so the layout's own baseline is taken off: for a
  // baseline of 50 and a layout baseline of 12, drawing starts at y = 38.
  cairo_move_to(cr, x, baseline - layoutBaseline);
  pango_cairo_show_layout(cr, f.layout);
  // Stays 0 without decoration, which spares measuring the layout on each plain draw.
  int w = 0;
  if (f.decoration & (litehtml::font_decoration_underline | litehtml::font_decoration_linethrough |
                      litehtml::font_decoration_overline))
  {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(f.layout, nullptr, &logical);
    w = logical.width;
  }
  auto line = [&](int y, int thickness) {
    cairo_rectangle(cr, x, y, w, thickness);
    cairo_fill(cr);
  };
  if (f.decoration & litehtml::font_decoration_underline)
    line(baseline + f.underlinePos, f.underlineThickness);
  if (f.decoration & litehtml::font_decoration_linethrough)
    line(baseline - f.strikePos, f.strikeThickness);
  if (f.decoration & litehtml::font_decoration_overline)
    line(baseline - f.ascent, f.underlineThickness);
}

int Container::fontAscent(litehtml::uint_ptr hFont) const { return hFont ? font(hFont).ascent : 0; }

// The position gives the top of the text box, so the ascent is added to reach the baseline that
// drawTextAt expects.
void Container::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                          litehtml::web_color color, const litehtml::position &pos)
{
  if (!hFont)
    return;
  drawTextAt(reinterpret_cast<cairo_t *>(hdc), text, hFont, color, pos.x, pos.y + font(hFont).ascent);
}

// At 96 pixels to the inch, 12pt gives 16. The division drops the fraction, so 10pt gives 13.
int Container::pt_to_px(int pt) const { return pt * 96 / 72; }

int Container::get_default_font_size() const { return 16; }

const litehtml::tchar_t *Container::get_default_font_name() const { return "DejaVu Sans"; }

void Container::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker)
{
  cairo_t *cr = reinterpret_cast<cairo_t *>(hdc);
  if (!marker.image.empty() && host)
  {
    // The picture is drawn at its own size from the marker's corner. Until the host has it, the
    // code falls through to the drawn marker, so the item is not left bare.
    if (const Image *img = host->findImage(url_resolve(marker.image, baseFor(marker.baseurl))))
    {
      cairo_save(cr);
      cairo_set_source_surface(cr, img->surface, marker.pos.x, marker.pos.y);
      cairo_paint(cr);
      cairo_restore(cr);
      return;
    }
  }
  const litehtml::position &p = marker.pos;
  set_color(cr, marker.color);
  switch (marker.marker_type)
  {
    case litehtml::list_style_type_none: break;
    case litehtml::list_style_type_square:
      cairo_rectangle(cr, p.x, p.y, p.width, p.height);
      cairo_fill(cr);
      break;
    case litehtml::list_style_type_circle:
      cairo_set_line_width(cr, 1);
      // The half pixel keeps a stroke of width 1 inside the box: a marker 8 wide gets a radius of
      // 3.5. The minimum of 1 keeps a tiny marker from having a zero or negative radius.
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, std::max(1.0, p.width / 2.0 - 0.5), 0, 2 * M_PI);
      cairo_stroke(cr);
      break;
    default:
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
      cairo_fill(cr);
  }
}

// Only asks the host for the picture. It is looked up again under the same resolved URL when it is
// measured and when it is drawn.
void Container::load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, bool)
{
  if (host && src && *src)
    host->requestImage(url_resolve(src, baseFor(baseurl)));
}

void Container::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz)
{
  // The size stays 0 by 0 while the host has no such image, so layout sees an empty picture until
  // it is laid out again.
  sz.width = sz.height = 0;
  if (!host || !src || !*src)
    return;
  if (const Image *img = host->findImage(url_resolve(src, baseFor(baseurl))))
  {
    sz.width = img->width;
    sz.height = img->height;
  }
}

// Paints the image at its CSS size, or at its own where none is given, tiled as the repeat mode
// says. It relies on draw_background having set the clip, since the no-repeat rectangle may reach
// past the clip box.
void Container::drawImage(cairo_t *cr, const Image &img, const litehtml::background_paint &bg)
{
  const int w = bg.image_size.width > 0 ? bg.image_size.width : img.width;
  const int h = bg.image_size.height > 0 ? bg.image_size.height : img.height;
  if (w <= 0 || h <= 0)
    return;
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(img.surface);
  cairo_matrix_t m;
  // A pattern matrix leads from page to image coordinates, the reverse of a drawing matrix. An
  // image 200 wide shown 50 wide has a scale of 4, so the point 10 pixels right of position_x
  // reads image column 40. Cairo applies the translation added last before the scale, so the
  // position is in page pixels.
  cairo_matrix_init_scale(&m, double(img.width) / w, double(img.height) / h);
  cairo_matrix_translate(&m, -bg.position_x, -bg.position_y);
  cairo_pattern_set_matrix(pattern, &m);
  const litehtml::position &c = bg.clip_box;
  double x = c.x, y = c.y, cw = c.width, ch = c.height;
  switch (bg.repeat)
  {
    case litehtml::background_repeat_no_repeat:
      x = bg.position_x, y = bg.position_y, cw = w, ch = h;
      break;
    case litehtml::background_repeat_repeat_x:
      // Repeating on one axis is done by limiting the rectangle to a single tile on the other,
      // because Cairo's repeat mode always tiles both ways.
      y = bg.position_y, ch = h;
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      break;
    case litehtml::background_repeat_repeat_y:
      x = bg.position_x, cw = w;
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      break;
    default: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  }
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, x, y, cw, ch);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

void Container::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg)
{
  cairo_t *cr = reinterpret_cast<cairo_t *>(hdc);
  const Image *img =
    !bg.image.empty() && host ? host->findImage(url_resolve(bg.image, baseFor(bg.baseurl.c_str()))) : nullptr;
  if (bg.color.alpha == 0 && !img)
    return;
  // The save and restore enclose both clips, which would otherwise stay on the context for
  // whatever is painted next.
  cairo_save(cr);
  const litehtml::position &b = bg.border_box;
  rounded_rect(cr, b.x, b.y, b.width, b.height, fit_radii(bg.border_radius, b.width, b.height));
  cairo_clip(cr);
  // A second clip intersects the first, so painting stays inside both the rounded border box and
  // the clip box. The colour goes down before the image, which then shows it through its
  // transparent parts.
  cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
  cairo_clip(cr);
  if (bg.color.alpha)
  {
    set_color(cr, bg.color);
    cairo_paint(cr);
  }
  if (img)
    drawImage(cr, *img, bg);
  cairo_restore(cr);
}

// Four equal sides are filled as one ring that follows the radii; otherwise each side is drawn by
// itself with square corners. Styles other than dotted and dashed come out solid.
void Container::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders,
                             const litehtml::position &draw_pos, bool)
{
  cairo_t *cr = reinterpret_cast<cairo_t *>(hdc);
  const litehtml::border &l = borders.left, &t = borders.top, &r = borders.right, &b = borders.bottom;
  if (!visible(l) && !visible(t) && !visible(r) && !visible(b))
    return;
  const double x = draw_pos.x, y = draw_pos.y, w = draw_pos.width, h = draw_pos.height;
  const litehtml::border_radiuses radii = fit_radii(borders.radius, draw_pos.width, draw_pos.height);
  cairo_save(cr);
  // At least one side is visible at this point, so four equal sides are all visible and no further
  // test is needed.
  if (same(l, t) && same(l, r) && same(l, b) && l.style != litehtml::border_style_dotted &&
      l.style != litehtml::border_style_dashed)
  {
    // One ring between the outer and the inner rounded rectangle.
    litehtml::margins widths;
    widths.left = l.width, widths.top = t.width, widths.right = r.width, widths.bottom = b.width;
    litehtml::border_radiuses inner = radii;
    // The inner curve is tighter by the border widths: a radius of 10 with a border of 4 leaves 6.
    // Where the border is as wide as the radius or wider, rounded_rect makes the inner corner
    // square.
    inner -= widths;
    set_color(cr, l.color);
    // With the even-odd rule the area inside both rectangles counts twice and stays empty. If the
    // borders use up the whole box, the inner rectangle adds nothing and the box is filled solid.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rounded_rect(cr, x, y, w, h, radii);
    rounded_rect(cr, x + l.width, y + t.width, w - l.width - r.width, h - t.width - b.width, inner);
    cairo_fill(cr);
    cairo_restore(cr);
    return;
  }
  // Sides of their own: each a trapezoid up to the inner corners, dashed and dotted ones as lines.
  struct Side
  {
    const litehtml::border &border;
    double pts[8];
    double line[4];
  };
  // The inner box edges. With a box of 100 by 50 at the origin and borders of 10, the top side is
  // (0,0), (100,0), (90,10), (10,10); neighbours share the slanted edge, so two colours meet along
  // the corner's diagonal.
  const double il = x + l.width, it = y + t.width, ir = x + w - r.width, ib = y + h - b.width;
  const Side sides[] = {
    {t, {x, y, x + w, y, ir, it, il, it}, {x, y + t.width / 2.0, x + w, y + t.width / 2.0}},
    {r, {x + w, y, x + w, y + h, ir, ib, ir, it}, {x + w - r.width / 2.0, y, x + w - r.width / 2.0, y + h}},
    {b, {x + w, y + h, x, y + h, il, ib, ir, ib}, {x, y + h - b.width / 2.0, x + w, y + h - b.width / 2.0}},
    {l, {x, y + h, x, y, il, it, il, ib}, {x + l.width / 2.0, y, x + l.width / 2.0, y + h}},
  };
  for (const Side &s : sides)
  {
    if (!visible(s.border))
      continue;
    set_color(cr, s.border.color);
    if (s.border.style == litehtml::border_style_dotted || s.border.style == litehtml::border_style_dashed)
    {
      // A single dash value serves for both the stroke and the gap: a dotted border 2 wide
      // alternates 2 on and 2 off, a dashed one 6 and 6.
      const double dash = s.border.style == litehtml::border_style_dotted ? s.border.width : s.border.width * 3.0;
      cairo_set_dash(cr, &dash, 1, 0);
      cairo_set_line_width(cr, s.border.width);
      cairo_move_to(cr, s.line[0], s.line[1]);
      cairo_line_to(cr, s.line[2], s.line[3]);
      cairo_stroke(cr);
      // Back to a solid line, so that the pattern does not carry over to later strokes within this
      // save.
      cairo_set_dash(cr, nullptr, 0, 0);
      continue;
    }
    cairo_move_to(cr, s.pts[0], s.pts[1]);
    for (int k = 2; k < 8; k += 2)
      cairo_line_to(cr, s.pts[k], s.pts[k + 1]);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void Container::set_caption(const litehtml::tchar_t *) {}

// Kept as the fallback that baseFor uses when a call brings no base of its own.
void Container::set_base_url(const litehtml::tchar_t *base_url) { baseUrl = base_url ? base_url : ""; }

void Container::link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) {}

void Container::on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) {}

void Container::set_cursor(const litehtml::tchar_t *cursor)
{
  if (host)
    host->setCursor(cursor);
}

// Goes through GLib because a change of case can alter a character's length in UTF-8. Capitalize
// changes the first character only and leaves the rest as written.
void Container::transform_text(litehtml::tstring &text, litehtml::text_transform tt)
{
  gchar *changed = nullptr;
  if (tt == litehtml::text_transform_uppercase)
    changed = g_utf8_strup(text.c_str(), -1);
  else if (tt == litehtml::text_transform_lowercase)
    changed = g_utf8_strdown(text.c_str(), -1);
  else if (tt == litehtml::text_transform_capitalize && !text.empty())
  {
    // This points into the text itself, so the text may be replaced only after g_strconcat has
    // copied the remainder.
    const gchar *next = g_utf8_next_char(text.c_str());
    gchar *first = g_utf8_strup(text.c_str(), next - text.c_str());
    changed = g_strconcat(first, next, nullptr);
    g_free(first);
  }
  if (changed)
  {
    text = changed;
    g_free(changed);
  }
}

void Container::import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl)
{
  // Cleared first, so that a missing host or an empty URL leaves an empty style sheet and not the
  // caller's old text.
  text.clear();
  if (host && !url.empty())
    host->importCss(url_resolve(url, baseFor(baseurl.c_str())), text);
}

// Pushes a clip that lasts until the matching del_clip. The two must be paired on the same target,
// as each set_clip saves the Cairo state once and each del_clip restores it once.
void Container::set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius, bool valid_x,
                         bool valid_y)
{
  if (!target)
    return;
  cairo_save(target);
  // An axis that is not to be clipped gets a span from -1e6 to 1e6, far beyond a page's usual
  // coordinates. Rounded corners apply only when both axes are bounded, since they belong to the
  // corners of the real box.
  const double big = 1e6;
  const double x = valid_x ? pos.x : -big, w = valid_x ? pos.width : 2 * big;
  const double y = valid_y ? pos.y : -big, h = valid_y ? pos.height : 2 * big;
  rounded_rect(target, x, y, w, h, valid_x && valid_y ? fit_radii(bdr_radius, pos.width, pos.height)
                                                       : litehtml::border_radiuses());
  cairo_clip(target);
}

void Container::del_clip()
{
  if (target)
    cairo_restore(target);
}

void Container::get_client_rect(litehtml::position &client) const
{
  int w = 0, h = 0;
  if (host)
    host->clientSize(w, h);
  client = litehtml::position(0, 0, w, h);
}

std::shared_ptr<litehtml::element> Container::create_element(const litehtml::tchar_t *tag_name,
                                                             const litehtml::string_map &attributes,
                                                             const std::shared_ptr<litehtml::document> &doc)
{
  return host ? host->createElement(tag_name, attributes, doc) : nullptr;
}

// Reports the client area as the viewport and a device of at least 1920 by 1080, growing with a
// larger client area. The resolution agrees with the 96 used by pt_to_px and the Pango context.
void Container::get_media_features(litehtml::media_features &media) const
{
  int w = 0, h = 0;
  if (host)
    host->clientSize(w, h);
  media.type = litehtml::media_type_screen;
  media.width = w;
  media.height = h;
  media.device_width = std::max(w, 1920);
  media.device_height = std::max(h, 1080);
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

// litehtml's own splitter finds the words and spaces, and only the words pass through
// text_split_word on their way out. The added bool counts each cut word once, however many pieces
// it made: 3000 ASCII bytes go out as 1024, 1024 and 952 but add 1.
void Container::split_text(const char *text, const std::function<void(const litehtml::tchar_t *)> &on_word,
                           const std::function<void(const litehtml::tchar_t *)> &on_space)
{
  document_container::split_text(
    text, [&](const litehtml::tchar_t *word) { wordsSplit += text_split_word(word, TEXT_MAX_WORD_BYTES, on_word); },
    on_space);
}

void Container::get_language(litehtml::tstring &language, litehtml::tstring &culture) const
{
  language = "en";
  culture.clear();
}
} // namespace htmlengine
