// result: [null, "idle", "caught boom", "uncaught"]
local plain = newthread(function() { suspend(1) })
plain.call()
local quiet = plain.wakeupthrow("lost", false)
local catcher = newthread(function() {
  try { suspend(1) } catch (e) { return "caught " + e }
})
catcher.call()
local caught = catcher.wakeupthrow("boom")
local loud = newthread(function() { suspend(1) })
loud.call()
local err
try { loud.wakeupthrow("uncaught") } catch (e) { err = e }
return [quiet, plain.getstatus(), caught, err]
