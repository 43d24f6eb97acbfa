// zstd whole-buffer and stream-to-stream packing, contexts, shared dictionaries and dictionary training.
// Results of the whole-buffer functions are the library's sizes or error codes (test with ZSTD_isError).
#pragma once
#include <ioSys/tmv_zstdIo.h>

size_t zstd_compress_bound(size_t size);
size_t zstd_compress(void *dst, size_t dst_cap, const void *src, size_t src_size, int level, unsigned window_log = 0);
size_t zstd_decompress(void *dst, size_t dst_cap, const void *src, size_t src_size);
size_t zstd_compress_with_dict(ZSTD_CCtx *ctx, void *dst, size_t dst_cap, const void *src, size_t src_size,
  const ZSTD_CDict *dict);
size_t zstd_decompress_with_dict(ZSTD_DCtx *ctx, void *dst, size_t dst_cap, const void *src, size_t src_size,
  const ZSTD_DDict *dict);
int zstd_compress_data_solid(IGenSave &dest, IGenLoad &src, size_t size, int level, unsigned window_log = 0);

// One frame each. A size of size_t(-1) compresses until the source runs dry.
int64_t zstd_stream_compress_data(IGenSave &dest, IGenLoad &src, size_t size, int level, unsigned window_log = 0);
int64_t zstd_stream_compress_data_with_dict(IGenSave &dest, IGenLoad &src, size_t size, int level,
  const ZSTD_CDict *dict, unsigned window_log = 0);
int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, size_t compr_size);
int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src);
// compr_size 0 means no bound.
int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, size_t compr_size, const ZSTD_DDict *dict);

ZSTD_CCtx *zstd_create_cctx();
void zstd_destroy_cctx(ZSTD_CCtx *ctx);
ZSTD_DCtx *zstd_create_dctx(bool tmp);
void zstd_destroy_dctx(ZSTD_DCtx *ctx);
// By reference the caller keeps the bytes alive as long as the dictionary.
ZSTD_CDict *zstd_create_cdict(tmv::Span<const char> dict, int level, bool use_dict_by_ref = false);
void zstd_destroy_cdict(ZSTD_CDict *dict);
ZSTD_DDict *zstd_create_ddict(tmv::Span<const char> dict, bool use_dict_by_ref = false);
void zstd_destroy_ddict(ZSTD_DDict *dict);
// Trains a dictionary from the concatenated samples; its size, 0 on failure.
size_t zstd_train_dict_buffer(tmv::Span<char> dict_buf, int level, tmv::Span<const char> samples,
  tmv::Span<const size_t> sample_sizes);
