// error: Identifier 'A' is not a compile-time constant
const A = A + 1
return A
