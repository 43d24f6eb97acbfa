// result: ["class", 1, 2, null]
class A { a = 1 }
local B = A.__merge({ b = 2 })
return [type(B), B().a, B().b, B.getbase()]
