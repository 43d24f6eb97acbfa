// result: "table"
const K = class { x = 1 }
return typeof K
