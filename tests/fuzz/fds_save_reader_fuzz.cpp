// Disk-save files of any content through the reader, against a fixed
// identity and against the identity the file itself names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/fds_save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<fds_saved_side> sides;
    const char* reason = nullptr;
    fds_image_identity id{0x12345678, 65500, 0x1122334455667788ull, 1, 65500};
    fds_save_parse(data, size, id, &sides, &reason);
    if (size >= 32) {
        std::memcpy(&id.crc32, data + 12, 4);
        std::memcpy(&id.fnv64, data + 16, 8);
        std::memcpy(&id.total, data + 24, 4);
        std::memcpy(&id.side_count, data + 28, 2);
        std::memcpy(&id.side_size, data + 30, 2);
        if (fds_save_parse(data, size, id, &sides, &reason)) {
            volatile uint8_t sink = 0;
            for (const fds_saved_side& s : sides) sink = sink ^ s.bytes[s.size - 1];
        }
    }
    return 0;
}
