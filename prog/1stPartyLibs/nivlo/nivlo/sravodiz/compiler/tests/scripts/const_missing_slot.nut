// error: integer slot 3 not found in constant object
const A = [1, 2]
const C = A[3]
return C
