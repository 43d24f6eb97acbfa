// Path-name helpers of the file layer: normalisation, comparison and splitting into folder, name and extension.
#pragma once

// Paths copied into a local buffer get DD_MAX_PATH bytes: at most DD_MAX_PATH - 1 characters and the NUL.
// A longer path makes the call fail rather than act on a shortened name.
#define DD_MAX_PATH 516

extern "C"
{
  // Normalises in place: trims blanks and one pair of double quotes, turns backslashes into '/', collapses
  // separators and resolves "." and ".." components. Scheme prefixes ("asset://", "b64://") and a leading
  // named mount ("%name/") are kept as they are.
  void dd_simplify_fname_c(char *path);

  // Compares two paths after normalisation, without regard to case; false when either is longer than
  // DD_MAX_PATH - 1 characters.
  bool dd_fname_equal(const char *a, const char *b);

  // Appends '/' unless the path is empty or already ends in a separator; the caller leaves room for it.
  void dd_append_slash_c(char *path);

  const char *dd_get_fname(const char *path);
  // Points at the last '.' of the file-name part, or null when it has none.
  const char *dd_get_fname_ext(const char *path);
  // Writes the folder part with its trailing '/' into out (which must hold the path) and returns out.
  char *dd_get_fname_location(char *out, const char *path);
  // Copies the path into buf, normalises it and drops folder and extension; the result points into buf.
  // A path that does not fit into buf leaves buf empty.
  const char *dd_get_fname_without_path_and_ext(char *buf, int size, const char *path);
}
