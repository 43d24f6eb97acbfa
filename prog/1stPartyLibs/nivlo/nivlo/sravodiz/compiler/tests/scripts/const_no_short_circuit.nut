// error: Only calls to pure functions are allowed in constant expressions
const function make() { return {} }
const X = null ?? make()
return X
