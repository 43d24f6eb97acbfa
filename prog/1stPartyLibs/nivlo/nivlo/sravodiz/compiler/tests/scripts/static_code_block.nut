// result: 3
#allow-compiler-internals
local function f() {
  return static $${ local a = 1
    return a + 2 }
}
return f()
