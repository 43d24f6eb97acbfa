x = !a
x = ~b
x = -c
x = typeof d
x = clone e
x = resume g
x = await h()
x = static [1, 2]
x = const {k = 1}
x = (a + b) * c
x = ++i
x = i--
