if (a) b()
if (a) {
  b()
} else {
  c()
}
if (a) {} else if (b) {} else {}
if (local v = f()) print(v)
