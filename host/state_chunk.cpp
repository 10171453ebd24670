// The host's save-state chunk. Every value is checked before any is taken
// over, so a refused state leaves the host's position as it was.
#include "host/state_chunk.h"

#include <cstring>

#include "host/scripts.h"
#include "machine/ring.h"

int32_t s_loaded_frame = 0;
extern const cyc_state_host HOST_STATE = {host_state_save, host_state_load};

namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// A side the drive can hold, or -1 for none.
bool side_or_none(int32_t side, int32_t count) { return side == -1 || (side >= 0 && side < count); }

}  // namespace

size_t host_state_save(uint8_t* buffer, size_t capacity) {
    if (!buffer || capacity < HOST_STATE_CHUNK_SIZE) return HOST_STATE_CHUNK_SIZE;
    host_disk_action_fields action{};
    host_disk_action_get(&action);
    std::memset(buffer, 0, HOST_STATE_CHUNK_SIZE);
    put32(buffer + 0, 1);
    put32(buffer + 4, uint32_t(disk_selected));
    put64(buffer + 8, uint64_t(cyc_ring_frame));
    put64(buffer + 16, uint64_t(int64_t(action.insert_frame)));
    put32(buffer + 24, uint32_t(action.target));
    put32(buffer + 28, uint32_t(action.last));
    buffer[32] = action.waiting ? 1 : 0;
    buffer[33] = action.shown ? 1 : 0;
    put32(buffer + 34, action.window_left);
    return HOST_STATE_CHUNK_SIZE;
}

bool host_state_load(const uint8_t* buffer, size_t size, bool apply) {
    if (!buffer || size != HOST_STATE_CHUNK_SIZE || get32(buffer) != 1) return false;
    const int64_t frame = int64_t(get64(buffer + 8));
    const int64_t insert_frame = int64_t(get64(buffer + 16));
    const int32_t selected = int32_t(get32(buffer + 4));
    const int32_t target = int32_t(get32(buffer + 24));
    const int32_t last = int32_t(get32(buffer + 28));
    const int32_t sides = host_drive_side_count();
    // The frame must be one the host can count from; a frame or side that
    // does not fit would be cut or point past the disk.
    if (frame < 0 || frame > INT32_MAX) return false;
    if (insert_frame < INT32_MIN || insert_frame > INT32_MAX) return false;
    if (!side_or_none(target, sides) || !side_or_none(last, sides)) return false;
    if (selected < 0 || selected >= (sides > 0 ? sides : 1)) return false;
    if (!apply) return true;

    host_disk_action_fields action{int32_t(insert_frame), target, last, uint8_t(buffer[32] != 0),
                                   uint8_t(buffer[33] != 0), get32(buffer + 34)};
    host_disk_action_set(action);
    disk_selected = selected;
    s_loaded_frame = int32_t(frame);
    return true;
}
