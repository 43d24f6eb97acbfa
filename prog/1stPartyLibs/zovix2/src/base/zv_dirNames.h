// The entry names of one folder ("." and ".." left out); empty when the folder does not open.
#pragma once
#include <zovix2/zv_types.h>
#include <dirent.h>
#include <string.h>

inline zv::string_vector zv_dir_entry_names(const zv::string &folder)
{
  zv::string_vector names;
  DIR *d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d)
    return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(d);
  return names;
}
