// error: can't assign to binding 'x'
let x = 1
x = 2
