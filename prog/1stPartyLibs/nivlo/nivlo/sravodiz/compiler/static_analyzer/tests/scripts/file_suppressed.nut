// -file:ident-hides-ident
// A file-wide switch-off: no shadowing report anywhere in the file.
local a = 1
local function f(a) { return a }
local function g(a) { return a }
return [f, g, a]
