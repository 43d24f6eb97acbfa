// error: binding 'z' cannot be used before its definition
let z
return z
