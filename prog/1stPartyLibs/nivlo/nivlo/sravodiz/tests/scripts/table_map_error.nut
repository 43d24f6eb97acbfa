// error: bad slot
return { a = 1 }.map(function(v) { throw "bad slot" })
