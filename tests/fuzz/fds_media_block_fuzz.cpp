// Save-state media blocks of any content checked and applied against a
// loaded one-side disk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cart/fds_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool loaded = false;
    if (!loaded) {
        std::vector<uint8_t> side(65500, 0);
        const char info[] = "\x01*NINTENDO-HVC*";
        for (size_t i = 0; i < 15; ++i) side[i] = uint8_t(info[i]);
        cyc_fds_options options;
        cyc_fds_default_options(&options);
        loaded = cyc_fds_load_media(side.data(), side.size(), &options);
    }
    if (fds_media_deserialize(data, size, false)) fds_media_deserialize(data, size, true);
    return 0;
}
