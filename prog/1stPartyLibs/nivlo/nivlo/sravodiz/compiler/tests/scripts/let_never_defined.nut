// error: forward declaration 'y' is never defined
let y
return 1
