f()
f(1, 2)
a.b.c(x)
a?.b?.c
a[1]?[2]
a?(1)
s.$len()
::print("x")
base.foo()
this.bar = 1
