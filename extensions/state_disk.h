// The disk system's part of a save state: the disk media block ("FDSM") and
// the loading-assist state ("FDSH"). Everything the state file does with the
// disk system goes through these calls, so the media and adapter code plugs
// in here and nowhere else.
//
// Loading is split so that a refusal changes nothing: state_disk_prepare
// checks both blocks against the running disk system and allocates all it
// will need; state_disk_apply then cannot fail.
#pragma once
#include <cstddef>
#include <cstdint>

// Size of the loading-assist state block; part of the layout signature.
inline constexpr uint32_t STATE_DISK_ASSIST_SIZE = 80;

// True when the disk system is the loaded program.
bool state_disk_loaded();
// The media block's size now (0 when it cannot be saved), and its bytes.
size_t state_disk_media_size();
bool state_disk_media_save(uint8_t* out, size_t size);
// The largest media block the loaded disk system can write (bounds the size
// of a state file before it is read).
size_t state_disk_media_max_size();
// The loading-assist state's STATE_DISK_ASSIST_SIZE bytes.
bool state_disk_assist_save(uint8_t* out);

// What a load of the disk part needs, made ready before anything changes.
struct state_disk_plan {
    const uint8_t* media;
    size_t media_length;
    const uint8_t* assist;  // STATE_DISK_ASSIST_SIZE bytes
    void* prepared;         // owned by the disk code; freed by apply or release
};
// Checks the blocks and allocates; false refuses the state (nothing changed).
bool state_disk_prepare(const uint8_t* media, size_t media_length, const uint8_t* assist,
                        size_t assist_length, state_disk_plan* plan);
// Takes the prepared blocks over; the assist configuration (its first six
// bytes) keeps its current values.
void state_disk_apply(state_disk_plan* plan);
// Drops a prepared plan that will not be applied.
void state_disk_release(state_disk_plan* plan);
