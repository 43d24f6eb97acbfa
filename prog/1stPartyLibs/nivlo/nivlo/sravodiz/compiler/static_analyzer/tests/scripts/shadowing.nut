// Declarations that hide a visible name: a parameter, an exception, loop variables, a nested local, a nested
// function and a base-library global.
local value = 1
local index = 0
local problem = null

local function scale(value) {
  return value * 2
}

try {
  scale(value)
} catch (problem) {
  print(problem)
}

foreach (index, item in [1, 2]) { // (the iteration variable is never read)
  print(item)
}

local function outer() {
  local index = 10
  local inner = @(item) item + index
  return inner(1)
}

local function show(print) {
  return print
}

// A function declaration is reported once, as the function.
local function build() {
  local function scale(n) { return n }
  return scale(2)
}

// Names beginning with "_" are never reported as hiding others (a used "_" parameter is misnamed, though).
local _tmp = 1
local function helper(_tmp) {
  return _tmp
}

return [scale, outer, show, build, helper, index, problem, _tmp]
