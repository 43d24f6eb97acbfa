x = a ?? b || c && d | e ^ f & g
y = a == b != c <=> d
z = a < b > c <= d >= e
w = a in b instanceof c
u = a << b >> c >>> d
v = a + b - c * d / e % f
q = a not in b
