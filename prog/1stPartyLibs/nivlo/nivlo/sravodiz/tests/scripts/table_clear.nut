// result: [0, true]
local t = { a = 1, b = 2 }
return [t.clear().len(), t.clear() == t]
