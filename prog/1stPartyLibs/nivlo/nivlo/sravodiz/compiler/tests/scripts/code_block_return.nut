// result: 42
#allow-compiler-internals
// `return` inside a code-block expression gives the expression's value; the function goes on.
local x = $${
  local y = 40
  if (y > 10)
    return y + 2
  return 0
}
return x
