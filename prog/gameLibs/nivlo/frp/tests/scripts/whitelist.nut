// result: [1, "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)", 2]
// Once white-listed, only the listed closures mutate the value.
let {Watched} = frp
let w = Watched(0)
function allowed(v) { w.set(v) }
function other(v) { w.set(v) }
other(1)
let first = w.get()
w.whiteListMutatorClosure(allowed)
local refused = null
try { other(5) } catch (e) { refused = e }
allowed(2)
return [first, refused, w.get()]
