// Folder listings over real files and the mounted images. Every function appends file paths to the
// caller's vector and never clears it.
#pragma once
#include <generic/tmv_vector.h>
#include <util/tmv_simpleString.h>

class String;

// Files under folder whose names end with suffix ("" for all), found on disk under the base paths; with
// subdirs, also in its subfolders (except "cvs", ".svn" and ".git").
void find_real_files_in_folder(tmv::Vector<SimpleString> &out, const char *folder, const char *suffix, bool subdirs);
// The same over the files of the mounted images.
void find_vromfs_files_in_folder(tmv::Vector<SimpleString> &out, const char *folder, const char *suffix,
  bool subdirs);
// Every file of the mounted images whose full name ends with name; returns how many were added.
int find_file_in_vromfs(tmv::Vector<SimpleString> &out, const char *name);
// For a path that begins with "%name/": out = the mount's folder followed by the rest, and true.
bool dd_resolve_named_mount(String &out, const char *path);

// Merged listing: file_suffix_to_match is "*", "*.*", "*.ext" or a plain suffix (no other wildcards). With
// both sources the whole list is sorted and freed of duplicates. Returns how many names the list gained.
int find_files_in_folder(tmv::Vector<SimpleString> &out, const char *dir_path, const char *file_suffix_to_match,
  bool vromfs, bool realfs, bool subdirs);
