// error: sums differ
assert(0, "sums differ")
