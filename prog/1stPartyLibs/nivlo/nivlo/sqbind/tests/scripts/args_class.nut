// result: [3, 0, 10, null, true, "Wrong argument type, expected 'Counter', got 'Vec'", "Wrong argument type, expected 'Counter', got 'table'", "Wrong argument type, expected 'Counter', got 'null'", "Wrong argument type, expected 'Counter', got 'integer'", "Wrong argument type, expected 'Counter', got 'class'", "Wrong argument type, expected 'Counter', got 'Vec'", "Wrong argument type, expected 'Vec', got 'Counter'", "Wrong argument type, expected 'Node', got 'Handle'", "Wrong argument type, expected 'Handle', got 'Node'"]
local h = Handle()
local r = [counter_value(Counter(3)), counter_value(Special()), node_id(node_at(0)), vec_same(null), handle_same(h) == h]
foreach (bad in [Vec(1, 2), {}, null, 4, Node])
  try { counter_value(bad) } catch (e) { r.append(e) }
try { echo(Vec(1, 2)) } catch (e) { r.append(e) }
try { Vec(1, 1).add(Counter(1)) } catch (e) { r.append(e) }
try { node_id(h) } catch (e) { r.append(e) }
try { handle_same(node_at(0)) } catch (e) { r.append(e) }
return r
