// The miss log (the generator's cycle seed file of ROM entries still to
// translate) as the headless run merges the previous run's file into its
// table before rewriting it, with a 16 KB cartridge loaded.
//
// Checked besides "no crash":
// - merging is deterministic and additive: the file merged twice into an
//   empty table gives every count doubled (saturating);
// - the table written out and merged into an empty table gives the same
//   table (the writer's lines are all read back).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/outputs.h"
#include "nes_rom.h"

namespace {

void merge_text(const std::string& text, uint32_t* table, uint64_t slots) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(f != nullptr);
    miss_log_merge(f, table, slots);
    std::fclose(f);
}

// Whether `twice` holds every count of `once` doubled (saturating). Kept out
// of the coverage instrumentation: it compares every slot on every case.
__attribute__((no_sanitize("coverage"))) bool doubled(const std::vector<uint32_t>& once,
                                                       const std::vector<uint32_t>& twice) {
    for (size_t i = 0; i < once.size(); ++i) {
        const uint64_t d = 2 * uint64_t(once[i]);
        if (twice[i] != (d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint64_t slots = [] {
        FUZZ_CHECK(fuzz_power_on(fuzz_rom_image()));
        return cyc_run_miss_slots();
    }();
    static std::vector<uint32_t> once(slots), twice(slots), back(slots);
    if (size == 0) return 0;  // fmemopen needs at least one byte
    const std::string text(reinterpret_cast<const char*>(data), size);

    const size_t bytes = slots * sizeof(uint32_t);
    std::memset(once.data(), 0, bytes);
    std::memset(twice.data(), 0, bytes);
    merge_text(text, once.data(), slots);
    merge_text(text, twice.data(), slots);
    merge_text(text, twice.data(), slots);
    FUZZ_CHECK(doubled(once, twice));

    // Written out and read back.
    std::string written;
    miss_log_format(&written, "fuzz", once.data(), slots, nullptr, nullptr);
    std::memset(back.data(), 0, bytes);
    merge_text(written, back.data(), slots);
    FUZZ_CHECK(std::memcmp(back.data(), once.data(), bytes) == 0);
    return 0;
}
