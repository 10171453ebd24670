// The runtime's command line: the input split at NUL bytes into the words
// of an argument vector, parsed as the program entry parses its own.
//
// Checked besides "no crash":
// - the same words parsed twice from the defaults give the same record, the
//   same result and the same state-save requests;
// - every text the record keeps points at one of the words (never at freed or
//   made-up memory);
// - the checked values stay in their ranges.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/options.h"
#include "machine/console.h"
#include "native/run.h"

namespace {

struct parsed {
    int result;
    host_options options;
    std::vector<state_save_request> saves;
    uint32_t ram_init;
    uint8_t run_native;
};

void parse(std::vector<char*>& argv, FILE* err, parsed* out) {
    // The globals the options set, back at their start-up values.
    std::free(s_state_saves);
    s_state_saves = nullptr;
    s_state_save_count = 0;
    cyc_ram_init = 0;
    cyc_run_native = 1;
    host_options_init(&out->options);
    out->result = host_parse_options(int(argv.size()), argv.data(), &out->options, err);
    FUZZ_CHECK(out->result == 0 || out->result == 2);
    FUZZ_CHECK(s_state_save_count >= 0);
    out->saves.assign(s_state_saves, s_state_saves + s_state_save_count);
    out->ram_init = cyc_ram_init;
    out->run_native = cyc_run_native;
}

bool points_into(const char* text, const std::vector<char*>& argv, const std::vector<size_t>& sizes) {
    if (!text) return true;
    for (size_t i = 0; i < argv.size(); ++i)
        if (text >= argv[i] && text <= argv[i] + sizes[i]) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* null_err = std::fopen("/dev/null", "w");
    FUZZ_CHECK(null_err != nullptr);

    // Each word in its own allocation, so a read past its end is caught.
    std::vector<std::string> words{"FerlRuntime"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    if (!word.empty()) words.push_back(word);
    if (words.size() > 64) return -1;  // longer command lines add nothing new
    std::vector<char*> argv;
    std::vector<size_t> sizes;
    for (const std::string& w : words) {
        char* copy = static_cast<char*>(std::malloc(w.size() + 1));
        std::memcpy(copy, w.c_str(), w.size() + 1);
        argv.push_back(copy);
        sizes.push_back(w.size());
    }

    static parsed a, b;
    parse(argv, null_err, &a);
    parse(argv, null_err, &b);
    FUZZ_CHECK(a.result == b.result);
    FUZZ_CHECK(std::memcmp(&a.options, &b.options, sizeof a.options) == 0);
    FUZZ_CHECK(a.ram_init == b.ram_init && a.run_native == b.run_native);
    FUZZ_CHECK(a.saves.size() == b.saves.size());
    for (size_t i = 0; i < a.saves.size(); ++i) {
        FUZZ_CHECK(a.saves[i].frame == b.saves[i].frame && a.saves[i].path == b.saves[i].path);
        FUZZ_CHECK(a.saves[i].frame >= 0 && points_into(a.saves[i].path, argv, sizes));
    }

    const host_options& o = a.options;
    for (const char* text : {o.rom, o.input, o.datach_save_file, o.barcode, o.save_file, o.zapper_input, o.hash_out,
                             o.trace_out, o.screenshot, o.state_out, o.wav_out, o.mem_out, o.ring_out, o.frame_log,
                             o.fds_bios, o.fds_import_ips, o.fds_export_ips, o.fds_hle, o.present_out, o.load_state,
                             o.mods_root, o.miss_log, o.capture_log, o.ram_view_list})
        FUZZ_CHECK(points_into(text, argv, sizes));
    FUZZ_CHECK(o.zapper_port >= -1 && o.zapper_port <= 2);
    FUZZ_CHECK(o.region >= -1 && o.region <= 1);
    FUZZ_CHECK(o.extra_scanlines >= -1 && o.extra_scanlines <= 262);
    FUZZ_CHECK(o.console >= 0 && o.console <= 2);
    FUZZ_CHECK(o.frame_log_at == 0 || o.frame_log_at == 1);
    FUZZ_CHECK(a.ram_init <= 2);
    FUZZ_CHECK(o.fds.profile >= 0 && o.fds.profile <= 2 && o.fds.crc_mode >= 0 && o.fds.crc_mode <= 1);
    FUZZ_CHECK(o.fds.write_at >= 0 && o.fds.write_at <= 1);
    FUZZ_CHECK(o.fds.boot_side >= -1 && o.fds.boot_side <= 255);
    if (a.result == 0) {
        FUZZ_CHECK(o.present_w >= 0 && o.present_h >= 0);
        FUZZ_CHECK((o.present_w == 0) == (o.present_h == 0));
    }

    std::free(s_state_saves);
    s_state_saves = nullptr;
    s_state_save_count = 0;
    for (char* p : argv) std::free(p);
    return 0;
}
