local x = 1
function f(a, b) { return a + b }
let t = { a = 1, b = "s", c = [1, 2.5, 0x1F] }
