// result: [null, 5, "ScriptValueObservable", "ComputedValue", true, true, false, "Cloning of ScriptValueObservable is not allowed", true, false]
// Construction, typeof, instanceof and clone.
let {Watched, Computed} = frp
let empty = Watched()
let five = Watched(5)
let c = Computed(@() five.get() + 1)
local cloneError = null
try { let x = clone five } catch (e) { cloneError = e }
return [empty.get(), five.get(), typeof five, typeof c, c instanceof Watched, c instanceof Computed,
  five instanceof Computed, cloneError, five.deferred, c.used]
