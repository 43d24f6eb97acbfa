@@"The module's doc string is not kept."
// a line comment
/* a block
   comment */
function documented() {
  @@"Says hello."
  return "hello" // after the value
}
local t = { @@"A documented table." a = 1 }
