/*
 * Applies a configuration to the settings after dropping what an allow-list kept in those same
 * settings refuses. tsg_apply_config_blk_ex runs in a fixed order of optional copy, filter, merge,
 * so apart from that copy dst receives just the entries that passed filter_level. filter_level
 * walks the configuration and the allow-list side by side, level by level, and edits the
 * configuration itself. tsg_filter_saved_config runs the same filter with another list and merges
 * nothing.
 */
#include <debug/tmv_log.h>
#include <startup/tmv_settings.h>

namespace
{
const DataBlock &first_block_or_empty(const DataBlock &blk, const char *name)
{
  const DataBlock *b = blk.getBlockByName(blk.getNameId(name));
  return b ? *b : DataBlock::emptyBlock;
}

void log_not_allowed(const DataBlock &cfg, const char *name)
{
  const char *level = cfg.getBlockName();
  logerr("Settings: '%s/%s' is not allowed for overwrite! check settings.blk", level ? level : "", name);
}

// One level of the allow-list rule: cfg's params and children that `allowed` does not let through are
// logged and removed.
void filter_level(DataBlock &cfg, const DataBlock &allowed, bool force, bool ignore_excludes)
{
  const bool allow_all = allowed.getBool("__allow_all_params", false);
  // The excludes belong to this level and are checked for params alone; an excluded param is
  // refused even if it is also listed or forced.
  const DataBlock &excludes = first_block_or_empty(allowed, "__exclude_allow");
  // A level without its own flag inherits the parent's, so one value set high up covers the whole
  // subtree until a deeper level changes it.
  force = allowed.getBool("__allow_force_apply_all", force);

  // The index advances only when the entry stays, because a removal puts another entry into slot
  // i.
  for (int i = 0; i < cfg.paramCount();)
  {
    const char *name = cfg.getParamName(i);
    const bool excluded = !ignore_excludes && excludes.findParam(excludes.getNameId(name)) >= 0;
    const bool listed = allowed.findParam(allowed.getNameId(name)) >= 0;
    if (excluded || (!allow_all && !force && !listed))
    {
      log_not_allowed(cfg, name);
      cfg.removeParam(uint32_t(i));
    }
    else
      i++;
  }
  for (int i = 0; i < cfg.blockCount();)
  {
    DataBlock &child = *cfg.getBlock(i);
    // A block the allow-list knows is searched even under force, so nested rules still hold; an
    // unknown block is kept whole under force and dropped otherwise.
    if (const DataBlock *a = allowed.getBlockByName(allowed.getNameId(child.getBlockName())))
    {
      filter_level(child, *a, force, ignore_excludes);
      i++;
    }
    else if (force)
      i++;
    else
    {
      log_not_allowed(cfg, child.getBlockName());
      cfg.removeBlock(uint32_t(i));
    }
  }
}
} // namespace

void tsg_apply_config_blk_ex(DataBlock &dst, const DataBlock &cfg_in, bool force_apply_all, bool keep_copy,
  bool preserve_order)
{
  // The configuration is filtered in place; callers hand over a working copy.
  DataBlock &cfg = const_cast<DataBlock &>(cfg_in);
  // Copied before the filter runs, so the copy also holds the entries that are refused below.
  if (keep_copy)
    dst.addBlock("originalConfigBlk")->setFrom(&cfg);

  // What may be forced is decided by the allow-list and the configuration alone, not by the caller.
  (void)force_apply_all;
  const bool ignore_excludes = cfg.getBool("__ignore_override_excludes", false);
  const DataBlock &allowed = first_block_or_empty(dst, "__allowedConfigOverrides");
  const bool force = allowed.getBool("__allow_force_apply_all", cfg.getBool("__allow_force_apply_all", true));
  filter_level(cfg, allowed, force, ignore_excludes);

  if (preserve_order)
  {
    merge_data_block_and_save_order(dst, cfg);
    return;
  }
  blkmerge::OverrideAll all;
  merge_data_block(dst, cfg, all);
}

void tsg_apply_config_blk(const DataBlock &cfg, bool force_apply_all, bool keep_copy, bool preserve_order)
{
  tsg_apply_config_blk_ex(*get_settings_blk(), cfg, force_apply_all, keep_copy, preserve_order);
}

void tsg_filter_saved_config(DataBlock &cfg)
{
  const DataBlock &allowed = first_block_or_empty(*get_settings_blk(), "__allowedSavedConfig");
  // With no __allowedSavedConfig block the list is empty and force defaults to true, so nothing is
  // removed.
  filter_level(cfg, allowed, allowed.getBool("__allow_force_apply_all", true), false);
}
