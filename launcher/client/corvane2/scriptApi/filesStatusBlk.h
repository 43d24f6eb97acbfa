// The files-status file of a game download project: every manifest file outside the zip sections with its size,
// its status in the installation and its tags, as DataBlock text in <game folder>/content/<project>.blk.
#pragma once
#include <zovix2/zv_path.h>

class IZovix2Zvp;

// True for a project name that is one plain path component: not empty, no '/' or '\', not "." or "..", and
// nothing that ZvPath::combineUntrusted refuses. A refusal logs "Unsafe path %s refused".
bool project_name_ok(const char *project);

// <folder>/content/<project> with its extension set to ".blk"; false (nothing made) for a project name that is
// empty, holds '/' or '\', or is no single path component.
bool files_status_blk_path(const ZvPath &gameFolder, const char *project, ZvPath &out);

// Writes the file for the manifest view and frees the view. The text goes to a new file of a unique name beside
// it (ZvFs::openSaveTemp), which is synced and renamed over the file once every byte is written, then the folder
// is synced: a failed write keeps the previous file, and two writers never share the temporary file. A null view
// logs "Couldn't get .zvp status for project %s" and touches nothing. All log lines are at debug level.
bool save_files_status_blk(IZovix2Zvp *zvp, const ZvPath &gameFolder, const char *project);

// The record of a manifest just saved (its bytes), before any of its files is fetched: every file of it with
// status 0 (not complete), so that the record tells from then on that an install or update is under way. False when
// the manifest does not parse or the record is not written.
bool save_new_files_status_blk(const zv::bytes &manifest, const ZvPath &gameFolder, const char *project);
