// result: [4, 20, 5, 5, 25, "Special", true, 4, 4]
local s = Special()
s.add(4)
s.factor = 5
local t = clone s
t.add(1)
return [s.value, s.scaledValue(), s.factor, t.value, t.scaledValue(), typeof s, s instanceof Counter,
  counter_value(s), echo(s).value]
