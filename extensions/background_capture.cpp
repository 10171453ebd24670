// Background capture: the PPU's background-only colour pipeline feeds one
// colour index per output pixel into background_frame, and the save-state
// hook "cyc.background" carries pipeline and frame as a "BG01" record.
#include "extensions/background_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/state_hooks.h"
#include "machine/palette.h"

// Turns the PPU's background colours into a picture of their own. cyc_render_capture_background
// installs the per-pixel output callback and clears the old data; the callback then fills
// background_frame, which cyc_render_background converts to ARGB on request. Save and load move
// that frame and cyc_background_pipe through one fixed-size record, and cyc_background_enabled
// decides whether there is a record at all.
uint16_t background_frame[256 * 240];

namespace {

constexpr int PIXELS = 256 * 240;
constexpr uint8_t MAGIC[4] = {'B', 'G', '0', '1'};
constexpr uint32_t DOES_NOT_FIT = 0xFFFFFFFFu;

// Stays set once both hooks are in, so switching capture off and on does not register them again.
uint8_t background_registered = 0;

// Every check of a record; true when load may take it over.
bool record_ok(const uint8_t* data, uint32_t length) {
    if (!cyc_background_enabled) return length == 0;
    if (!data || length != CYC_BACKGROUND_RECORD_BYTES) return false;
    if (std::memcmp(data, MAGIC, 4) != 0) return false;
    // A pipeline byte becomes the low six bits of a colour index, so 64 or more would spill into
    // the emphasis bits.
    for (int i = 0; i < 4; ++i)
        if (data[4 + i] >= 64) return false;
    const uint8_t* frame = data + 8;
    for (int i = 0; i < PIXELS; ++i)
        if ((frame[2 * i] | frame[2 * i + 1] << 8) >= 512) return false;
    return true;
}

}  // namespace

void cyc_render_capture_background(bool on) {
    if (on && !background_registered) {
        if (!nes_mod_register_savestate_hook("cyc.background", cyc_background_state_save,
                                             cyc_background_state_load) ||
            !nes_mod_register_savestate_validator("cyc.background", cyc_background_state_validate)) {
            std::fputs("[cyc presentation] cannot register background state\n", stderr);
            std::fflush(stderr);
            std::exit(2);
        }
        background_registered = 1;
    }
    hw_background_output = cyc_render_background_output;
    cyc_background_enabled = on ? 1 : 0;
    std::memset(cyc_background_pipe, 0, sizeof cyc_background_pipe);
    std::memset(background_frame, 0, sizeof background_frame);
}

void cyc_render_background_output(int index, uint8_t emphasis, uint8_t greyscale) {
    uint8_t c = cyc_background_pipe[3];
    if (greyscale) c &= 0x30;
    // Emphasis 5 with colour 0x16 gives 5 * 64 + 22 = 342; the largest result is 511, within the
    // limit record_ok sets.
    background_frame[index] = uint16_t((emphasis & 7) << 6 | c);
}

bool cyc_render_background(uint32_t* out) {
    if (!cyc_background_enabled || !out) return false;
    for (int i = 0; i < PIXELS; ++i) out[i] = hw_palette_argb[background_frame[i] & 0x1FF];
    return true;
}

uint32_t cyc_background_state_save(uint8_t* buffer, uint32_t capacity) {
    if (!cyc_background_enabled) return 0;
    if (!buffer || capacity < CYC_BACKGROUND_RECORD_BYTES) return DOES_NOT_FIT;
    std::memcpy(buffer, MAGIC, 4);
    std::memcpy(buffer + 4, cyc_background_pipe, 4);
    uint8_t* frame = buffer + 8;
    for (int i = 0; i < PIXELS; ++i) {
        // Written low byte first, whatever the byte order of the host.
        frame[2 * i] = uint8_t(background_frame[i]);
        frame[2 * i + 1] = uint8_t(background_frame[i] >> 8);
    }
    return CYC_BACKGROUND_RECORD_BYTES;
}

int cyc_background_state_load(const uint8_t* data, uint32_t length) {
    // All checks come before the first copy, so a refused record leaves pipeline and frame as they
    // were.
    if (!record_ok(data, length)) return 0;
    // Length 0 passes record_ok only with capture off, when there is nothing to restore.
    if (length == 0) return 1;
    std::memcpy(cyc_background_pipe, data + 4, 4);
    const uint8_t* frame = data + 8;
    for (int i = 0; i < PIXELS; ++i) background_frame[i] = uint16_t(frame[2 * i] | frame[2 * i + 1] << 8);
    return 1;
}

int cyc_background_state_validate(const uint8_t* data, uint32_t length) { return record_ok(data, length) ? 1 : 0; }
