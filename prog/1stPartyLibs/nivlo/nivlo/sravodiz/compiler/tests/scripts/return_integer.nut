// result: 42
return 42
