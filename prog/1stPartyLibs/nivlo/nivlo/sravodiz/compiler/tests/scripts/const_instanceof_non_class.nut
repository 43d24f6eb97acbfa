// error: checking instance with non-class
const M = 1 instanceof 2
return M
