/*
 * One table pairs state bits with pseudo-class names and serves both directions: selectors look up
 * a bit by name, and a state change is shown to litehtml by name. A new state needs one row here
 * to work in both.
 */
#include "heState.h"
#include <htmlEngineApi.h>

namespace htmlengine
{
namespace
{
struct StateName
{
  uint32_t bit;
  const char *name;
};

constexpr StateName STATE_NAMES[] = {
  {HE_STATE_LINK, "link"},
  {HE_STATE_HOVER, "hover"},
  {HE_STATE_ACTIVE, "active"},
  {HE_STATE_FOCUS, "focus"},
  {HE_STATE_VISITED, "visited"},
  {HE_STATE_CURRENT, "current"},
  {HE_STATE_CHECKED, "checked"},
  {HE_STATE_DISABLED, "disabled"},
  {HE_STATE_READONLY, "read-only"},
  {HE_STATE_EXPANDED, "expanded"},
  {HE_STATE_COLLAPSED, "collapsed"},
  {HE_STATE_INCOMPLETE, "incomplete"},
  {HE_STATE_ANIMATING, "animating"},
  {HE_STATE_FOCUSABLE, "focusable"},
  {HE_STATE_ANCHOR, "anchor"},
  {HE_STATE_SYNTHETIC, "synthetic"},
  {HE_STATE_OWNS_POPUP, "owns-popup"},
  {HE_STATE_TABFOCUS, "tab-focus"},
  {HE_STATE_EMPTY, "empty"},
  {HE_STATE_BUSY, "busy"},
  {HE_STATE_PRESSED, "pressed"},
  {HE_STATE_POPUP, "popup"},
};
} // namespace

uint32_t state_bit(std::string_view pseudoClass)
{
  for (const StateName &s : STATE_NAMES)
    if (pseudoClass == s.name)
      return s.bit;
  return 0;
}

void state_show(litehtml::element &el, uint32_t from, uint32_t to)
{
  // XOR leaves just the bits that differ: from 0110 to 0011 gives 0101, so one pseudo-class is
  // set, one is cleared and the shared bit is not touched.
  const uint32_t changed = from ^ to;
  if (!changed)
    return;
  for (const StateName &s : STATE_NAMES)
    if (changed & s.bit)
      el.set_pseudo_class(s.name, (to & s.bit) != 0);
}
} // namespace htmlengine
