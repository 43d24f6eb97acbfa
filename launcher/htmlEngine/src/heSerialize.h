// HTML of an element as it now stands in its page.
#pragma once
#include <litehtml.h>
#include <string>

namespace htmlengine
{
class Page;
// The element's content, or with `outer` the element itself, as UTF-8 HTML.
std::string serialize_html(Page &page, const litehtml::element::ptr &el, bool outer);
} // namespace htmlengine
