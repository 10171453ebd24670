// PNG writer: 8-bit RGB pictures in stored (uncompressed) deflate blocks, so no
// compression library is needed. Used for screenshots and presented pictures.
#pragma once

#include <cstdint>

// Writes a width x height picture of 0x00RRGGBB pixels (the top byte is ignored,
// so ARGB buffers can be passed as they are), rows from the top, to path.
// True when the file was written and closed without error. Pictures with no
// pixels (width or height 0 or below) and pictures whose image data would not
// fit one PNG chunk are refused with false and no file. The file is opened as
// every plain output is (platform/file_out.h); *error, when given, receives
// the reason of a failure for plat_out_reason.
bool cyc_write_png(const char* path, const uint32_t* pixels, int width, int height, int* error = nullptr);
