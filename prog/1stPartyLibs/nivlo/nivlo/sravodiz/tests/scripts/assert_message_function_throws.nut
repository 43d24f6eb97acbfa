// error: assertion failed
assert(null, function() { throw "not this" })
