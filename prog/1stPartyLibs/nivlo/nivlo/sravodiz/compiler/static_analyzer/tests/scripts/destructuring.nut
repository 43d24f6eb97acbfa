// Destructuring host values of the wrong kind: a function in table form and in array form.
let {name} = print
let [first] = print
return [name, first]
