// IPS patches of any content applied to a small source, both passes, as the
// import does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/fds_save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t source[300] = {1, 2, 3, 4, 5};
    size_t result = 0;
    if (!nes_fds_ips_apply(data, size, source, sizeof source, nullptr, 0, &result)) return 0;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(result ? result : 1));
    if (!out) return 0;
    size_t again = 0;
    nes_fds_ips_apply(data, size, source, sizeof source, out, result, &again);
    std::free(out);
    return 0;
}
