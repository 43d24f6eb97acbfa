// result: ["suspended", "running", "dead"]
local s = []
local g
function gen() { s.append(g.getstatus()); yield 1 }
g = gen()
local first = g.getstatus()
resume g
resume g
return [first, s[0], g.getstatus()]
