// error: expected
return compilestring("return (", "bad.nut")
