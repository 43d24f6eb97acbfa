// result: null
return deduplicate_object({ a = [1], b = [1] })
