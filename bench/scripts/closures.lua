local sum = 0
for i = 0, 499999 do
  local f = function(x) return x + i end
  sum = sum + f(1)
end
return sum
