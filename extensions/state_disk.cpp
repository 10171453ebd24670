// The disk system's part of a save state: the media block through the disk
// media's own serialize and two-step load, and the loading assist's block.
#include "extensions/state_disk.h"

#include "cart/cart.h"
#include "cart/fds_hle.h"
#include "cart/fds_media.h"

static_assert(STATE_DISK_ASSIST_SIZE == FDS_HLE_BLOCK_SIZE);

bool state_disk_loaded() { return cyc_is_fds(); }

size_t state_disk_media_size() { return fds_media_serialize(nullptr, 0); }

bool state_disk_media_save(uint8_t* out, size_t size) { return fds_media_serialize(out, size) == size; }

size_t state_disk_media_max_size() { return fds_media_max_block_size(); }

bool state_disk_assist_save(uint8_t* out) {
    return fds_hle_serialize(out, STATE_DISK_ASSIST_SIZE) == STATE_DISK_ASSIST_SIZE;
}

bool state_disk_prepare(const uint8_t* media, size_t media_length, const uint8_t* assist, size_t assist_length,
                        state_disk_plan* plan) {
    *plan = state_disk_plan{media, media_length, assist, nullptr};
    // The assist's block is checked first: it allocates nothing.
    if (!fds_hle_deserialize(assist, assist_length, false)) return false;
    plan->prepared = fds_media_prepare(media, media_length);
    return plan->prepared != nullptr;
}

void state_disk_apply(state_disk_plan* plan) {
    fds_media_commit(plan->prepared);
    plan->prepared = nullptr;
    fds_hle_deserialize(plan->assist, STATE_DISK_ASSIST_SIZE, true);
}

void state_disk_release(state_disk_plan* plan) {
    fds_media_discard(plan->prepared);
    plan->prepared = nullptr;
}
