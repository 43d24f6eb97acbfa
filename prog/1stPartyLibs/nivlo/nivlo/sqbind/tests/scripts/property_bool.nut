// result: [1, 0, 1, 0f, 1f, 1, "Error in '_set' metamethod: Wrong argument type, expected 'integer', got 'null'", "Error in '_set' metamethod: Wrong argument type, expected 'float', got 'array'", "type mismatch in native field assignment", "type mismatch in native field assignment"]
// Numeric properties bound to data members store a bool as 0 or 1; the VM's own native fields refuse it.
local c = Counter(5)
local v = Vec(1, 2)
local r = []
c.value = true
r.append(c.value)
c.value = false
r.append(c.value)
v.tag = true
r.append(v.tag)
c.rate = false
r.append(c.rate)
c.rate = true
r.append(c.rate)
local s = Special()
s.factor = true
r.append(s.factor)
try { c.value = null } catch (e) { r.append(e) }
try { c.rate = [] } catch (e) { r.append(e) }
try { v.x = true } catch (e) { r.append(e) }
try { v.weight = false } catch (e) { r.append(e) }
return r
