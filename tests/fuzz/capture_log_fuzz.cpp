// The RAM-code capture log as a headless run rewrites it at exit: the
// previous file is merged into the (here empty) capture and the whole log is
// written back. The RAM-view list, the other report of these tables, is
// written after each case.
//
// Checked besides "no crash":
// - the same file gives the same log from an empty capture (nothing depends on
//   earlier cases);
// - the log merged once more doubles every insn and volatile count
//   (saturating), keeps its code records and their total count, and adds no
//   dropped records: the writer's lines are all read back;
// - every code record is followed by its data line of 1026 bytes.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "native/ramview.h"
#include "nes_rom.h"

namespace {

struct log_lines {
    std::vector<std::string> insn_keys, volatile_keys;  // the line without its count
    std::vector<uint64_t> insn_counts, volatile_counts;
    uint64_t code_lines = 0, code_total = 0, max_count = 0;
    std::string dropped;
};

// The count is the last word of insn and volatile lines.
void split_count(const std::string& line, std::string* key, uint64_t* count) {
    const size_t space = line.rfind(' ');
    FUZZ_CHECK(space != std::string::npos);
    *key = line.substr(0, space);
    *count = std::stoull(line.substr(space + 1));
}

log_lines read_log(const std::string& text) {
    log_lines out;
    std::istringstream in(text);
    std::string line;
    bool want_data = false;
    while (std::getline(in, line)) {
        if (want_data) {
            FUZZ_CHECK(line.compare(0, 5, "data ") == 0 && line.size() == 5 + 2 * 1026);
            want_data = false;
            continue;
        }
        std::string key;
        uint64_t count = 0;
        if (line.compare(0, 5, "insn ") == 0) {
            split_count(line, &key, &count);
            out.insn_keys.push_back(key);
            out.insn_counts.push_back(count);
        } else if (line.compare(0, 9, "volatile ") == 0) {
            split_count(line, &key, &count);
            out.volatile_keys.push_back(key);
            out.volatile_counts.push_back(count);
        } else if (line.compare(0, 5, "code ") == 0) {
            std::istringstream words(line.substr(5));
            std::string address, hash;
            FUZZ_CHECK(words >> address >> hash >> count);
            out.code_lines++;
            out.code_total += count;
            want_data = true;
        } else if (line.find("captures dropped") != std::string::npos) {
            out.dropped = line;
        } else {
            FUZZ_CHECK(line.empty() || line[0] == '#');
        }
        if (count > out.max_count) out.max_count = count;
    }
    FUZZ_CHECK(!want_data);
    return out;
}

uint64_t doubled(uint64_t c) { return 2 * c > 0xFFFFFFFFu ? 0xFFFFFFFFu : 2 * c; }

std::string write_log(const std::string& path, const uint8_t* data, size_t size) {
    cyc_ramview_capture_reset();
    cyc_ramview_capture_start();
    FUZZ_CHECK(cyc_ramview_capturing());
    fuzz_write_file(path, data, size);
    const int lines = cyc_ramview_capture_write(path.c_str(), nullptr);
    FUZZ_CHECK(lines >= 0);
    const std::string text = fuzz_read_file(path);
    FUZZ_CHECK(read_log(text).insn_keys.size() == size_t(lines));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_path("capture.log");
    static bool ready = [] {
        FUZZ_CHECK(fuzz_power_on(fuzz_rom_image()));
        return true;
    }();
    (void)ready;

    const std::string first = write_log(path, data, size);
    const std::string again = write_log(path, data, size);
    FUZZ_CHECK(first == again);

    // Once more over the log just written: the capture holds the same records,
    // so every count doubles.
    FUZZ_CHECK(cyc_ramview_capture_write(path.c_str(), "fuzz") >= 0);
    const log_lines a = read_log(first), b = read_log(fuzz_read_file(path));
    FUZZ_CHECK(a.insn_keys == b.insn_keys && a.volatile_keys == b.volatile_keys);
    for (size_t i = 0; i < a.insn_counts.size(); ++i) FUZZ_CHECK(b.insn_counts[i] == doubled(a.insn_counts[i]));
    for (size_t i = 0; i < a.volatile_counts.size(); ++i)
        FUZZ_CHECK(b.volatile_counts[i] == doubled(a.volatile_counts[i]));
    FUZZ_CHECK(a.code_lines == b.code_lines);
    if (a.code_total < 0x80000000u) FUZZ_CHECK(b.code_total == 2 * a.code_total);
    FUZZ_CHECK(a.dropped == b.dropped);

    FILE* list = std::fopen("/dev/null", "w");
    FUZZ_CHECK(list != nullptr);
    cyc_ramview_list(list);
    std::fclose(list);
    return 0;
}
