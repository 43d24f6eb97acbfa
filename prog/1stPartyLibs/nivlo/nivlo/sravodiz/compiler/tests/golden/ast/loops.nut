while (x) x--
do {
  x++
} while (x < 10)
for (local i = 0; i < 3; i++) print(i)
for (;;) break
foreach (v in list) continue
foreach (k, v in table) {}
foreach ({a, b} in pairs) {}
