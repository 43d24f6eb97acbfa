// Every type name spelt right, and class names beside typeof.
local function describe(v) {
  return [typeof v == "integer", typeof v in ["float", "string", "Widget"], type(v) != "instance", typeof v == "Widget"]
}
return describe
