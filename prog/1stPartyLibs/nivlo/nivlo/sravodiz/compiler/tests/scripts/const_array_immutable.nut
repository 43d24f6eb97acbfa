// error: trying to modify immutable
const L = [1, 2]
L[0] = 5
return L[0]
