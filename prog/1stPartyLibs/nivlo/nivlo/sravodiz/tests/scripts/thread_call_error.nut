// error: inside
return newthread(function() { throw "inside" }).call()
