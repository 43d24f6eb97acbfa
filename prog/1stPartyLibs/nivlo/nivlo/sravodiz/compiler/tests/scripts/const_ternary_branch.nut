// result: 1
const Y = true ? 1 : never_looked_at()
return Y
