// Copying between streams and files in 32 KiB pieces.
#pragma once
#include <ioSys/tmv_genIo.h>

void copy_stream_to_stream(IGenLoad &from, IGenSave &to, int size);
void write_zeros(IGenSave &to, int size);
// A file shorter than `size` is padded with zeros up to `size`.
void copy_file_to_stream(void *df_handle, IGenSave &to, int size);
void copy_file_to_stream(void *df_handle, IGenSave &to);
// Throws IGenSave::SaveException "file not found" when the file cannot be opened.
void copy_file_to_stream(const char *fname, IGenSave &to);
