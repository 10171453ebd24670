// This build has no disk media or adapter code: a disk program can be neither
// saved nor restored, so a state of the running disk system is refused as one
// of another disk image. A cartridge program never calls past
// state_disk_loaded.
#include "extensions/state_disk.h"

#include "cart/cart.h"

bool state_disk_loaded() { return cyc_is_fds(); }

size_t state_disk_media_size() { return 0; }
bool state_disk_media_save(uint8_t*, size_t) { return false; }
size_t state_disk_media_max_size() { return 0; }
bool state_disk_assist_save(uint8_t*) { return false; }

bool state_disk_prepare(const uint8_t* media, size_t media_length, const uint8_t* assist, size_t,
                        state_disk_plan* plan) {
    *plan = state_disk_plan{media, media_length, assist, nullptr};
    return false;
}

void state_disk_apply(state_disk_plan* plan) { plan->prepared = nullptr; }
void state_disk_release(state_disk_plan* plan) { plan->prepared = nullptr; }
