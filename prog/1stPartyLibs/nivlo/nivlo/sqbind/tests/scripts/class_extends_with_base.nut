// result: [9, 3, 3, true, "Counter", true]
class D (Counter) {
  constructor(v) { base.constructor(v) }
  function triple() { return this.value * 3 }
}
local d = D(2)
d.add(1)
return [d.triple(), d.value, counter_value(d), echo(d) == d, typeof d, d instanceof Counter]
