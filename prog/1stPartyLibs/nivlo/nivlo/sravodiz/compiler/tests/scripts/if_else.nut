// result: "small,mid,big,"
local function size(n) {
  if (n < 10)
    return "small"
  else if (n < 100)
    return "mid"
  return "big"
}
local r = ""
foreach (n in [3, 42, 500])
  r += size(n) + ","
return r
