function f() {
  yield 1
  return
}
function g() {
  throw "bad"
}
