// error: lazy
assert(false, @() "lazy")
