// Writes the libFuzzer dictionary of the page fuzz target and its generated seeds. The words come from the
// engine where it has the names in a table or a text (its master style sheet, its state pseudo-classes, the
// pseudo-classes its selector takes, the launcher's behaviour factories, litehtml's value tables); the markup
// and sheet grammar around them is listed here. The seeds are the small forms of pages that freeze the window or
// take its memory when they grow past what the engine bounds: deep tables, long and deeply nested selectors,
// many attributes, an image whose header promises 65535x65535 pixels, a long run of paragraphs, one long word,
// table spans of any size, list numbers past their marker style's range.
#include <appWnd/pageBehaviors.h>
#include <heMasterCss.h>
#include <heSelector.h>
#include <heState.h>
#include <fuzzDictionary/fuzzDictionary.h>
#include <glib.h>
#include <zlib.h>
#include <ctype.h>
#include <set>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using Words = std::set<std::string>;

// The input's part separator (fuzz_page.cpp).
const char *const PART = "\n%%%%\n";

std::vector<std::string> split(std::string_view list, char by)
{
  std::vector<std::string> out;
  for (size_t start = 0; start <= list.size();)
  {
    size_t end = list.find(by, start);
    if (end == std::string_view::npos)
      end = list.size();
    if (end > start)
      out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string repeat(std::string_view piece, int count)
{
  std::string out;
  for (int i = 0; i < count; i++)
    out += piece;
  return out;
}

bool name_char(char c) { return isalnum((unsigned char)c) || c == '-' || c == '_'; }

void add_tag(Words &words, const std::string &tag)
{
  words.insert("<" + tag + ">");
  words.insert("<" + tag + " ");
  words.insert("</" + tag + ">");
  words.insert(tag);
}

void add_property(Words &words, const std::string &name)
{
  words.insert(name + ":");
  words.insert(name + ": ");
}

// The tags, attribute tests, pseudo-classes, properties and values of the master style sheet.
void master_sheet_words(Words &words)
{
  const std::string_view css = htmlengine::master_css_text();
  bool inBlock = false, inValue = false, inAttr = false;
  char before = ' ';
  for (size_t i = 0; i < css.size();)
  {
    const char c = css[i];
    if (!name_char(c))
    {
      if (c == '{')
        inBlock = true, inValue = false;
      else if (c == '}')
        inBlock = false;
      else if (inBlock && c == ':')
        inValue = true;
      else if (inBlock && c == ';')
        inValue = false;
      else if (!inBlock && c == '[')
        inAttr = true;
      else if (!inBlock && c == ']')
        inAttr = false;
      if (c != ' ' && c != '\n')
        before = c;
      i++;
      continue;
    }
    size_t end = i;
    while (end < css.size() && name_char(css[end]))
      end++;
    const std::string name(css.substr(i, end - i));
    i = end;
    if (isdigit((unsigned char)name[0]))
      continue;
    if (inBlock)
      inValue ? (void)words.insert(name) : add_property(words, name);
    else if (inAttr)
      words.insert(before == '[' ? " " + name + "=" : name);
    else if (before == ':')
      words.insert(":" + name);
    else
      add_tag(words, name);
    before = ' ';
  }
}

// The pseudo-classes the engine shows element states by: its own list, read through the setter it calls.
class StateNames final : public litehtml::element
{
public:
  explicit StateNames(Words &words) : element(nullptr), words(words) {}
  bool set_pseudo_class(const litehtml::tchar_t *name, bool) override
  {
    words.insert(std::string(":") + name);
    return true;
  }

private:
  Words &words;
};

// Pseudo-classes: litehtml's table (the functional ones with their bracket), and the CSS ones the engine's own
// selector accepts.
void pseudo_class_words(Words &words)
{
  auto states = std::make_shared<StateNames>(words);
  htmlengine::state_show(*states, 0, ~0u);
  for (const std::string &name : split(pseudo_class_strings, ';'))
    words.insert(":" + name + (name.find("nth") == 0 || name == "not" || name == "lang" ? "(" : ""));
  for (const char *css : {"root", "empty", "enabled", "target", "scope", "first-child", "last-child", "only-child"})
  {
    htmlengine::Selector selector;
    if (selector.parse(std::string(":") + css))
      words.insert(std::string(":") + css);
  }
}

// The values in litehtml's tables, with the property each table is for.
void litehtml_table_words(Words &words)
{
  struct Table
  {
    const char *property;
    const char *values;
  };
  const Table tables[] = {
    {"display", style_display_strings},
    {"font-size", font_size_strings},
    {"font-style", font_style_strings},
    {"font-variant", font_variant_strings},
    {"font-weight", font_weight_strings},
    {"list-style-type", list_style_type_strings},
    {"list-style-position", list_style_position_strings},
    {"vertical-align", vertical_align_strings},
    {"border-width", border_width_strings},
    {"border-style", border_style_strings},
    {"float", element_float_strings},
    {"clear", element_clear_strings},
    {"background-attachment", background_attachment_strings},
    {"background-repeat", background_repeat_strings},
    {"background-clip", background_box_strings},
    {"background-origin", background_box_strings},
    {"position", element_position_strings},
    {"text-align", text_align_strings},
    {"text-transform", text_transform_strings},
    {"white-space", white_space_strings},
    {"overflow", overflow_strings},
    {"background-size", background_size_strings},
    {"visibility", visibility_strings},
    {"border-collapse", border_collapse_strings},
    {"box-sizing", box_sizing_strings},
  };
  for (const Table &t : tables)
  {
    add_property(words, t.property);
    for (const std::string &v : split(t.values, ';'))
      words.insert(v);
  }
  for (const std::string &u : split(css_units_strings, ';'))
    if (u != "none")
      words.insert("1" + u);
  for (const std::string &f : split(media_feature_strings, ';'))
    if (f != "none")
      words.insert("(" + f + ":");
  for (const std::string &t : split(media_type_strings, ';'))
    if (t != "none")
      words.insert(t);
  for (const std::string &o : split(media_orientation_strings, ';'))
    words.insert(o);
}

// The launcher's behaviours, as the style sheet names them; false when none registered. They register as they
// are constructed, and naming one links them in.
bool behavior_words(Words &words)
{
  if (!sciter::behavior_factory::find(static_cast<sciter::behavior_factory &>(carousel).name))
    return false;
  for (sciter::behavior_factory *f = sciter::behavior_factory::head(); f; f = f->next)
  {
    words.insert(f->name);
    words.insert(std::string("behavior: ") + f->name);
  }
  return true;
}

// The grammar around the names: properties litehtml reads that have no value table, attributes the engine and
// the behaviours read, the markup pass's void and raw-text elements, at-rules, combinators, markup and sheet
// punctuation, the input's part separator, and the starts of the image formats the image loader knows.
const char *const GRAMMAR[] = {
  "width:", "height:", "min-width:", "max-width:", "min-height:", "max-height:", "margin:", "margin-left:",
  "padding:", "padding-top:", "border:", "border-top:", "border-left-width:", "border-radius:", "border-spacing:",
  "top:", "left:", "right:", "bottom:", "color:", "background:", "background-color:", "background-image:",
  "background-position:", "line-height:", "text-indent:", "text-decoration:", "z-index:", "content:", "cursor:",
  "font:", "font-family:", "list-style:", "list-style-image:", "border-color:", "--x:", "var(--x)", "inherit",
  "auto", "!important", "url(", "attr(", "counter(", "rgb(", "rgba(", "#fff", "100%", "50%", "1e9px", "-1px",
  " id=", " class=", " style=\"", " src=\"", " href=\"", " rel=stylesheet", " media=", " type=", " value=",
  " name=", " checked", " selected", " disabled", " readonly", " maxlength=", " colspan=", " rowspan=", " start=",
  " width=", " height=", " border=", " cellpadding=", " cellspacing=", " align=", " valign=", " bgcolor=",
  " slide_time=", " alt=", " title=", " nowrap", "<area>", "<embed>", "<source>", "<track>", "<wbr>",
  "<textarea>", "<xmp>", "<iframe>", "<noembed>", "<noframes>", "<plaintext>", "<keygen>", "<image>",
  "@media ", "@media (", "@import ", "@import url(", "@font-face", "@charset ", "@keyframes ", "@supports ",
  "@page ", " and ", " not ", " only ", "{", "}", ";", ":", ",", " > ", " + ", " ~ ", "*", "#", ".", "[", "]", "(",
  ")", "::before", "::after", ":not(", "\"", "'", "<!DOCTYPE html>", "<!--", "-->", "<![CDATA[", "]]>", "&amp;",
  "&#", "&nbsp;", "<table><tr><td>", "</td></tr></table>", "<p>", "<div><div>", "data:image/png;base64,",
  "data:image/gif;base64,", "data:text/css,", "https://", "file:///", PART, "\x89PNG\r\n\x1A\n", "IHDR", "IDAT",
  "IEND", "PLTE", "tRNS", "\x7F\xFF\xFF\xFF", "GIF89a", "GIF87a", "\xFF\xD8\xFF\xE0", "\xFF\xC0", "BM", "<svg ",
  "width=\"65535\"", "2147483647", "-2147483648",
};

// Nesting and repetition pieces several at a time (each word within libFuzzer's 64 bytes), so that one insertion
// deepens a page or lengthens a selector by several levels.
const struct
{
  const char *piece;
  int count;
} RUNS[] = {{"<table><tr><td>", 4}, {"<div>", 12}, {"div ", 15}, {":not(", 12}, {"<p>x</p>", 7}, {" a=1", 15},
            {"<b><i>", 10}, {"<ul><li>", 7}};

void grammar_words(Words &words)
{
  for (const char *g : GRAMMAR)
    words.insert(g);
  for (const auto &r : RUNS)
    words.insert(repeat(r.piece, r.count));
  // Image words with a NUL in them: sizes, the icon and TIFF headers.
  words.insert(std::string("\xFF\xFF\x00\x00", 4));
  words.insert(std::string("\x00\x00\xFF\xFF", 4));
  words.insert(std::string("\x00\x00\x01\x00", 4));
  words.insert(std::string("II*\x00", 4));
  words.insert(std::string("MM\x00*", 4));
}

// ---- seeds

void png_chunk(std::string &png, const char *type, const std::string &data)
{
  const uint32_t n = uint32_t(data.size());
  const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  png.append(length, 4);
  const std::string body = std::string(type, 4) + data;
  png += body;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size())));
  const char sum[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  png.append(sum, 4);
}

std::string zlib_packed(const std::string &bytes)
{
  uLongf size = compressBound(uLong(bytes.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()), uLong(bytes.size()));
  packed.resize(size);
  return packed;
}

// A PNG whose header says 65535x65535 RGBA, with one short row of pixel data.
std::string huge_png()
{
  std::string png = "\x89PNG\r\n\x1A\n";
  const char ihdr[13] = {0, 0, char(0xFF), char(0xFF), 0, 0, char(0xFF), char(0xFF), 8, 6, 0, 0, 0};
  png_chunk(png, "IHDR", std::string(ihdr, sizeof ihdr));
  png_chunk(png, "IDAT", zlib_packed(std::string(1 + 64, '\0')));
  png_chunk(png, "IEND", "");
  return png;
}

// A one-bit palette PNG of side x side pixels of one colour.
std::string flat_png(uint32_t side)
{
  std::string png = "\x89PNG\r\n\x1A\n";
  const char ihdr[13] = {char(side >> 24), char(side >> 16), char(side >> 8), char(side), char(side >> 24),
                         char(side >> 16), char(side >> 8), char(side), 1, 3, 0, 0, 0};
  png_chunk(png, "IHDR", std::string(ihdr, sizeof ihdr));
  png_chunk(png, "PLTE", std::string("\x30\x70\xC0", 3));
  png_chunk(png, "IDAT", zlib_packed(repeat(std::string(1 + (side + 7) / 8, '\0'), int(side))));
  png_chunk(png, "IEND", "");
  return png;
}

std::string base64(const std::string &bytes)
{
  gchar *text = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// An input of the target: the page, the sheet its links get, a selector, carousel frames, the image it is served.
std::string input(const std::string &page, const std::string &sheet = "", const std::string &selector = "",
                  const std::string &image = "")
{
  return page + PART + sheet + PART + selector + PART + PART + image;
}

struct Seed
{
  const char *name;
  std::string bytes;
};

std::vector<Seed> seeds()
{
  const std::string compounds = repeat("div ", 99) + "p";
  const std::string notNest = "p" + repeat(":not(", 60) + "b" + repeat(")", 60);
  std::string attributes = "<div";
  for (int i = 0; i < 2000; i++)
    attributes += " a" + std::to_string(i) + "=" + std::to_string(i);
  const std::string png = huge_png();
  std::string images;
  for (int i = 0; i < 40; i++)
    images += "<img src=\"i" + std::to_string(i) + ".png\">";
  return {
    {"nested_tables", input(repeat("<table><tr><td>", 10) + "deep" + repeat("</td></tr></table>", 10))},
    {"long_selector", input("<style>" + compounds + " { color: red }</style>" + repeat("<div>", 100) + "<p>x</p>",
                            compounds + " { color: blue }", compounds)},
    {"not_nest", input("<style>" + notNest + " { color: red }</style><p>x</p>", "", notNest)},
    {"many_attributes", input("<body>" + attributes + ">x</div></body>")},
    {"huge_png_served", input("<body><img src=\"big.png\"><div style=\"background-image: url(b.png)\">x</div></body>",
                              "", "", png)},
    // Many different images, each a share of the budget of the images a page holds.
    {"many_images", input("<body>" + images + "</body>", "", "", flat_png(512))},
    {"huge_png_data_uri", input("<body><img src=\"data:image/png;base64," + base64(png) + "\"></body>")},
    // Short enough to stay well within the time limit under the sanitizers on a loaded machine.
    {"paragraphs", input("<body>" + repeat("<p>word</p>", 1500) + "</body>")},
    {"long_word", input("<body><p>" + std::string(60000, 'w') + "</p></body>")},
    {"table_spans", input("<body><table><tr><td colspan=2147483647>a<td rowspan=2147483647>b" +
                          repeat("<tr><td rowspan=65534>c<td colspan=1000>d", 40) + "</table></body>")},
    {"list_markers", input("<body><ol start=2147483647 style=\"list-style-type: lower-roman\">" +
                           repeat("<li>r", 40) + "</ol><ol start=-3 style=\"list-style-type: upper-alpha\">" +
                           repeat("<li>a", 6) + "</ol><ol start=3998 style=\"list-style-type: upper-roman\">" +
                           repeat("<li>m", 4) + "</ol></body>")},
  };
}

bool write_file(const std::string &path, const std::string &bytes)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && written;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 3)
  {
    fprintf(stderr, "usage: fuzz_page_dict out.dict seeds-folder\n");
    return 2;
  }
  Words words;
  master_sheet_words(words);
  pseudo_class_words(words);
  litehtml_table_words(words);
  if (!behavior_words(words))
  {
    fprintf(stderr, "fuzz_page_dict: the launcher's behaviours are not registered\n");
    return 1;
  }
  grammar_words(words);
  if (!fuzz_dictionary_write(argv[1], "The names and grammar of pages in fuzz_page, written by fuzz_page_dict at build time.",
                             words))
    return 1;
  for (const Seed &s : seeds())
    if (!write_file(std::string(argv[2]) + "/" + s.name, s.bytes))
    {
      fprintf(stderr, "fuzz_page_dict: cannot write the seed %s\n", s.name);
      return 1;
    }
  return 0;
}
