// result: [7, null, "init"]
local calls = 0
return [{ a = 7 }.reduce(function(acc, v) { calls++; return 0 }) + calls, {}.reduce(@(acc, v) acc), {}.reduce(@(acc, v) acc, "init")]
