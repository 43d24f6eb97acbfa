// error: assertion failed
assert(false)
