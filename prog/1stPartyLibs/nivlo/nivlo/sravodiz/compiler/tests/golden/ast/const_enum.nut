const LIMIT = 10
global const NAME = "n"
const function twice(x) { return x * 2 }
enum Color { Red, Green = 10, Blue }
global enum Flags { A = -1, B = 2.5, C = "c", D = null, E = true }
