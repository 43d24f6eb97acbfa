// result: ["idle", null]
local th = newthread(@() 1)
return [th.getstatus(), th.getstackinfos(0)]
