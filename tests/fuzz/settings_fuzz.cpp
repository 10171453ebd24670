// The window's settings files as the window reads them: config.ini into the
// defaults, keybinds.ini into a second record whose Zapper keys are merged in,
// and the control-port variable that stands beside debug.ini (debug.ini
// itself is only tested for being readable, its bytes are never read).
//
// Checked besides "no crash":
// - the same file read twice from the defaults gives the same record;
// - lines that cannot be read keep the previous values: reading the file again
//   over its own result changes nothing;
// - every value lands in its range and every text is terminated;
// - what was read is written back and reads the same (nothing the reader
//   accepts is lost or altered by the writer).
#include <cctype>
#include <cstring>

#include "fuzz_check.h"
#include "window/settings.h"
#include "window/window_logic.h"

namespace {

bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

void check_ranges(const cyc_settings& s) {
    FUZZ_CHECK(s.window_scale >= 1 && s.window_scale <= 8);
    FUZZ_CHECK(s.fullscreen >= 0 && s.fullscreen <= 2);
    for (int32_t flag : {s.integer_scale, s.linear_filter, s.vsync, s.audio_enabled, s.skip_launcher,
                         s.zapper_mouse, s.zapper_crosshair, s.hd_pack_enabled})
        FUZZ_CHECK(flag == 0 || flag == 1);
    FUZZ_CHECK(s.volume >= 0 && s.volume <= 100);
    FUZZ_CHECK(s.view_mode >= 0 && s.view_mode <= 2);
    FUZZ_CHECK((s.zapper_seen & ~3u) == 0);
    for (int8_t v : s.fds_hle) FUZZ_CHECK(v >= -1 && v <= 1);
    FUZZ_CHECK(terminated(s.player_name, sizeof s.player_name));
    FUZZ_CHECK(terminated(s.hd_pack_dir, sizeof s.hd_pack_dir));
    FUZZ_CHECK(terminated(s.fds_bios, sizeof s.fds_bios));
    const cyc_bindings& b = s.bindings;
    for (int p = 0; p < 2; ++p) {
        FUZZ_CHECK(b.source[p] >= 0 && b.source[p] <= 2);
        FUZZ_CHECK(b.deadzone[p] >= 0 && b.deadzone[p] <= 100);
        FUZZ_CHECK(terminated(b.device[p], sizeof b.device[p]));
        for (const cyc_binding& k : b.button[p]) FUZZ_CHECK(k.key >= 0 && k.key < CYC_KEY_COUNT);
    }
    for (const cyc_binding& k : b.shortcut) FUZZ_CHECK(k.key >= 0 && k.key < CYC_KEY_COUNT);
}

// Clears what follows the terminator of each text (a shorter value written
// over a longer one leaves its tail there, which no reader looks at), and
// the blanks a text ends with: a value is stored cut to its field's size as
// it stands, so a cut can end in blanks, which the writer writes and the
// reader then trims.
void clear_tails(char* text, size_t size) {
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) n--;
    std::memset(text + n, 0, size - n);
}

// The records compared through their byte images: every record starts from
// cyc_settings_default, which clears it whole, so padding is zero in all.
bool same(cyc_settings& a, cyc_settings& b) {
    for (cyc_settings* s : {&a, &b}) {
        clear_tails(s->player_name, sizeof s->player_name);
        clear_tails(s->hd_pack_dir, sizeof s->hd_pack_dir);
        clear_tails(s->fds_bios, sizeof s->fds_bios);
        for (char* device : s->bindings.device) clear_tails(device, sizeof s->bindings.device[0]);
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = fuzz_path("config.ini");
    static const std::string written = fuzz_path("written.ini");
    fuzz_write_file(input, data, size);

    static cyc_settings first, second, third, legacy;
    cyc_settings_default(&first);
    cyc_settings_default(&second);
    FUZZ_CHECK(cyc_settings_load(&first, input.c_str(), nullptr, nullptr));
    FUZZ_CHECK(cyc_settings_load(&second, input.c_str(), nullptr, nullptr));
    check_ranges(first);
    check_ranges(second);
    FUZZ_CHECK(same(first, second));

    // Again over its own result: a refused line keeps what is there.
    FUZZ_CHECK(cyc_settings_load(&second, input.c_str(), nullptr, nullptr));
    FUZZ_CHECK(same(first, second));

    // Written and read back.
    FUZZ_CHECK(cyc_settings_save(&first, written.c_str(), nullptr));
    cyc_settings_default(&third);
    FUZZ_CHECK(cyc_settings_load(&third, written.c_str(), nullptr, nullptr));
    third.zapper_seen = first.zapper_seen;  // the written file always has both keys
    FUZZ_CHECK(same(first, third));

    // The same bytes as keybinds.ini: only its Zapper keys are taken, and only
    // where config.ini did not have them.
    cyc_settings merged;
    cyc_settings_default(&merged);
    cyc_settings_default(&legacy);
    FUZZ_CHECK(cyc_settings_load(&legacy, input.c_str(), nullptr, nullptr));
    cyc_settings before;
    std::memcpy(&before, &merged, sizeof before);
    window_merge_legacy_keys(&merged, &legacy);
    FUZZ_CHECK(merged.zapper_mouse == ((legacy.zapper_seen & CYC_SEEN_MOUSE) ? legacy.zapper_mouse : before.zapper_mouse));
    merged.zapper_mouse = before.zapper_mouse;
    merged.zapper_crosshair = before.zapper_crosshair;
    FUZZ_CHECK(same(merged, before));

    // The control port from the environment text (the first line of the input).
    std::string env(reinterpret_cast<const char*>(data), size);
    env = env.substr(0, env.find_first_of(std::string("\n\0", 2)));
    const int32_t port = window_tcp_port(0, env.c_str(), false);
    FUZZ_CHECK(window_tcp_port(0, env.c_str(), false) == port);
    FUZZ_CHECK(window_tcp_port(0, env.c_str(), true) == (port ? port : 4370));
    FUZZ_CHECK(window_tcp_port(-1, env.c_str(), true) == -1);
    return 0;
}
