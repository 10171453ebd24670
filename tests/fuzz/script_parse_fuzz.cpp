// Fuzz target for the script readers: the input is read as a pad script and
// as a Zapper script, and its first line as a side name and as an
// --fds-event value. Everything read is dropped again after each input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/scripts.h"

namespace {

char s_path[] = "/tmp/ferl_script_fuzzXXXXXX";

void drop_scripts() {
    std::free(input_steps);
    input_steps = nullptr;
    input_count = input_next = 0;
    std::free(zapper_steps);
    zapper_steps = nullptr;
    zapper_count = zapper_next = 0;
    std::free(disk_events);
    disk_events = nullptr;
    disk_event_count = disk_event_next = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        int fd = mkstemp(s_path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(s_path); });
        // The readers' summaries would flood the fuzzer's output.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        return true;
    }();
    (void)ready;

    FILE* f = std::fopen(s_path, "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    load_input(s_path);
    load_zapper_input(s_path);
    for (int32_t i = 1; i < disk_event_count; ++i)
        if (disk_events[i - 1].frame > disk_events[i].frame) std::abort();

    char line[128];
    size_t n = 0;
    while (n < size && n + 1 < sizeof line && data[n] != '\n') {
        line[n] = char(data[n]);
        ++n;
    }
    line[n] = 0;
    const int side = parse_side(line);
    if (side < -1 || side > 255) std::abort();
    parse_disk_event_arg(line);
    drop_scripts();
    return 0;
}
