// Element state bits and the pseudo-classes that show them to style sheets.
#pragma once
#include <litehtml.h>
#include <stdint.h>
#include <string_view>

namespace htmlengine
{
// The state bit a pseudo-class name stands for, or 0.
uint32_t state_bit(std::string_view pseudoClass);
// Sets and clears the pseudo-classes of the bits that differ between `from` and `to`.
void state_show(litehtml::element &el, uint32_t from, uint32_t to);
} // namespace htmlengine
