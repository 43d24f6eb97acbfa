// result: 60
local prices = { apple = 10, pear = 20, plum = 30 }
local total = 0
foreach (name, price in prices)
  total += price
return total
