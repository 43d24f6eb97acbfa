// error: integer division by zero
const D = 1 / 0
return D
