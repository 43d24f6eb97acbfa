// error: Too many arguments for findvalue()
return { a = 1 }.findvalue(@(v) v, 1, 2)
