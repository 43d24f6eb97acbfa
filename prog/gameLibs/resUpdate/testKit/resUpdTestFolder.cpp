/*
 * Creates a uniquely named folder and deletes it with its contents on destruction; if creation
 * fails, root stays empty, valid() is false and the destructor removes nothing.
 */
#include "resUpdTestFolder.h"
#include <stdlib.h>
#include <filesystem>

namespace resupdtest
{
TmpFolder::TmpFolder(const std::string &parent)
{
  std::error_code ec;
  std::string base = parent.empty() ? std::filesystem::temp_directory_path(ec).string() : parent;
  // mkdtemp fills in the six trailing letters.
  std::string templ = base + "/resupd." + std::string(6, 'X');
  if (mkdtemp(templ.data()))
    root = templ;
}

TmpFolder::~TmpFolder()
{
  if (root.empty())
    return;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
} // namespace resupdtest
