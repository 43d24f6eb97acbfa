// result: ["wrong type (Counter expected, got Vec)", "wrong type (Counter expected, got table)", "wrong type (Counter expected, got unconstructed native class (call base.constructor in the constructor of Sravodiz classes that extend native classes))", "wrong type (Counter expected, got class)"]
class Plain (Counter) {
  constructor() {}
}
local method = Counter.add
local r = []
foreach (self in [Vec(1, 2), {}, Plain(), Counter])
  try { method.call(self, 1) } catch (e) { r.append(e) }
return r
