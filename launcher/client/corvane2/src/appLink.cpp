// The desktop entry that puts the launcher into the desktop's application menu, written once per user.
#include "startApp.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Exec takes a command line: an argument with a reserved character goes in double quotes, where '"', '`', '$'
// and '\' take a backslash; '%' starts a field code, so a literal one is doubled.
zv::string exec_value(const zv::string &path)
{
  const bool quote = path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != zv::string::npos;
  zv::string out;
  if (quote)
    out += '"';
  for (char c : path)
  {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    if (c == '%')
      out += '%';
    out += c;
  }
  if (quote)
    out += '"';
  return out;
}

// A value of the file itself: a backslash is written as two.
zv::string string_value(const zv::string &text)
{
  zv::string out;
  for (char c : text)
  {
    if (c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

bool has_control(const zv::string &s)
{
  for (char c : s)
    if ((unsigned char)c < 0x20 || c == 0x7F)
      return true;
  return false;
}
} // namespace

ZvPath launcher_home_dir()
{
  const char *home = getenv("HOME");
  if (home && home[0] == '/')
    return ZvPath(home);
  return ZvFs::getHomeDir();
}

bool desktop_entry_text(const zv::string &exe, const zv::string &icon, zv::string &out)
{
  if (has_control(exe) || has_control(icon))
    return false;
  out = "[Desktop Entry]\nVersion=1.0\nName=Skyrend\nExec=" + string_value(exec_value(exe)) +
        "\nTerminal=false\nType=Application\nIcon=" + string_value(icon) +
        "\nCategories=GNOME;GTK;Network\nStartupNotify=true\n";
  out += "StartupWMClass=Skyrend (Vulkan, 64bit)\n";
  return true;
}

void createApplicationLink()
{
  ZvPath folder = launcher_home_dir();
  folder.append(".local/share/applications");
  if (!ZvFs::dirExists(folder) && !ZvFs::createTree(folder))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't create folder %s", folder.c_str());
    return;
  }
  ZvPath file = folder;
  file.append(DESKTOP_ENTRY_NAME);
  if (ZvFs::fileExists(file))
    return;
  const ZvPath exe = ZvFs::getCurrentExePath();
  const ZvPath icon = ZvPath::combine(exe.base(), "launcher.ico");
  zv::string text;
  if (!desktop_entry_text(exe.str(), icon.str(), text))
  {
    logmessage(LOGLEVEL_DEBUG, "Not writing %s: the launcher's path holds a control character", file.c_str());
    return;
  }
  ZvFs::saveFile(file, text);
}
