// The process-wide settings and game parameters, the settings loader and the merges it is built from.
#pragma once
#include <functional>
#include <ioSys/tmv_dataBlock.h>

class DBNameMap;

DataBlock *get_settings_blk();
DataBlock *get_game_params_blk();

// Made once in main: points tsg_get_settings / tsg_get_game_params at the two blocks; at exit releases their
// read-only name maps.
class TamroSettingsBlkHolder
{
public:
  TamroSettingsBlkHolder();
  ~TamroSettingsBlkHolder();
  TamroSettingsBlkHolder(const TamroSettingsBlkHolder &) = delete;
  TamroSettingsBlkHolder &operator=(const TamroSettingsBlkHolder &) = delete;
};

// Accepts or refuses one command-line override text ("path/name:type=value").
using TsgConfigFilter = std::function<bool(const char *text)>;

// Reads the settings file (null: the last one loaded, "settings.blk" at first), its console-model or platform
// ".patch" file, then merges the override file and the "config" command-line options under the settings'
// allow-lists.
void tsg_load_settings_blk(bool apply_command_line = true, const char *fname = nullptr,
  const char *override_fname = nullptr, bool force_apply_all = false, bool keep_copy = false,
  bool load_tex_streaming = true);
void tsg_load_settings_blk_ex(const DataBlock &cmdline_cfg, const char *fname, const DataBlock &overrides,
  bool force_apply_all, bool keep_copy, bool load_tex_streaming);

// Filters cfg by the "__allowedConfigOverrides" list of dst (removing refused entries from cfg itself: pass a
// working copy) and merges what is left into dst.
void tsg_apply_config_blk(const DataBlock &cfg, bool force_apply_all, bool keep_copy, bool preserve_order);
void tsg_apply_config_blk_ex(DataBlock &dst, const DataBlock &cfg, bool force_apply_all, bool keep_copy,
  bool preserve_order);
// Removes from cfg what the settings' "__allowedSavedConfig" list does not allow.
void tsg_filter_saved_config(DataBlock &cfg);

// Copies param param_idx of src into dst (under `name`, or its own name when null): appended (replace false)
// or written over the first param of that name (replace true).
void addOverrideParam(DataBlock &dst, const DataBlock &src, int param_idx, bool replace, const char *name);

namespace blkmerge
{
struct OverrideAll
{};
} // namespace blkmerge

// Child blocks merged recursively into the first same-named block of dst (new names appended); then dst's
// params of every name src has are replaced by src's, appended after dst's other params.
template <typename Policy>
void merge_data_block(DataBlock &dst, const DataBlock &src, Policy &policy);
template <>
void merge_data_block<blkmerge::OverrideAll>(DataBlock &dst, const DataBlock &src, blkmerge::OverrideAll &);
// As above, but the j-th param of a name in src overwrites the j-th of that name in dst in place; surplus ones
// of src are appended, surplus ones of dst removed.
void merge_data_block_and_save_order(DataBlock &dst, const DataBlock &src);

void tsg_restore_settings_blk(const DataBlock &blk);
bool tsg_load_game_params_blk(const char *fname);

// Applies every "config" option value holding '=' that the filter accepts (all of them without a filter).
void tsg_apply_command_line_to_config(DataBlock *blk, const TsgConfigFilter *f);
// Applies one "path/to/name:type=value" override to blk; false (with a warning) when it does not parse.
bool tsg_apply_command_line_arg_to_blk(DataBlock *blk, const char *arg, const char *option_name);
// A filter refusing overrides of the settings changed at run time: those named in `changed` now and earlier.
TsgConfigFilter gen_default_override_filter(const DBNameMap *changed);
// The text an override is logged under: arg itself, or, when its key names a credential, the key followed by
// "=<hidden>" (written into buf).
const char *tsg_cli_arg_value_for_log(const char *arg, char *buf, int buf_size);
