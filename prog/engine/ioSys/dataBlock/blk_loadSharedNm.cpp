// Forms 3 to 5: bodies whose names continue the shared name map of the image they are read from.
#include "blk_loadForms.h"
#include "blk_shared.h"
#include <ioSys/tmv_genIo.h>

bool dblk::load_shared_nm_form(DataBlock &blk, IGenLoad &crd, uint8_t, const char *fname)
{
  const char *err = crd.getTargetVromFs() ? "missing shared namemap for binary format (\3, \4, \5)"
                                          : "binary format with shared namemap (\3, \4, \5) may be read from vromfs only";
  set_tree_flag(blk, TREE_VALID, false);
  blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), err);
  return false;
}
