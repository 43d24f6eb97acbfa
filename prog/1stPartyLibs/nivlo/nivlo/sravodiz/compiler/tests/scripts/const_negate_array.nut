// error: attempt to negate
const E = -[1]
return E
