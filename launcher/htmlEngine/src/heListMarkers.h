// The numbers and styles of list markers: each list item numbered in one pass over its list, and a number past
// its marker style's range drawn in decimal, as browsers draw it.
#pragma once
#include <litehtml.h>
#include <cstddef>

namespace htmlengine
{
// The element for a li tag. litehtml's own works out its number on its first layout by counting the li before it,
// which makes a long list cost the square of its length (20,000 items take seconds); this one is numbered by
// list_markers_number.
litehtml::element::ptr list_markers_make_item(const std::shared_ptr<litehtml::document> &doc);

// Before a layout of the tree below `root`: numbers each li as litehtml does (its parent's start, 1 without one,
// and one more for each li before it; here held at the ends of 32 bits instead of wrapping) and gives each list
// item the marker style it is drawn in: its own, or decimal for a number past the style's range (roman 1 to
// 3999, alphabetic ones from 1, armenian to 9,999, hebrew to 10,999, georgian to 19,999). A roman numeral grows
// with its number: that of two thousand million is two million letters, measured and drawn for each item.
// Returns the list items drawn in decimal in place of their style.
size_t list_markers_number(const litehtml::element::ptr &root);
} // namespace htmlengine
