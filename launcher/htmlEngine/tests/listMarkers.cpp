// List markers over real litehtml documents with the engine's container and list items: the marker texts drawn,
// numbers past a marker style's range in decimal, and the numbers of long lists.
#include <heContainer.h>
#include <heLayoutBounds.h>
#include <heListMarkers.h>
#include <heMasterCss.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// The engine's container, recording the texts it is asked to draw and the markers it draws itself.
class Recorder final : public litehtml::document_container
{
public:
  // Only a reference is kept, so the container must outlive the recorder.
  explicit Recorder(htmlengine::Container &c) : c(c) {}
  litehtml::uint_ptr create_font(const litehtml::tchar_t *f, int s, int w, litehtml::font_style i, unsigned int d,
                                 litehtml::font_metrics *fm) override
  {
    // Fonts are made, measured and deleted by the same container, so the handles match and the
    // layout has the engine's own text widths.
    return c.create_font(f, s, w, i, d, fm);
  }
  void delete_font(litehtml::uint_ptr f) override { c.delete_font(f); }
  int text_width(const litehtml::tchar_t *t, litehtml::uint_ptr f) override { return c.text_width(t, f); }
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *t, litehtml::uint_ptr f, litehtml::web_color col,
                 const litehtml::position &p) override
  {
    // Numbers that are drawn as text arrive here just like the words of the page, so both land in
    // one list in drawing order.
    texts.emplace_back(t);
    c.draw_text(hdc, t, f, col, p);
  }
  int pt_to_px(int pt) const override { return c.pt_to_px(pt); }
  int get_default_font_size() const override { return c.get_default_font_size(); }
  const litehtml::tchar_t *get_default_font_name() const override { return c.get_default_font_name(); }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &m) override
  {
    // A fixed word stands for a marker that the container paints itself, such as a bullet, and
    // keeps its place among the texts.
    texts.emplace_back("(marker)");
    c.draw_list_marker(hdc, m);
  }
  void load_image(const litehtml::tchar_t *s, const litehtml::tchar_t *b, bool r) override { c.load_image(s, b, r); }
  void get_image_size(const litehtml::tchar_t *s, const litehtml::tchar_t *b, litehtml::size &sz) override
  {
    c.get_image_size(s, b, sz);
  }
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override
  {
    c.draw_background(hdc, bg);
  }
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &b, const litehtml::position &p, bool root) override
  {
    c.draw_borders(hdc, b, p, root);
  }
  void set_caption(const litehtml::tchar_t *t) override { c.set_caption(t); }
  void set_base_url(const litehtml::tchar_t *u) override { c.set_base_url(u); }
  void link(const std::shared_ptr<litehtml::document> &d, const litehtml::element::ptr &e) override { c.link(d, e); }
  void on_anchor_click(const litehtml::tchar_t *u, const litehtml::element::ptr &e) override { c.on_anchor_click(u, e); }
  void set_cursor(const litehtml::tchar_t *s) override { c.set_cursor(s); }
  void transform_text(litehtml::tstring &t, litehtml::text_transform tt) override { c.transform_text(t, tt); }
  void import_css(litehtml::tstring &t, const litehtml::tstring &u, litehtml::tstring &b) override { c.import_css(t, u, b); }
  void set_clip(const litehtml::position &p, const litehtml::border_radiuses &r, bool x, bool y) override
  {
    c.set_clip(p, r, x, y);
  }
  void del_clip() override { c.del_clip(); }
  void get_client_rect(litehtml::position &client) const override { c.get_client_rect(client); }
  // The engine's list items; litehtml's own for the rest.
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag, const litehtml::string_map &,
                                                    const std::shared_ptr<litehtml::document> &doc) override
  {
    // A null answer lets litehtml create its own element. A `p` styled as a list item therefore
    // does not become one of the engine's items.
    return std::string(tag) == "li" ? htmlengine::list_markers_make_item(doc) : nullptr;
  }
  void get_media_features(litehtml::media_features &m) const override { c.get_media_features(m); }
  void get_language(litehtml::tstring &l, litehtml::tstring &cu) const override { c.get_language(l, cu); }
  litehtml::tstring resolve_color(const litehtml::tstring &color) const override { return c.resolve_color(color); }
  void split_text(const char *t, const std::function<void(const litehtml::tchar_t *)> &word,
                  const std::function<void(const litehtml::tchar_t *)> &space) override
  {
    c.split_text(t, word, space);
  }

  std::vector<std::string> texts;

private:
  htmlengine::Container &c;
};

// Loads, lays out and draws one document at a time, and reports the markers drawn. The document
// stays in `doc` after markers() returns, so a test can change the tree, render it and call draw()
// again without loading it anew.
struct Lists
{
  // The page laid out as the engine lays it out and drawn whole; the texts drawn that are not the items' own
  // (which are all "x"), in order.
  std::vector<std::string> markers(const std::string &body, int height = 2000)
  {
    doc = litehtml::document::createFromUTF8(("<html><body>" + body + "</body></html>").c_str(), &recorder,
                                             &htmlengine::master_context());
    // A failed load comes back as a text that no case expects, so the comparison fails instead of
    // a null document being used.
    if (!doc)
      return {"(no document)"};
    // The bounds can change how boxes are displayed, so they are applied before the layout that
    // reads it.
    bounds.apply(doc->root(), htmlengine::LAYOUT_MAX_WORK);
    doc->render(400);
    return draw(height);
  }
  std::vector<std::string> draw(int height)
  {
    // Starting empty keeps the texts of an earlier drawing out of this one.
    recorder.texts.clear();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, height);
    cairo_t *cr = cairo_create(surface);
    // The container draws to this target, which is taken away again before the cairo context is
    // destroyed.
    container.setTarget(cr);
    // The clip limits what is drawn: in a list longer than `height`, the items below it add no
    // markers.
    const litehtml::position clip(0, 0, 400, height);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 60, 0, &clip);
    container.setTarget(nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::vector<std::string> out;
    // Only a text that is exactly "x" is dropped. The roman marker for 10 is "x." with its full
    // stop, so it would be kept.
    for (const std::string &t : recorder.texts)
      if (t != "x")
        out.push_back(t);
    return out;
  }
  // The order of these members matters. The recorder binds to the container, so the container
  // comes first; the document is declared last and so released first, while the recorder it calls
  // to delete its fonts still exists.
  htmlengine::Container container;
  Recorder recorder{container};
  htmlengine::LayoutBounds bounds;
  litehtml::document::ptr doc;
};

std::string items(int n)
{
  std::string out;
  for (int i = 0; i < n; i++)
    out += "<li>x</li>";
  return out;
}

// list("start=4", 2) gives an `ol` with start=4 and two items. There is no white space between the
// tags, so a child's index is its position in the list.
std::string list(const std::string &attributes, int n) { return "<ol " + attributes + ">" + items(n) + "</ol>"; }

using Texts = std::vector<std::string>;
} // namespace

// The markers drawn for lists at the ends of their styles' ranges.
TEST(ListMarkers, NumbersPastTheirStylesRangeAreDrawnInDecimal)
{
  // Roman numerals are used from 1 to 3999, so a list from 3998 shows two of them and then
  // "4000.". Alphabetic markers start at 1 and have no upper end here: z is 26, zz is 702, and 703
  // becomes "aaa". Numbers stop at 2147483647 instead of overflowing, so a list that starts there
  // repeats it.
  const struct
  {
    const char *name;
    // In the case that mixes children, numbering starts at 5. The div takes no number, the hidden
    // li takes 6 without drawing it, and the last li is 7, "vii.".
    std::string body;
    // Compared as a whole, so a missing, extra or reordered marker fails the case too.
    Texts markers;
  } cases[] = {
    {"roman from 2147483647", list("start=2147483647 style='list-style-type: lower-roman'", 3),
     {"2147483647.", "2147483647.", "2147483647."}},
    {"upper roman across 3999", list("start=3998 style='list-style-type: upper-roman'", 3),
     {"MMMCMXCVIII.", "MMMCMXCIX.", "4000."}},
    {"roman across 0", list("start=-1 style='list-style-type: lower-roman'", 3), {"-1.", "0.", "i."}},
    {"alphabetic across 0", list("start=-1 style='list-style-type: upper-alpha'", 4), {"-1.", "0.", "A.", "B."}},
    {"latin far along", list("start=703 style='list-style-type: lower-latin'", 1), {"aaa."}},
    {"decimal from 2147483647", list("start=2147483647", 2), {"2147483647.", "2147483647."}},
    {"decimal from -2147483648", list("start=-2147483648", 2), {"-2147483648.", "-2147483647."}},
    {"the list-style shorthand", list("start=4000 style='list-style: upper-roman inside'", 1), {"4000."}},
    {"armenian within and past its range", list("start=9999 style='list-style-type: armenian'", 2),
     {"(marker)", "10000."}},
    {"a list item that is no li", "<ol style='list-style-type: lower-roman'><p style='display: list-item'>x</p></ol>",
     {"0."}},
    {"every li counts, shown or not", "<ol start=5 style='list-style-type: lower-roman'><li>x</li><div>x</div>"
     "<li style='display: none'>x</li><li>x</li></ol>", {"v.", "vii."}},
    {"bullets", "<ul><li>x</li><li>x</li></ul>", {"(marker)", "(marker)"}},
  };
  Lists lists;
  // Each call replaces the document of the case before, while the container and the bounds are
  // shared by all of them.
  for (const auto &c : cases)
    EXPECT_EQ(lists.markers(c.body), c.markers) << c.name;
}

// 20,000 items of roman numerals from 2147483000: each marker past 3999 is drawn as its decimal number, held at
// 2147483647; the same after the tree is styled again, and a list numbered again after a li is taken out.
TEST(ListMarkers, LongListsAreNumberedInOnePass)
{
  Lists lists;
  // All 20,000 items are numbered and laid out, but only those in the top 600 pixels are drawn.
  const Texts shown = lists.markers(list("start=2147483000 style='list-style-type: lower-roman'", 20000), 600);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "2147483000.");
  // From 2147483000 to 2147483647 a number has ten digits, which makes 11 characters with the full
  // stop. A roman numeral or a negative number among them would be unlikely to fit.
  for (const std::string &m : shown)
    EXPECT_EQ(m.size(), 11u) << m;
  const litehtml::element::ptr ol = lists.doc->root()->select_one("ol");
  ASSERT_TRUE(ol);
  ASSERT_EQ(ol->get_children_count(), 20000u);
  // The item at index i has the number 2147483000 + i, so index 646 gives 2147483646 and index 647
  // reaches the largest int. The items after it, up to the last, keep that value.
  EXPECT_STREQ(ol->get_child(646)->get_attr("list_index"), "2147483646");
  EXPECT_STREQ(ol->get_child(647)->get_attr("list_index"), "2147483647");
  EXPECT_STREQ(ol->get_child(19999)->get_attr("list_index"), "2147483647");

  // The same steps as a first load from here on: styles, then bounds, then layout. Parsing the
  // styles sets the displays again, so the bounds have to be applied once more.
  lists.doc->root()->refresh_styles();
  lists.doc->root()->parse_styles();
  lists.bounds.apply(lists.doc->root(), htmlengine::LAYOUT_MAX_WORK);
  lists.doc->render(400);
  // Drawn at the same height as before, so both lists cover the same items.
  EXPECT_EQ(lists.draw(600), shown);

  // A list of small numbers keeps its roman numerals; a li taken out of it numbers the rest again.
  EXPECT_EQ(lists.markers(list("style='list-style-type: lower-roman'", 3)), (Texts{"i.", "ii.", "iii."}));
  // Looked up again because markers() has loaded a new document; `ol` above belongs to the earlier
  // one.
  const litehtml::element::ptr small = lists.doc->root()->select_one("ol");
  ASSERT_TRUE(small);
  // The tree is changed directly, without new styles, so the numbering is run by hand on the next
  // line.
  small->removeChild(small->get_child(0));
  EXPECT_EQ(htmlengine::list_markers_number(lists.doc->root()), 0u);
  // The former third item is now at index 1 and counts as 2.
  EXPECT_STREQ(small->get_child(1)->get_attr("list_index"), "2");
  // The layout is made again before drawing, and the two items left show "i." and "ii." instead of
  // their old "ii." and "iii.".
  lists.doc->render(400);
  EXPECT_EQ(lists.draw(600), (Texts{"i.", "ii."}));
}
