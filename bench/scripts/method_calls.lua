local Point = {}
Point.__index = Point
function Point.new(a, b) return setmetatable({x = a, y = b}, Point) end
function Point:dot(o) return self.x * o.x + self.y * o.y end
local p = Point.new(3, 4)
local q = Point.new(5, 6)
local sum = 0
for i = 0, 999999 do
  sum = sum + p:dot(q)
end
return sum
