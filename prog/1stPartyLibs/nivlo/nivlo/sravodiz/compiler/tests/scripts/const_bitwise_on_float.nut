// error: attempt to perform a bitwise op on a non-integer
const G = ~1.5
return G
