// The disk-loading assist's settings and their resolution.
#include "host/fds_hle_host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "host/fds_bios.h"
#include "host/text_line.h"
#include "machine/console.h"
#include "native/module.h"
#include "platform/file_io.h"

// Decides whether automatic side changes and fast loads are on, and passes the outcome to the disk
// core and the user. Requests from five layers collect in s_req; hle_apply picks the strongest
// given value for each axis, tests it against the disk facts and writes s_plan, s_core and s_text
// together. Start-up must run after the BIOS and the disk are loaded, because the anchor is
// confirmed by reading console memory and the side headers are counted. Later changes alter one
// layer and call hle_apply again.
const nes_fds_hle_axes_table nes_fds_hle_axes = {{
    {"auto-swap", "AutoSwap", "Auto disk swap", "Put in the side the game asks for."},
    {"fast-load", "FastLoad", "Fast disk loading", "Run disk loads at full speed."},
}};

namespace {

// Two-element arrays here and in the plan hold auto-swap at index 0 and fast-load at index 1, the
// order of nes_fds_hle_axes.
hle_req s_req;
hle_plan s_plan;
cyc_fds_hle_config s_core;
char s_text[48] = "";

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '+'; }

// Compares a word of the list (length n) with a name, case-blind, with "-"
// and "_" alike.
bool word_is(const char* w, size_t n, const char* name) {
    // The word lies inside a longer text without a terminator, so its length decides first. Only
    // the word is folded; the name must come in lower case with dashes. "AUTO_SWAP" matches
    // "auto-swap".
    if (std::strlen(name) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = char(std::tolower(static_cast<unsigned char>(w[i])));
        char b = name[i];
        if (a == '_') a = '-';
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool nes_fds_hle_parse(const char* text, fds_hle_words* layer, const char** bad) {
    // Words apply from left to right and a later one wins: "all,no-auto-swap" leaves 0 and 1. An
    // axis that no word mentions stays -1, so a weaker layer can still decide it.
    layer->v[0] = layer->v[1] = -1;
    if (bad) *bad = nullptr;
    if (!text) return true;
    const char* p = text;
    for (;;) {
        while (*p && separator(*p)) ++p;
        if (!*p) return true;
        const char* w = p;
        while (*p && !separator(*p)) ++p;
        const size_t n = size_t(p - w);
        if (word_is(w, n, "auto-swap")) {
            layer->v[0] = 1;
        } else if (word_is(w, n, "fast-load")) {
            layer->v[1] = 1;
        } else if (word_is(w, n, "no-auto-swap")) {
            layer->v[0] = 0;
        } else if (word_is(w, n, "no-fast-load")) {
            layer->v[1] = 0;
        } else if (word_is(w, n, "all") || word_is(w, n, "on")) {
            layer->v[0] = layer->v[1] = 1;
        } else if (word_is(w, n, "off") || word_is(w, n, "none")) {
            layer->v[0] = layer->v[1] = 0;
        } else {
            // Words before the unknown one have already changed the layer, so it must not be used
            // after false.
            if (bad) *bad = w;
            return false;
        }
    }
}

uint32_t hle_anchor(const char* bios_path, uint32_t bios_crc32) {
    uint32_t anchor = 0, pointer = 0;
    uint8_t check[3];
    size_t check_size = 0;
    if (bios_crc32 == 0x5E607DCF) {
        anchor = 0xE445;
        pointer = 0;
        check[0] = 0x20;
        check[1] = 0xE3;
        check[2] = 0xE6;
        check_size = 3;
    } else if (bios_path && *bios_path) {
        char toml[1100];
        cyc_fds_bios_toml_path(bios_path, toml, sizeof toml);
        if (FILE* f = file_open_read(toml, FDS_BIOS_TOML_MAX_BYTES, nullptr, nullptr, "the disk BIOS's side file")) {
            char line[TEXT_LINE_MAX_CHARS + 1];
            while (read_text_line(f, line)) {
                unsigned value = 0;
                // Either key may be written bare or in quotes. The pointer is cut to eight bits so
                // that it stays within bits 16-23 of the result.
                if (std::sscanf(line, " hle_id_check = 0x%x", &value) == 1 ||
                    std::sscanf(line, " hle_id_check = \"0x%x\"", &value) == 1)
                    anchor = value;
                else if (std::sscanf(line, " hle_id_pointer = 0x%x", &value) == 1 ||
                         std::sscanf(line, " hle_id_pointer = \"0x%x\"", &value) == 1)
                    pointer = value & 0xFF;
            }
            std::fclose(f);
        }
        check[0] = 0x20;
        check_size = 1;
    }
    // This also ends the case where nothing was found, as the anchor is then still 0. The bytes
    // below are read from the console, so the BIOS must be in place; a mismatch gives 0 instead of
    // a wrong anchor.
    if (anchor < 0xE000 || anchor > 0xFFFF) return 0;
    for (size_t i = 0; i < check_size; ++i) {
        uint8_t b = 0;
        if (anchor + i > 0xFFFF || !cyc_debug_peek(uint16_t(anchor + i), &b) || b != check[i]) return 0;
    }
    return anchor | pointer << 16;
}

bool nes_fds_hle_block1(const uint8_t* stream, size_t size, uint8_t block[56]) {
    if (!stream) return false;
    size_t mark = 0;
    while (mark < size && stream[mark] == 0) ++mark;
    // From the mark on, 57 bytes are needed: the 0x80 itself and the 56 of the block, whose first
    // byte is 1. A null block only asks whether the header is there.
    if (mark >= size || stream[mark] != 0x80 || size - mark < 57 || stream[mark + 1] != 1) return false;
    if (block) std::memcpy(block, stream + mark + 1, 56);
    return true;
}

void hle_apply() {
    // Strongest first. The search stops at the first value that is not -1, and 0 counts as given:
    // "off" on the command line beats a 1 in the settings.
    const fds_hle_words* layers[5] = {&s_req.toggle, &s_req.cli, &s_req.env, &s_req.settings, &s_req.game_toml};
    static const char* const names[5] = {"toggle", "cli", "env", "settings", "game.toml"};
    hle_plan plan{};
    bool any = false;
    for (int axis = 0; axis < 2; ++axis) {
        int value = 0;
        plan.source[axis] = "default";
        for (int l = 0; l < 5; ++l) {
            if (layers[l]->v[axis] >= 0) {
                value = layers[l]->v[axis];
                plan.source[axis] = names[l];
                any = true;
                break;
            }
        }
        if (!value) continue;
        // Only the first reason that applies is kept. Fast-load needs just a disk program;
        // auto-swap also needs an anchor, a second side to change to and a header on every side.
        if (!s_req.disk_program) {
            plan.refused[axis] = 1;
            plan.reason[axis] = "not a Famicom Disk System program";
        } else if (axis == 0 && !s_req.anchor_known) {
            plan.refused[axis] = 1;
            plan.reason[axis] = "no disk-ID check anchor is known for this BIOS";
        } else if (axis == 0 && s_req.side_count < 2) {
            plan.refused[axis] = 1;
            plan.reason[axis] = "the image has one side";
        } else if (axis == 0 && s_req.sides_with_header < s_req.side_count) {
            plan.refused[axis] = 1;
            plan.reason[axis] = "a side has no readable disk header";
        } else {
            plan.on[axis] = 1;
        }
    }
    plan.anchor_known = s_req.disk_program ? s_req.anchor_known : 0;
    s_plan = plan;
    s_core.auto_swap = plan.on[0];
    s_core.fast_load = plan.on[1];
    cyc_fds_hle_configure(&s_core);
    std::snprintf(s_text, sizeof s_text, "HLE%s%s%s%s", plan.on[0] ? " SWAP" : "", plan.on[1] ? " FAST" : "",
                  !plan.on[0] && !plan.on[1] ? " OFF" : "", plan.refused[0] ? " (NO SWAP)" : "");
    if (!any) return;
    std::printf("fds hle:");
    for (int axis = 0; axis < 2; ++axis) {
        const char* state = plan.on[axis] ? "on" : plan.refused[axis] ? "REFUSED" : "off";
        std::printf("%s %s %s (%s)%s%s", axis ? "," : "", nes_fds_hle_axes.axes[axis].word, state,
                    plan.source[axis], plan.refused[axis] ? ": " : "", plan.refused[axis] ? plan.reason[axis] : "");
    }
    std::printf("\n");
}

bool fds_hle_host_startup(const char* cli_words, const int8_t settings[2], const char* bios_path,
                          uint32_t bios_crc32) {
    const char* bad = nullptr;
    if (!nes_fds_hle_parse(cyc_native_fds_hle, &s_req.game_toml, &bad)) {
        std::fprintf(stderr, "game.toml [fds] hle: unknown word at '%s'\n", bad);
        return false;
    }
    if (!nes_fds_hle_parse(std::getenv("CARVALLEX_FDS_HLE"), &s_req.env, &bad)) {
        std::fprintf(stderr, "CARVALLEX_FDS_HLE: unknown word at '%s' (auto-swap, fast-load, all, off)\n", bad);
        return false;
    }
    if (!nes_fds_hle_parse(cli_words, &s_req.cli, &bad)) {
        std::fprintf(stderr, "--fds-hle: unknown word at '%s' (auto-swap, fast-load, all, off)\n", bad);
        return false;
    }
    s_req.settings.v[0] = settings ? settings[0] : -1;
    s_req.settings.v[1] = settings ? settings[1] : -1;
    s_req.toggle.v[0] = s_req.toggle.v[1] = -1;
    const uint32_t anchor = hle_anchor(bios_path, bios_crc32);
    s_core.id_check = uint16_t(anchor);
    s_core.id_pointer = uint16_t(anchor >> 16);
    s_req.disk_program = 1;
    // A found anchor is at least 0xE000, so a zero here can only mean that none was found.
    s_req.anchor_known = s_core.id_check != 0;
    s_req.side_count = cyc_fds_side_count();
    s_req.sides_with_header = 0;
    for (uint32_t s = 0; s < s_req.side_count; ++s) {
        uint32_t size = 0;
        const uint8_t* stream = cyc_fds_side_stream(s, &size);
        if (stream && nes_fds_hle_block1(stream, size, nullptr)) s_req.sides_with_header++;
    }
    hle_apply();
    return true;
}

void cyc_host_hle_user_set(int axis, int value) {
    if (axis != 0 && axis != 1) return;
    // A negative value withdraws the setting and lets game.toml decide. While a toggle is set for
    // the axis it still outranks this layer.
    s_req.settings.v[axis] = int8_t(value > 0 ? 1 : value == 0 ? 0 : -1);
    hle_apply();
    std::fflush(stdout);
}

const char* cyc_host_hle_toggle(int axis) {
    if (axis != 0 && axis != 1) return s_text;
    // Reverses the state in force, not the last request. A refused axis is off, so toggling it
    // asks for 1 again and is refused again while the disk facts stay the same.
    s_req.toggle.v[axis] = int8_t(s_plan.on[axis] ? 0 : 1);
    hle_apply();
    std::fflush(stdout);
    return s_text;
}

hle_plan cyc_host_hle_plan() { return s_plan; }
hle_req cyc_host_hle_request() { return s_req; }
const char* cyc_host_hle_text() { return s_text; }

void fds_hle_host_set_request(const hle_req& req, uint16_t id_check, uint16_t id_pointer) {
    // Nothing is resolved here: the plan, the core and the text keep their old state until
    // hle_apply is called.
    s_req = req;
    s_core.id_check = id_check;
    s_core.id_pointer = id_pointer;
}
