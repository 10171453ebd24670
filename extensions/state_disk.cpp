// The disk system's part of a save state: the media block through the disk
// media's own serialize and two-step load. The loading assist keeps no state
// of its own in this build, so its block is written as zeros and taken as it
// comes.
#include "extensions/state_disk.h"

#include <cstring>

#include "cart/cart.h"
#include "cart/fds_media.h"

bool state_disk_loaded() { return cyc_is_fds(); }

size_t state_disk_media_size() { return fds_media_serialize(nullptr, 0); }

bool state_disk_media_save(uint8_t* out, size_t size) { return fds_media_serialize(out, size) == size; }

size_t state_disk_media_max_size() { return fds_media_max_block_size(); }

bool state_disk_assist_save(uint8_t* out) {
    std::memset(out, 0, STATE_DISK_ASSIST_SIZE);
    return true;
}

bool state_disk_prepare(const uint8_t* media, size_t media_length, const uint8_t* assist, size_t,
                        state_disk_plan* plan) {
    *plan = state_disk_plan{media, media_length, assist, fds_media_prepare(media, media_length)};
    return plan->prepared != nullptr;
}

void state_disk_apply(state_disk_plan* plan) {
    fds_media_commit(plan->prepared);
    plan->prepared = nullptr;
}

void state_disk_release(state_disk_plan* plan) {
    fds_media_discard(plan->prepared);
    plan->prepared = nullptr;
}
