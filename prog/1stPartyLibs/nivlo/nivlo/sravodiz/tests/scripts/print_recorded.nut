// result: null
// prints: 1 null x\nend\n
print(1, null, "x")
println()
println("end")
