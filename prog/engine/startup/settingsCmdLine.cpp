/*
 * Applies the "config" options of the saved command line to a DataBlock. Each value that contains
 * '=' and passes the optional filter is split into a block path and a last piece; the blocks are
 * found or made, and the last piece is parsed as BLK text and merged in. Log lines show the
 * argument with its value hidden when the key looks like a credential.
 */
#include <ctype.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <ioSys/tmv_dbNameMap.h>
#include <startup/tmv_argv.h>
#include <startup/tmv_settings.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Words that mark a key whose value is a credential and must not reach a log.
const char *const secret_words[] = {"login", "password", "passwd", "token", "secret", "auth", "cookie", "session"};

bool key_is_secret(const char *key, size_t len)
{
  std::string lower(key, len);
  for (char &c : lower)
    c = char(tolower(uint8_t(c)));
  for (const char *w : secret_words)
    if (lower.find(w) != std::string::npos)
      return true;
  return false;
}
} // namespace

// Returns either arg itself or buf, so buf must live as long as the result is used.
// "net/authToken:t=abc" is shown as "net/authToken:t=<hidden>".
const char *tsg_cli_arg_value_for_log(const char *arg, char *buf, int buf_size)
{
  const char *eq = arg ? strchr(arg, '=') : nullptr;
  if (!eq || !buf || buf_size <= 0 || !key_is_secret(arg, size_t(eq - arg)))
    return arg;
  snprintf(buf, size_t(buf_size), "%.*s=<hidden>", int(eq - arg), arg);
  return buf;
}

bool tsg_apply_command_line_arg_to_blk(DataBlock *blk, const char *arg, const char *option_name)
{
  char shown_buf[256];
  const char *shown = tsg_cli_arg_value_for_log(arg, shown_buf, sizeof(shown_buf));
  std::string text = arg ? arg : "";
  const size_t eq = text.find('=');
  const std::string path = text.substr(0, eq);

  // Every piece of the path but the last names a block, made when missing; empty pieces are skipped.
  std::vector<std::pair<size_t, size_t>> pieces;
  // Only the text before '=' is split, so slashes in the value survive. "video/mode:t=a/b" gives
  // the pieces (0, 5) and (6, 6): block "video", and "mode:t=a/b" left to parse.
  for (size_t pos = 0; pos <= path.size();)
  {
    size_t end = path.find('/', pos);
    if (end == std::string::npos)
      end = path.size();
    if (end > pos)
      pieces.emplace_back(pos, end - pos);
    pos = end + 1;
  }
  DataBlock *target = blk;
  for (size_t i = 0; i + 1 < pieces.size() && target; i++)
    target = target->addBlock(path.substr(pieces[i].first, pieces[i].second).c_str());
  const size_t last_start = pieces.empty() ? std::string::npos : pieces.back().first;

  // Parsing into a separate block keeps malformed text from leaving half-read parameters in the
  // target.
  DataBlock parsed;
  if (!target || last_start == std::string::npos ||
      !dblk::load_text(parsed, tmv::Span<const char>(text.c_str() + last_start, text.size() - last_start),
        dblk::ReadFlag::ROBUST))
  {
    logwarn("can't apply '%s' to '%s'", shown, option_name);
    return false;
  }
  blkmerge::OverrideAll all;
  merge_data_block(*target, parsed, all);
  logdbg("applied '%s' to '%s'", shown, option_name);
  return true;
}

void tsg_apply_command_line_to_config(DataBlock *blk, const TsgConfigFilter *f)
{
  int index = 0;
  // tsg_get_argv moves index past each match, which lets the loop advance. An option without a
  // value yields "", not null, so it is skipped by the '=' test without ending the loop.
  while (const char *value = tsg_get_argv("config", index))
    if (strchr(value, '=') && (!f || !*f || (*f)(value)))
      tsg_apply_command_line_arg_to_blk(blk, value, "config");
}

TsgConfigFilter gen_default_override_filter(const DBNameMap *changed)
{
  // Shared by every call and every returned filter: names add up, and a filter made earlier also
  // sees names added later.
  static DBNameMap accumulatedChangedSettings;
  if (changed)
    for (uint32_t i = 0; i < changed->nameCount(); i++)
      accumulatedChangedSettings.addNameId(changed->getName(int(i)));
  return [](const char *text) {
    if (accumulatedChangedSettings.nameCount() == 0)
      return true;
    const char *colon = strchr(text, ':');
    const size_t len = colon ? size_t(colon - text) : strlen(text);
    return accumulatedChangedSettings.getNameId(text, len) < 0;
  };
}
