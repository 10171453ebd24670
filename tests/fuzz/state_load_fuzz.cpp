// Fuzz target for save-state loading. The first input byte picks the running
// program (one busy test image per board family); the rest is handed to
// cyc_state_load as a state file; when the selector's top bit is set, a
// "CRC " section in it is first made to match, so mutations reach the checks
// behind the integrity check. A refused state must leave every byte of
// the machine as it was; an accepted one must run two frames clean, after
// which the machine goes back to its start state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../unit/state_rig.h"
#include "machine/ines.h"
#include "extensions/state_file.h"
#include "host/state_chunk.h"

namespace {

constexpr int FAMILIES[] = {0, 1, 4, 5, 69};
constexpr int FAMILY_COUNT = sizeof FAMILIES / sizeof FAMILIES[0];

int s_running = -1;
std::vector<uint8_t> s_start;

// Boots the family's image and keeps a state of it to go back to.
void run_family(int family) {
    if (family == s_running) return;
    if (!state_rig::boot(state_rig::busy_image(FAMILIES[family], FAMILIES[family] == 0))) std::abort();
    state_rig::run_frames(2);
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!cyc_state_save(&data, &size, nullptr, 0)) std::abort();
    s_start.assign(data, data + size);
    std::free(data);
    s_running = family;
}

// Rewrites the first "CRC " section of four bytes to the CRC-32 of all bytes
// before it.
void fix_crc(std::vector<uint8_t>& state) {
    for (size_t at = 32; at + 8 <= state.size();) {
        uint32_t length;
        std::memcpy(&length, &state[at + 4], 4);
        if (length > state.size() - at - 8) return;
        if (std::memcmp(&state[at], "CRC ", 4) == 0 && length == 4) {
            const uint32_t crc = nes_crc32(0, state.data(), at);
            std::memcpy(&state[at + 8], &crc, 4);
            return;
        }
        at += 8 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        cyc_state_set_host(&HOST_STATE);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    run_family(data[0] % FAMILY_COUNT);
    std::vector<uint8_t> state(data + 1, data + size);
    if (data[0] & 0x80) fix_crc(state);
    const state_rig::machine_bytes before = state_rig::machine_bytes::take();
    char error[256];
    if (!cyc_state_load(state.data(), state.size(), error, sizeof error)) {
        if (!(state_rig::machine_bytes::take() == before)) std::abort();
        return 0;
    }
    state_rig::run_frames(2);
    if (!cyc_state_load(s_start.data(), s_start.size(), error, sizeof error)) std::abort();
    return 0;
}
