/*
 * Builds the global settings from several sources in a fixed order: the settings file, the texture
 * streaming file it names, one patch file, then the override file and the command line. Each later
 * step edits the result of the earlier ones, so reordering them changes which value wins.
 * Overrides go through tsg_apply_config_blk_ex and its allow-list, while a patch is parsed
 * straight into the settings. The path that was loaded is stored in the settings, so that a later
 * call without a file name reloads the same file.
 */
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_platform.h>
#include <startup/tmv_argv.h>
#include <startup/tmv_settings.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Takes the parser's reports on a patch: they quote its lines, which may hold credentials, and a broken patch
// must not stop the start-up. The failure is reported by file name and size.
struct SilentErrors : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

bool parse_patch(DataBlock &settings, const char *text, size_t len)
{
  // The sink is declared before the guard that installs it, so it outlives the guard, and both
  // live until the parser returns.
  SilentErrors sink;
  DataBlock::InstallReporterRAII install(&sink);
  return dblk::load_text(settings, tmv::Span<const char>(text, len), {}, ".patch");
}

const char *console_model_patch_part(int model)
{
  // Null means that the model has no patch part of its own, and apply_patch_file then tries only
  // the platform name.
  switch (model)
  {
    case 2: return "ps4Pro";
    case 9: return "ps5Pro";
    case 5: return "xboxOneX";
    case 7: return "xboxScarlettX";
    default: return nullptr;
  }
}

// "<settings name without its .blk><part>.patch", bounded to the buffer.
void make_patch_name(char (&buf)[516], const char *fname, const char *part)
{
  size_t len = strlen(fname);
  // The dot is kept when the extension is cut: "settings.blk" gives length 9, "settings.", and
  // with "linux64" the result is "settings.linux64.patch". Any other extension stays, so "cfg.txt"
  // becomes "cfg.txtlinux64.patch".
  if (const char *dot = strrchr(fname, '.'); dot && dd_stricmp(dot, ".blk") == 0)
    len = size_t(dot - fname) + 1;
  len = std::min(len, sizeof(buf) - 1);
  memcpy(buf, fname, len);
  buf[len] = 0;
  strncat(buf, part, sizeof(buf) - 1 - strlen(buf));
  strncat(buf, ".patch", sizeof(buf) - 1 - strlen(buf));
}

void apply_patch_file(DataBlock &settings, const char *fname)
{
  // The command line is read here regardless of the caller's apply_command_line flag. The block
  // has to outlive the loop, since platform may point into it.
  DataBlock cmdline;
  tsg_apply_command_line_to_config(&cmdline, nullptr);
  const char *platform = cmdline.getStr("usePlatformPatch", get_platform_string_id());

  // The model's patch is tried before the platform's, and the first file that opens ends the
  // search, even if it then fails to parse.
  const char *parts[2] = {console_model_patch_part(int(get_console_model())), platform};
  for (const char *part : parts)
  {
    if (!part)
      continue;
    char name[516];
    make_patch_name(name, fname, part);
    df_handle h = df_open(name, DF_READ | DF_NO_MISSING_HOOK);
    if (!h)
      continue;
    const int len = df_length(h);
    // Leaves room for two newlines and a closing zero, with a minimum of 16 bytes. A 5-byte patch
    // gets a 16-byte buffer, of which 8 bytes are parsed: the text, "\n\n" and the zero.
    std::vector<char> text(size_t(std::max(len, 0) + 3 < 16 ? 16 : std::max(len, 0) + 3), 0);
    const bool read = len >= 0 && (len == 0 || df_read(h, text.data(), len) == len);
    df_close(h);
    if (read)
    {
      text[size_t(len)] = '\n';
      text[size_t(len) + 1] = '\n';
    }
    if (read && parse_patch(settings, text.data(), size_t(len) + 3))
      logdbg("%s: patching with %s - %s", "tsg_load_settings_blk", name, "OK");
    else
    {
      logdbg("Patch `%s`: %d bytes", name, len);
      logerr("%s: patching with %s - %s", "tsg_load_settings_blk", name, "Failed!");
    }
    return;
  }
}

void apply_tex_streaming(DataBlock &settings, bool load_tex_streaming)
{
  const char *tex_file = settings.getStr("texStreamingFile", nullptr);
  if (!tex_file)
    return;
  if (!load_tex_streaming)
  {
    // The file is not read in this mode; the block is only made to exist, and texStreamingFile
    // stays in the settings.
    settings.addBlock("texStreaming");
    return;
  }
  const std::string file = tex_file;
  DataBlock loaded;
  if (!loaded.load(file.c_str()))
    TMV_FATAL("failed to load texStreamingFile=%s", file.c_str());
  const DataBlock *tex = loaded.getBlockByName(loaded.getNameId("texStreaming"));
  if (!tex)
    TMV_FATAL("failed to get %s block in texStreamingFile=%s", "texStreaming", file.c_str());
  // The blocks written in the settings file are removed first, so the loaded one replaces them
  // instead of standing beside them.
  settings.removeBlock("texStreaming");
  settings.removeParam("texStreamingFile");
  settings.addNewBlock(tex, "texStreaming");
}

bool is_empty(const DataBlock &b) { return b.paramCount() == 0 && b.blockCount() == 0; }

void apply_overrides(DataBlock &settings, const DataBlock &cmdline_cfg, const DataBlock &overrides,
  bool force_apply_all, bool keep_copy)
{
  if (is_empty(overrides) && is_empty(cmdline_cfg))
    return;
  // Works on a copy because tsg_apply_config_blk_ex removes refused entries from the block it is
  // given, and overrides belongs to the caller.
  DataBlock work;
  work.setFrom(&overrides);
  // The command line wins over the override file: its blocks are merged in, its params replace the file's.
  DataBlock blocks_only;
  for (int i = 0; i < cmdline_cfg.blockCount(); i++)
    blocks_only.addNewBlock(cmdline_cfg.getBlock(i), nullptr);
  blkmerge::OverrideAll all;
  merge_data_block(work, blocks_only, all);
  // All names are removed before any param is added, so a param given twice on the command line
  // keeps both values.
  for (int i = 0; i < cmdline_cfg.paramCount(); i++)
    work.removeParam(cmdline_cfg.getParamName(i));
  for (int i = 0; i < cmdline_cfg.paramCount(); i++)
    addOverrideParam(work, cmdline_cfg, i, false, nullptr);
  if (!is_empty(work))
    tsg_apply_config_blk_ex(settings, work, force_apply_all, keep_copy, false);
}
} // namespace

void tsg_load_settings_blk_ex(const DataBlock &cmdline_cfg, const char *fname, const DataBlock &overrides,
  bool force_apply_all, bool keep_copy, bool load_tex_streaming)
{
  DataBlock &settings = *get_settings_blk();
  // Copied: the reload below replaces the string that holds the previous path.
  const std::string name = fname ? fname : settings.getStr("__settings_blk_path", "settings.blk");

  // ROBUST stays set through all the steps below and is cleared at the end.
  dblk::load(settings, name.c_str(), dblk::ReadFlag::ROBUST);
  apply_tex_streaming(settings, load_tex_streaming);
  apply_patch_file(settings, name.c_str());
  apply_overrides(settings, cmdline_cfg, overrides, force_apply_all, keep_copy);
  // Written last, so a __settings_blk_path coming from the file, a patch or an override cannot
  // replace the path really loaded.
  settings.setStr("__settings_blk_path", name.c_str());
  dblk::clr_flag(settings, dblk::ReadFlag::ROBUST);
}

void tsg_load_settings_blk(bool apply_command_line, const char *fname, const char *override_fname,
  bool force_apply_all, bool keep_copy, bool load_tex_streaming)
{
  DataBlock overrides;
  // A missing override file leaves the block empty, which apply_overrides treats as nothing to
  // apply.
  if (override_fname && dd_file_exist(override_fname))
    dblk::load(overrides, override_fname, dblk::ReadFlag::ROBUST);
  DataBlock cmdline;
  if (apply_command_line)
    tsg_apply_command_line_to_config(&cmdline, nullptr);
  tsg_load_settings_blk_ex(cmdline, fname, overrides, force_apply_all, keep_copy, load_tex_streaming);
}
