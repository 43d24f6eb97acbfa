// error: Unknown variable [missing]
return missing
