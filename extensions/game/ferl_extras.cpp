// This game's extras record, its options, the scene tracking, the ROM
// overrides, early spawning and the exit report.
#include "extensions/game/ferl_extras.h"

#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "extensions/background_capture.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "extensions/video_modes.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "native/run.h"
#include "platform/file_out.h"
#include "platform/stop_signals.h"
#include "platform/platform.h"

namespace ferl_game {

extras_state s;
bool capture_valid;

const cyc_extras_option OPTIONS[2] = {
    {"--ferl-video", 1, "original | stretch | wide"},
    {"--wide-stats", CYC_EXTRAS_FILE_OUT, "write Ferl widescreen diagnostics JSON"},
};

const cyc_extras EXTRAS = {
    nullptr,                       // user
    present,                       // present
    7,                             // reserved value
    get_view,                      // get_view
    set_view,                      // set_view
    {nullptr, nullptr, nullptr},   // reserved
    nullptr,                       // load
    nullptr,                       // save
    power_on,                      // power_on
    frame_begin,                   // frame_begin
    frame_end,                     // frame_end
    OPTIONS,                       // options
    2,                             // option count
    option,                        // option
    nullptr,                       // tcp_hook
    nullptr,                       // input
    nullptr,                       // event
    0,                             // audio rate
    nullptr,                       // audio_mix
    state_loaded,                  // state_loaded
};

namespace {

constexpr uint32_t PRG_BYTES = 524288;
constexpr uint32_t ONPOS_AT = 0x7D9BB;
// Offset 0x9BB in the last 8 KB bank, the counterpart of $E9BB, which try_spawn calls, when that
// bank is mapped at $E000.
constexpr uint32_t SPAWN_AT = 0x7E9BB;
constexpr uint32_t FOLLOW_AT = 0x7E9C3;

// Kept outside s, which power_on clears; a second power-on must not register the exit handler
// again.
bool report_registered;

const uint8_t* cart_ram(size_t* size) {
    const uint8_t* ram = cyc_cart_ram(size);
    if (!ram) *size = 0;
    return ram;
}

bool have_prg() { return hw_cart.prg_data != nullptr && hw_cart.prg_size > 0; }

uint16_t ram16(const uint8_t* ram, uint16_t address) {
    return uint16_t(ram[address] | ram[uint16_t(address + 1) & 0x7FF] << 8);
}

void apply_view(int view) {
    // The order matters: refresh_scene reads the view, and apply_overrides reads the scene it
    // leaves behind.
    s.view = view;
    cyc_video_request_width(view == 0 ? 256 : 426);
    refresh_scene();
    apply_overrides();
}

void exit_report() { report(); }

// One early spawn of object i in section j through the game's own routines.
void try_spawn(int i, int j) {
    s.spawn_attempts++;
    size_t wram_size = 0;
    uint8_t* wram = cyc_cart_ram(&wram_size);
    if (!wram || wram_size < 8192) return;
    static uint8_t ram_before[2048], wram_before[2048], ram_after[2048], wram_after[2048];
    std::memcpy(ram_before, cyc_cpu_ram(), 2048);
    std::memcpy(wram_before, wram, 2048);
    if (!cyc_mod_isolate_begin()) {
        s.isolate_failures++;
        return;
    }
    cyc_mod_poke(0x004B, uint8_t(j));
    cyc_mod_poke(0x004C, 0);
    cyc_cpu_regs regs{};
    regs.a = cyc_cpu_ram()[0x057D];
    regs.s = 0xFD;
    regs.p = 0x24;
    if (!cyc_mod_call(0xF052, &regs)) {
        cyc_mod_isolate_end();
        s.isolate_failures++;
        return;
    }
    regs = cyc_cpu_regs{};
    regs.y = uint8_t(i);
    regs.s = 0xFD;
    regs.p = 0x24;
    // The result is tested only after the copies and the end of isolation, so a failure here
    // cannot leave isolation open.
    const bool second = cyc_mod_call(0xE9BB, &regs);
    std::memcpy(ram_after, cyc_cpu_ram(), 2048);
    size_t scoped_size = 0;
    const uint8_t* scoped = cyc_cart_ram(&scoped_size);
    if (scoped && scoped_size >= 2048) std::memcpy(wram_after, scoped, 2048);
    else std::memcpy(wram_after, wram_before, 2048);
    cyc_mod_isolate_end();
    if (!second) {
        s.isolate_failures++;
        return;
    }
    bool accepted = false;
    // The nine entries belong to object slots 9-17 (0x131 is 0x128 + 9). The spawn counts only if
    // some slot holds object i with bit 7 clear now and did not before.
    for (int k = 0; k < 9 && !accepted; ++k) {
        const bool now = ram_after[0x057F + k] == uint8_t(i) && !(wram_after[0x131 + k] & 0x80);
        const bool before = ram_before[0x057F + k] == uint8_t(i) && !(wram_before[0x131 + k] & 0x80);
        accepted = now && !before;
    }
    if (!accepted) return;
    auto replay_ram = [](uint16_t first, uint16_t last) {
        for (uint32_t a = first; a <= last; ++a)
            if (ram_after[a] != ram_before[a]) cyc_mod_poke(uint16_t(a), ram_after[a]);
    };
    auto replay_wram = [](uint16_t first, uint16_t last) {
        for (uint32_t a = first; a <= last; ++a)
            if (wram_after[a - 0x6000] != wram_before[a - 0x6000]) cyc_mod_poke(uint16_t(a), wram_after[a - 0x6000]);
    };
    // Only changed bytes in these ranges are written back; other side effects, such as the values
    // poked to $004B and $004C, are not replayed.
    replay_ram(0x0070, 0x00DB);
    replay_ram(0x057F, 0x0587);
    replay_wram(0x6032, 0x6035);
    replay_wram(0x6074, 0x60FF);
    replay_wram(0x6128, 0x63FF);
    s.spawned++;
}

}  // namespace

bool supported_rom_ok() {
    // The size test comes before the compares and guarantees that the fixed offsets below lie
    // inside PRG.
    if (!supported_rom.known || !have_prg() || hw_cart.prg_size != PRG_BYTES) return false;
    const uint8_t* prg = hw_cart.prg_data;
    return std::memcmp(prg + ONPOS_AT, supported_rom.onpos, 8) == 0 &&
           std::memcmp(prg + SPAWN_AT, supported_rom.spawn, 8) == 0 && prg[FOLLOW_AT] == supported_rom.follow;
}

bool refresh_scene() {
    s.scene_active = 0;
    if (s.view != 2 || !supported_rom_ok()) return false;
    size_t wram_size = 0;
    const uint8_t* wram = cart_ram(&wram_size);
    if (!wram || wram_size < 8192) return false;
    const uint8_t* ram = cyc_cpu_ram();
    const int n = wram[0x07EE];
    if (ram[0x051E] != 1 || ram[0x0037] != 0xFF || n < 2 || n > 16 || wram[0x07EF] != 1) return false;

    const int a = ram16(ram, 0x00DD);
    const int b = ram16(ram, 0x00E0);
    const int sx = cyc_render_line_scroll_x(8);
    const int sy = cyc_render_line_scroll_y(8);
    // Finds the camera position nearest to a that fits the 512-pixel scroll: a = 510 and scroll 2
    // give -508, raised to 4, so camera_x is 514.
    int c = (sx - (a & 0x1FF)) % 512;
    if (c < -256) c += 512;
    s.camera_x = c >= 256 ? a + c - 512 : a + c;
    // The same over 480 lines: b = 470 and scroll 10 give -460, raised to 20, so camera_y is 470 +
    // 20 - 8 = 482; 488 is 480 plus the same 8.
    int d = (sy - (b % 480)) % 480;
    if (d < -240) d += 480;
    s.camera_y = d < 240 ? b + d - 8 : b + d - 488;

    // 85 is half of 426 - 256, which centres the console picture. The clamps keep the window
    // inside the level, and the picture moves off centre instead: n = 2 and camera_x 200 give left
    // 86 and origin 114.
    int left = s.camera_x - 85;
    if (left < 0) left = 0;
    if (left > n * 256 - 426) left = n * 256 - 426;
    s.window_left = left;
    s.native_origin = s.camera_x - left;
    s.level_screens = n;
    // draw_background also uses this 1 as the number of 192-line screen rows.
    s.geometry_valid = 1;
    s.scene_active = 1;
    return true;
}

void apply_overrides() {
    if (!have_prg()) return;
    // Old overrides go first, so none from an earlier origin remains once the wide scene is left.
    cyc_mod_clear_rom_read_overrides();
    if (!s.scene_active) return;
    // Both bytes follow the picture's place in the window: origin 85 gives 0xF0 - 85 = 0x9B here
    // and 0x65 below.
    cyc_mod_set_rom_read_override(0xD9D3, uint8_t((0xF0 - s.native_origin) & 0xFF));
    cyc_mod_set_rom_read_override(0xD9DD, uint8_t((0xBA - s.native_origin) & 0xFF));
}

const uint32_t* present(void*, int* width, int* height) { return cyc_render_present(width, height); }

int get_view(void*) { return s.view; }

bool set_view(void*, int view) {
    if (view < 0 || view > 2) return false;
    apply_view(view);
    return true;
}

bool option(void*, const char* name, const char* value) {
    if (!name || !value) return false;
    if (std::strcmp(name, "--wide-stats") == 0) {
        const size_t length = std::strlen(value);
        // A path that does not fit is refused rather than cut, which would
        // write the report to another file.
        if (length == 0 || length >= sizeof s.stats_path) return false;
        std::memcpy(s.stats_path, value, length + 1);
        return true;
    }
    if (std::strcmp(name, "--ferl-video") == 0) {
        static const char* const words[3] = {"original", "stretch", "wide"};
        for (int v = 0; v < 3; ++v)
            if (std::strcmp(value, words[v]) == 0) {
                apply_view(v);
                return true;
            }
    }
    return false;
}

void power_on(void*) {
    // The view and the report path are set through option, so they have to survive the clearing of
    // s.
    const int32_t view = s.view;
    char path[sizeof s.stats_path];
    std::memcpy(path, s.stats_path, sizeof path);
    std::memset(&s, 0, sizeof s);
    s.view = view;
    std::memcpy(s.stats_path, path, sizeof path);
    if (!report_registered) {
        report_registered = true;
        std::atexit(exit_report);
    }
    cyc_render_set_compositor(compose, nullptr);
    cyc_render_capture_background(true);
    // Makes compose fall back until the observer has copied tiles and colours again.
    capture_valid = false;
    hw_observe_line = 8;
    cyc_run_observer = capture_video_banks;
    apply_view(s.view);
    if (!supported_rom_ok()) s.signature_failures++;
}

void frame_begin(void*) { apply_overrides(); }

void state_loaded(void*) {
    refresh_scene();
    apply_overrides();
}

void frame_end(void*) {
    s.frames++;
    if (!refresh_scene()) return;
    const uint8_t* ram = cyc_cpu_ram();
    const int k = ram[0x057E];
    if (k < 1 || k > 16) return;
    const uint16_t p1 = ram16(ram, 0x00EF), p2 = ram16(ram, 0x00F1), ps = ram16(ram, 0x00ED);
    if (p1 == p2) return;
    const uint32_t bank = uint32_t(ram[0x057D]) * 8192;
    const uint32_t size = hw_cart.prg_size;
    const uint8_t* prg = hw_cart.prg_data;
    const uint32_t sections = bank + (ps & 0x1FFF);
    if (uint64_t(sections) + uint32_t(k) > size) return;
    // Section bytes are running end indices, so the last one is the object count. Ends 3, 3, 7 put
    // objects 0-2 in section 0 and 3-6 in section 2.
    const int m = prg[sections + k - 1];
    if (m < 1) return;
    const uint32_t positions = bank + (p1 & 0x1FFF), types = bank + (p2 & 0x1FFF);
    if (uint64_t(positions) + uint32_t(m) > size || uint64_t(types) + uint32_t(m) > size) return;

    // The search resumes at the last section found: a section whose end was at or below a lower
    // index cannot hold a higher one.
    int h = 0;
    for (int i = 0; i < m; ++i) {
        int j = h;
        while (j < k && !(i < prg[sections + j])) ++j;
        if (j >= k) {
            h = k;  // no later object has a section either
            continue;
        }
        h = j;
        if (prg[types + i] > 22) continue;
        // The high nibble is the x position in 16-pixel steps within its section: byte 0x73 in
        // section 2 gives 112 + 512 = 624.
        const int x = (prg[positions + i] & 0xF0) + 256 * j;
        const bool in_band = x + 8 >= s.window_left - 16 && x < s.window_left + 434;
        // Objects within reach of the console's own picture are passed over; only those in the
        // added side areas are tried.
        const bool near_console = x + 8 >= s.camera_x - 16 && x < s.camera_x + 264;
        if (in_band && !near_console) {
            try_spawn(i, j);
            return;
        }
    }
}

void write_report(FILE* f) {
    typedef unsigned long long ull;
    std::fprintf(f,
                 "{\n  \"view\": %d,\n  \"frames\": %llu,\n  \"wide_frames\": %llu,\n  \"fallback_frames\": %llu,\n"
                 "  \"spawn_attempts\": %llu,\n  \"spawned\": %llu,\n  \"rendered_objects\": %llu,\n"
                 "  \"background_compared\": %llu,\n  \"background_mismatch\": %llu,\n  \"signature_failures\": %llu,\n"
                 "  \"background_best_mismatch\": %llu,\n  \"background_best_dx\": %d,\n  \"background_best_dy\": %d,\n"
                 "  \"isolate_failures\": %llu\n}\n",
                 s.view, ull(s.frames), ull(s.wide_frames), ull(s.fallback_frames), ull(s.spawn_attempts),
                 ull(s.spawned), ull(s.rendered_objects), ull(s.background_compared), ull(s.background_mismatch),
                 ull(s.signature_failures), ull(s.background_best_mismatch), s.background_best_dx,
                 s.background_best_dy, ull(s.isolate_failures));
}

void report() {
    if (!s.stats_path[0]) return;
    int error = 0;
    FILE* f = plat_out_open(s.stats_path, false, &error);
    if (f) {
        write_report(f);
        error = plat_out_close(f);  // no report cut short replaces the previous one
    }
    // Holds the open error when f is null, the close error otherwise.
    if (error == 0) return;
    std::fprintf(stderr, "%s\n", plat_out_message(s.stats_path, error));
    // This runs at process exit, after the code was chosen: a report that was
    // asked for and not written ends the process with 2 instead.
    std::fflush(nullptr);
    plat_stop_now(2);
}

}  // namespace ferl_game
