// The engine's master style sheet: how elements look before a page styles them.
#pragma once
#include <litehtml.h>

namespace htmlengine
{
const char *master_css_text();
// The parsed master sheet, shared by every page.
litehtml::context &master_context();
} // namespace htmlengine
