// Names declared and never read, reported per scope in source order; a name marked unused with "_" that is
// read after all.
from "lib" import helper, tool as toolAlias
local first = 1
local second = 2
local _skipped = 3
local function count(items, _seen) {
  foreach (_i, item in items)
    _seen = _i
  return _seen
}
enum Colour { RED, GREEN }
local written = 0
written = 1
return [count, helper]
