// result: [{"x": 1}, {"x": 1}, {"p": 2}]
local t = { a = 1 }
t.replace_with({ x = 1 })
local self = { p = 2 }
return [t, t.replace_with(t), self.replace_with(self)]
