// error: cannot wakeup a idle thread
return newthread(@() 1).wakeup()
