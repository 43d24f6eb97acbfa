// result: [7, 17, "first", "counter", 4, "Counter", true, 17, true, null]
local c = Counter(5)
c.add(2)
local d = clone c
d.add(10)
c.name = "first"
local m = Counter.make(4)
return [c.value, d.value, c.name, d.name, m.value, typeof c, c instanceof Counter, counter_value(d), echo(c) == c,
  echo(null)]
