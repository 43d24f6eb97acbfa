class Base {
  x = 1
  static y = 2
  constructor(v) { this.x = v }
  function get() { return this.x }
}
local Derived = class (Base) {
  function [pure] twice() { return x * 2 }
}
