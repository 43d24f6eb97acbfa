// result: [3, 3, 3, 4]
// The value property reads as get() and logs its deprecation line while the switch is on.
let {Watched, Computed, warn_on_deprecated_methods} = frp
let w = Watched(3)
let first = w.value
warn_on_deprecated_methods(0)
let quiet = w.value
warn_on_deprecated_methods("no")
let c = Computed(@() w.get() + 1)
return [first, quiet, w.get(), c.value]
