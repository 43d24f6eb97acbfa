// error: newthread expects a non-native closure
return newthread(print)
