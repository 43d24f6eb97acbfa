// result: ["disk full", "std::bad_alloc", "counter failed"]
local r = []
try { throw_save(1) } catch (e) { r.append(e) }
try { throw_alloc(1) } catch (e) { r.append(e) }
try { Counter(1).fail(2) } catch (e) { r.append(e) }
return r
