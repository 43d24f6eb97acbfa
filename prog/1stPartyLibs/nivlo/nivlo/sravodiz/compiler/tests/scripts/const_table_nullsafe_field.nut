// result: null
const T = { a = 1 }
const N = T?.b
return N
