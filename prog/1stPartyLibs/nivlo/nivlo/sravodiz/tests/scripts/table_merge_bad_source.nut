// error: parameter 1 of '__merge' has an invalid type 'integer' ; expected: 'table|class|instance'
return {}.__merge(1)
