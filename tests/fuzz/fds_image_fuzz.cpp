// Disk images of any content through the media loader and the stream
// builder, in every profile and CRC form the first byte picks.
#include <cstddef>
#include <cstdint>

#include "cart/fds_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    cyc_fds_options options;
    cyc_fds_default_options(&options);
    options.profile = data[0] % 3;
    options.crc_mode = (data[0] >> 2) & 1;
    options.qd = (data[0] >> 3) & 1;
    options.boot_side = (data[0] >> 4) - 1;
    cyc_fds_load_media(data + 1, size - 1, &options);
    return 0;
}
