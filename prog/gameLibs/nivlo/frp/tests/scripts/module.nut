// result: [1500, 10000, 2500, 300, 2, "userdata", true]
// The module's setters and getters.
let f = frp
let defaults = [f.get_slow_update_threshold_usec(), f.get_slow_subscriber_threshold_usec()]
let before = f.gather_graph_stats()
f.set_slow_update_threshold_usec(2500)
f.set_slow_subscriber_threshold_usec(300)
f.set_subscriber_validation(false)
f.make_all_observables_immutable(false)
let w = f.Watched(1)
let c = f.Computed(@() w.get() + 1)
c.subscribe(@(_) null)
f.recalc_all_computed_values()
f.update_deferred()
let stats = f.gather_graph_stats()
let r = defaults.extend([f.get_slow_update_threshold_usec(), f.get_slow_subscriber_threshold_usec(),
  stats.watchedTotal + stats.computedTotal - before.watchedTotal - before.computedTotal,
  typeof f.FRP_INITIAL, c.used])
f.set_slow_update_threshold_usec(1500)
f.set_slow_subscriber_threshold_usec(10000)
return r
