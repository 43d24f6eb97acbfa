// List items numbered in one pass over each list, and markers past their style's range drawn in decimal.
#include "heListMarkers.h"
#include "heSelectMemo.h"
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace htmlengine
{
namespace
{
// Reaches the marker style that html_tag's drawing reads, which litehtml keeps protected.
struct MarkerAccess : litehtml::html_tag
{
  static litehtml::list_style_type &type(litehtml::html_tag &t) { return t.*(&MarkerAccess::m_list_style_type); }
};

// A li, numbered by list_markers_number.
class ListItem final : public MemoElement<litehtml::html_tag>
{
public:
  using MemoElement::MemoElement;
};

// The numbers a marker style draws; past them it is drawn in decimal.
bool in_range(litehtml::list_style_type type, int64_t n)
{
  using namespace litehtml;
  switch (type)
  {
    case list_style_type_lower_roman:
    case list_style_type_upper_roman: return n >= 1 && n <= 3999;
    case list_style_type_armenian: return n >= 1 && n <= 9999;
    case list_style_type_hebrew: return n >= 1 && n <= 10999;
    case list_style_type_georgian: return n >= 1 && n <= 19999;
    case list_style_type_lower_alpha:
    case list_style_type_upper_alpha:
    case list_style_type_lower_latin:
    case list_style_type_upper_latin:
    case list_style_type_lower_greek:
    case list_style_type_hiragana:
    case list_style_type_hiragana_iroha:
    case list_style_type_katakana:
    case list_style_type_katakana_iroha: return n >= 1;
    default: return true;
  }
}

bool is_li(const litehtml::element &el) { return strcmp(el.get_tagName(), "li") == 0; }

// Gives a list item numbered `n` the marker style it is drawn in; true when that is decimal in place of its own.
bool style_marker(litehtml::html_tag &item, int64_t n)
{
  const char *styled = item.get_style_property("list-style-type", true, "disc");
  const auto own = litehtml::list_style_type(
    litehtml::value_index(styled ? styled : "disc", list_style_type_strings, litehtml::list_style_type_disc));
  const bool fallback = !in_range(own, n);
  MarkerAccess::type(item) = fallback ? litehtml::list_style_type_decimal : own;
  return fallback;
}
} // namespace

litehtml::element::ptr list_markers_make_item(const std::shared_ptr<litehtml::document> &doc)
{
  return std::make_shared<ListItem>(doc);
}

size_t list_markers_number(const litehtml::element::ptr &root)
{
  size_t fallbacks = 0;
  std::vector<litehtml::html_tag *> stack;
  if (auto *top = dynamic_cast<litehtml::html_tag *>(root.get()))
    stack.push_back(top);
  std::string number;
  while (!stack.empty())
  {
    litehtml::html_tag *list = stack.back();
    stack.pop_back();
    const char *start = list->get_attr("start");
    // litehtml reads start with atoi; the markup pass keeps it within 32 bits.
    const int64_t first = start ? int64_t(int(strtol(start, nullptr, 10))) : 1;
    int64_t lis = 0;
    for (const litehtml::element::ptr &c : list->children())
    {
      auto *child = dynamic_cast<litehtml::html_tag *>(c.get());
      if (!child)
        continue;
      stack.push_back(child);
      const bool li = is_li(*child);
      // Every li counts, shown or not; other list items draw litehtml's number for them, 0.
      const int64_t n = li ? std::clamp<int64_t>(first + lis++, INT_MIN, INT_MAX) : 0;
      if (li && dynamic_cast<ListItem *>(child))
      {
        number = std::to_string(n);
        const char *held = child->get_attr("list_index");
        if (!held || number != held)
          child->set_attr("list_index", number.c_str());
      }
      if (child->get_display() == litehtml::display_list_item)
        fallbacks += style_marker(*child, n);
    }
  }
  return fallbacks;
}
} // namespace htmlengine
