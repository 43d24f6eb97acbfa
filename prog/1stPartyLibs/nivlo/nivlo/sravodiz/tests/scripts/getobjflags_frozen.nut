// result: [1, 0, 1]
local a = [1]
local f = freeze(a)
return [getobjflags(f), getobjflags(a), getconsttable().SQOBJ_FLAG_IMMUTABLE]
