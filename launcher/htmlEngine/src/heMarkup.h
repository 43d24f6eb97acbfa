// A pass over HTML bytes before they are parsed: keeps the element tree no deeper than a limit.
#pragma once
#include <string>
#include <string_view>

namespace htmlengine
{
// Deepest element nesting a page may have; deeper start tags (and their end tags) are left out, their text kept.
// The HTML parser's and the layout's cost and stack use grow with the depth.
constexpr unsigned MARKUP_MAX_DEPTH = 512;

// The markup with start tags beyond `limit` open elements removed. Open elements are counted the way an HTML
// parser closes them: void elements never open, end tags close up to their start tag, and a start tag closes
// the p, li, option, dt, dd, td, th, tr or table section on top that it ends implicitly.
std::string markup_cap_depth(std::string_view html, unsigned limit);
} // namespace htmlengine
