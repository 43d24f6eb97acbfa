// result: 0.5
const F = 1 / 2.0
return F
