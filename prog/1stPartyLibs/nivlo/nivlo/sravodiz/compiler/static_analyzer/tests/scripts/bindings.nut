// Bindings of functions and classes: the legacy "let function" form, and a binding whose function has
// another name.
let function legacy() { return 1 }
let	class Legacy {}
let functional = 2
let handler = function onClick() { return 3 }
let plain = function() { return 4 }
return [legacy, Legacy, functional, handler, plain]
