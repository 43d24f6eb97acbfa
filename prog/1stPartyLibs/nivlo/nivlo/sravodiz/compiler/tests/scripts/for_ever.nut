// result: 55
local a = 0
local b = 1
for (;;) {
  local c = a + b
  a = b
  b = c
  if (b > 50)
    break
}
return b
