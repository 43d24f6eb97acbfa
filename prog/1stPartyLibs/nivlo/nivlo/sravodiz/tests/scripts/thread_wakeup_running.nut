// error: cannot wakeup a running thread
local th
th = newthread(function() { return th.wakeup() })
return th.call()
