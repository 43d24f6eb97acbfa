// Reports switched off by comments: on the report's own line by number or by text id, and a line comment
// on another line, which does not count.
local a = 1
local b = 2
local c = 3

local function first(a) { return a } // -w227
local function second(b) { return b } // -ident-hides-ident
// -w227
local function third(c) { return c }

return [first, second, third, a, b, c]
