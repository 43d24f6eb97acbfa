// Type names misspelt beside type() and typeof; class names and the real names stay quiet.
let numeric = ["integer", "flaot"]
local function describe(v) {
  if (type(v) == "integr")
    return "whole"
  if (type(v) in numeric)
    return "number"
  if (typeof v in ["sting", "Widget", "array"])
    return "text or list"
  return typeof v == "Widget" || typeof v == "instance" ? "object" : "other"
}
return describe
