class Point {
  x = 0
  y = 0
  constructor(a, b) {
    this.x = a
    this.y = b
  }
  function dot(o) {
    return this.x * o.x + this.y * o.y
  }
}
local p = Point(3, 4)
local q = Point(5, 6)
local sum = 0
for (local i = 0; i < 1000000; i++)
  sum += p.dot(q)
return sum
