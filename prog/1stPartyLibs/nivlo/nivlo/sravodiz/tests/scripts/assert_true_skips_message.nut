// result: 0
local calls = 0
assert(1, function() { calls++; return "never" })
assert(true, "unused")
return calls
