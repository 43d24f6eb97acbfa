// result: ["wrong type (Counter expected, got Vec)", "wrong type (Vec expected, got Counter)", "wrong type (Counter expected, got table)", "wrong type (Special expected, got Counter)", "wrong type (Counter expected, got Special)", "wrong type (Handle expected, got Vec)", "no error", 5f, 1, 6, 9]
local caught = function(f) { try { f() } catch (e) { return e } return "no error" }
class Plain (Counter) {
  constructor() {}
}
local v = Vec(3, 4)
local c = Counter(1)
local s = Special()
s.add(2)
local p = Plain()
return [caught(@() Counter.constructor.call(v, 5)), caught(@() Vec.constructor.call(c, 1, 2)),
  caught(@() Counter.constructor.call({}, 5)), caught(@() Special.constructor.call(c)),
  caught(@() Counter.constructor.call(s, 5)), caught(@() Handle.constructor.call(v)),
  caught(@() Counter.constructor.call(p, 9)), v.length(), c.value, s.scaledValue(), p.value]
