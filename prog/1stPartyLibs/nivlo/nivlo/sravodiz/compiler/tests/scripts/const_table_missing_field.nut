// error: Field 'b' not found in constant object
const T = { a = 1 }
const C = T.b
return C
