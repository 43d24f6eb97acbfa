// result: ["the index 'zz' (type='string') does not exist", "the index 'zz' (type='string') does not exist", "Error in '_set' metamethod: Wrong argument type, expected 'integer', got 'string'", 2]
local v = Vec(1, 2)
local c = Counter(1)
local r = []
try { return v.zz } catch (e) { r.append(e) }
try { c.zz = 1 } catch (e) { r.append(e) }
try { c.value = "text" } catch (e) { r.append(e) }
c.value = 2.7
r.append(c.value)
return r
