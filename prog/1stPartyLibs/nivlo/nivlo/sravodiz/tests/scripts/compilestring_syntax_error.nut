// error: ERROR: expected 'expression'
return compilestring("return (", "bad.nut")
