x = c ? a : b
y = c1 ? a : c2 ? b : d
