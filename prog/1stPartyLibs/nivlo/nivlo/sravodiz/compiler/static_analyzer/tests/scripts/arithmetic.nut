// Constant divisions, declarations as operands, string concatenation with '+' and a loop running the
// wrong way; the well-formed loops beside them stay quiet.
let none = 0
local function work(n, label) {
  local total = 0
  for (local i = 0; i < n; i--)
    total += i / none
  for (local i = n; 0 < i; --i)
    total += i
  return [total, 7 / 2, [] + 1, "#" + label]
}
return work
