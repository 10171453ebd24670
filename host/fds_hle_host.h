// The disk-loading assist's settings: five request layers resolved into a
// plan, the refusals, the status text and report line, and the BIOS anchor
// at which the assist recognises a disk-ID request.
#pragma once
#include <cstddef>
#include <cstdint>

// One layer of requests: auto-swap, then fast-load; -1 not given, 0 off, 1 on.
struct fds_hle_words {
    int8_t v[2];
};

struct hle_req {
    fds_hle_words game_toml, settings, env, cli, toggle;
    uint8_t disk_program;
    uint8_t anchor_known;
    uint32_t side_count;
    uint32_t sides_with_header;
};

struct hle_plan {
    uint8_t on[2];
    uint8_t refused[2];
    const char* reason[2];
    const char* source[2];
    uint8_t anchor_known;
};

struct fds_hle_axis {
    const char* word;
    const char* key;
    const char* label;
    const char* help;
};
struct nes_fds_hle_axes_table {
    fds_hle_axis axes[2];
};
extern const nes_fds_hle_axes_table nes_fds_hle_axes;

// Parses a word list into a layer; on an unknown word false, with bad
// pointing at it (the rest of the text). A null text gives -1, -1.
bool nes_fds_hle_parse(const char* text, fds_hle_words* layer, const char** bad);
// The anchor: id_check in bits 0-15, id_pointer in bits 16-23; 0 when none.
uint32_t hle_anchor(const char* bios_path, uint32_t bios_crc32);
// Finds a side's disk-info block and copies its 56 bytes.
bool nes_fds_hle_block1(const uint8_t* stream, size_t size, uint8_t block[56]);
// Resolves the layers, configures the assist, rebuilds the text, prints the
// report line when a layer gives a value.
void hle_apply();

// Host disk start-up: fills the layers from the module, the environment, the
// command line and the window's settings word, finds the anchor and applies.
// False (after the message) on an unknown word.
bool fds_hle_host_startup(const char* cli_words, const int8_t settings[2], const char* bios_path,
                          uint32_t bios_crc32);

void cyc_host_hle_user_set(int axis, int value);
const char* cyc_host_hle_toggle(int axis);
hle_plan cyc_host_hle_plan();
hle_req cyc_host_hle_request();
const char* cyc_host_hle_text();

// Test support: replaces the request record (the layers and disk facts).
void fds_hle_host_set_request(const hle_req& req, uint16_t id_check, uint16_t id_pointer);
