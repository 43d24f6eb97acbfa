// result: 14
const A = 2 + 3 * 4
return A
