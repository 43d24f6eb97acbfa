// result: ["integer", 2]
return [type.call(null, 1), [].append.call([1], 2).len()]
