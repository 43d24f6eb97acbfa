// result: 7
let x
x = 7
return x
