// Operators whose precedence is easy to misread, and operands that make an operation pointless.
const MASK = 0xF0

local function flags(value, extra, fallback) {
  let inRange = value > 0 && value < 10 || extra
  let masked = value & MASK && extra
  let shifted = 1 << value + 1
  let chosen = fallback ?? value + extra
  return [inRange, masked, shifted, chosen]
}

local function pointless(value, list) {
  value = (value)
  let same = value / value
  let any = value || list || value
  let emptyCheck = list == []
  return [same, any, emptyCheck, value || MASK]
}

// Nothing to report: parenthesised and numeric forms.
local function clean(value, extra) {
  let a = (value > 0 && value < 10) || extra
  let b = (value & MASK) != 0 && extra
  let c = 1 << (value + 1)
  let d = 2 - 2
  return [a, b, c, d, extra ?? (value + 1)]
}
return [flags, pointless, clean]
