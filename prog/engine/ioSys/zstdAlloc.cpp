/*
 * Supplies zstd with memory from the engine allocators and sets up its streams. Each
 * ZSTD_customMem table pairs an allocate and a free function on the same allocator, and the header
 * in front of a block tells free_to how to give it back. Frame memory is looked up anew on both
 * sides, so such a block must be freed on the thread that allocated it.
 */
#include "zstdAlloc.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_framemem.h>
#include <memory/tmv_memBase.h>
#include <memory/tmv_physMem.h>
#include <stdint.h>

// Every block carries a 16-byte header whose first word records how it was obtained.
static constexpr size_t HDR = 16;
static constexpr size_t LARGE_BLOCK = 0x80000;
enum : int64_t
{
  KIND_ALLOC = 1,
  KIND_TRY_ALLOC = -1,
  KIND_PHYS = 0,
};

static void *alloc_from(IMemAlloc *m, size_t size)
{
  size_t total = size + HDR;
  int64_t kind = KIND_ALLOC;
  void *p = nullptr;
  // The header counts: a request of 524272 bytes makes 524288, which is 0x80000 and takes the
  // large path. There physical memory is tried before the plain alloc.
  if (total >= LARGE_BLOCK)
  {
    p = m->tryAlloc(total);
    kind = KIND_TRY_ALLOC;
    if (!p)
    {
      p = tamro_phys_memory::alloc_phys_mem(total, 0, tamro_phys_memory::PM_PROT_CPU_ALL, true, false);
      kind = KIND_PHYS;
    }
  }
  if (!p)
  {
    p = m->alloc(total);
    kind = KIND_ALLOC;
  }
  *static_cast<int64_t *>(p) = kind;
  return static_cast<char *>(p) + HDR;
}

static void free_to(IMemAlloc *m, void *ptr)
{
  if (!ptr)
    return;
  char *p = static_cast<char *>(ptr) - HDR;
  int64_t kind = *reinterpret_cast<int64_t *>(p);
  if (kind == KIND_PHYS)
    tamro_phys_memory::free_phys_mem(p, false);
  else if (kind == KIND_ALLOC || kind == KIND_TRY_ALLOC)
    m->free(p);
  else
    __builtin_trap(); // corrupted block header
}

static void *zstd_alloc_tmp(void *, size_t size) { return alloc_from(tmpmem, size); }
static void zstd_free_tmp(void *, void *p) { free_to(tmpmem, p); }
static void *zstd_alloc_frame(void *, size_t size) { return alloc_from(framemem_ptr(), size); }
static void zstd_free_frame(void *, void *p) { free_to(framemem_ptr(), p); }

const ZSTD_customMem ZSTD_tamroCMem = {&zstd_alloc_tmp, &zstd_free_tmp, nullptr};
const ZSTD_customMem ZSTD_framememCMem = {&zstd_alloc_frame, &zstd_free_frame, nullptr};

size_t zstd_init_cstream(ZSTD_CCtx *strm, int level, unsigned long long pledged_size)
{
  // A session reset keeps parameters and dictionary, so the dictionary is dropped next; a caller
  // that wants one must reference it after this call. The first error ends the chain and is
  // returned.
  size_t r = ZSTD_CCtx_reset(strm, ZSTD_reset_session_only);
  if (!ZSTD_isError(r))
    r = ZSTD_CCtx_refCDict(strm, nullptr);
  if (!ZSTD_isError(r))
    r = ZSTD_CCtx_setParameter(strm, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r))
    r = ZSTD_CCtx_setPledgedSrcSize(strm, pledged_size);
  return r;
}

ZSTD_DCtx *zstd_make_dstream(const ZSTD_DDict *dict, bool tmp, const char *init_cond)
{
  ZSTD_DCtx *strm = ZSTD_createDStream_advanced(tmp ? ZSTD_framememCMem : ZSTD_tamroCMem);
  G_ASSERT_TEXT(strm, "zstdStream");
  size_t r = ZSTD_initDStream(strm);
  G_ASSERT_TEXT(r != 0, init_cond);
  // Comes after ZSTD_initDStream, which clears any dictionary. The dictionary is referenced, not
  // copied, and must outlive the stream.
  if (dict)
    ZSTD_DCtx_refDDict(strm, dict);
  return strm;
}
