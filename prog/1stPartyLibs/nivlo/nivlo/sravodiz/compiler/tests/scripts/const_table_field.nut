// result: 1
const T = { a = 1 }
const B = T.a
return B
