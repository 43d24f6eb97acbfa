// result: [false, false, true, false, true]
return [truthy(null), truthy(0), truthy({}), truthy(0.0), truthy("")]
