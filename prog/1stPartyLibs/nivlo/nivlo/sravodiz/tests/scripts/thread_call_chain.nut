// result: ["Native stack overflow", 42]
// Each thread called from the one before: the chain nests on one C stack and ends in the script error.
local f
f = function() { return newthread(f).call() }
local caught = null
try { f() } catch (e) { caught = e }
return [caught, newthread(@(x) x * 2).call(21)]
