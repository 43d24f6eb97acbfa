// result: 3
return compilestring("return 1 + 2", "n.nut", null)()
