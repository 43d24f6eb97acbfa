// result: ["Construction of Node is not allowed", true, 40, 20, 30, null, "Node", "Cloning of Node is not allowed", 21, 20]
local r = []
try { Node() } catch (e) { r.append(e) }
local n = node_at(1)
r.extend([n == node_at(1), n.twice(), n.id, node_id(node_at(2)), node_at(5), typeof n])
try { clone n } catch (e) { r.append(e) }
n.id = 21
r.append(node_at(1).id)
n.id = 20
r.append(node_at(1).id)
return r
