/*
 * Writes what a run leaves for analysis: text hash lines, binary frame records, WAV headers, PNG
 * pictures and the interpreter miss log. Plain streams come from open_output and go back through
 * close_output, which reports an earlier failed write, so the record writers do not check each
 * fwrite. The frame-log observer takes no arguments and works from the observe_ globals, which
 * must be set before it runs. The miss log also flows inwards: the old file is parsed into the
 * live counters, then their sum is formatted and replaces it. The last functions supply the clock
 * and the wait for pacing.
 */
#include "host/outputs.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "cart/fds_adapter.h"
#include "extensions/presentation.h"
#include "extensions/session.h"
#include "host/disk_action.h"
#include "host/numbered_path.h"
#include "host/overlay_font.h"
#include "host/png.h"
#include "platform/file_io.h"
#include "platform/save_atomic.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/trace.h"
#include "native/module.h"
#include "native/run.h"
#include "platform/file_out.h"
#include "platform/platform.h"

static_assert(std::endian::native == std::endian::little,
              "the frame log and WAV writers store the machine's memories as they are");

FILE* observe_log = nullptr;
int32_t observe_first = 0;
int32_t observe_last = -1;
int32_t observe_frame = 0;

void output_failed(const char* path, int error) { std::fprintf(stderr, "%s\n", plat_out_message(path, error)); }

void file_write_failed(const char* path, const char* reason) {
    // An input of the run is named by the layer's own sentence.
    if (run_input_refusal(reason))
        std::fprintf(stderr, "%s\n", reason);
    else
        std::fprintf(stderr, "cannot write %s: %s\n", path, reason);
}

// A null return has already been reported, so callers just stop. The path given here should also
// go to close_output, which needs it for its message.
FILE* open_output(const char* path, bool text, unsigned flags) {
    int error = 0;
    FILE* file = plat_out_open(path, text, &error, flags);
    if (!file) output_failed(path, error);
    return file;
}

bool close_output(FILE* file, const char* path) {
    const int error = plat_out_close(file);
    if (error) output_failed(path, error);
    return error == 0;
}

// The callback returns nothing, so a write that fails inside it shows only in the result of the
// close.
bool write_dump(const char* path, void (*dump)(FILE*)) {
    FILE* file = open_output(path, true);
    if (!file) return false;
    dump(file);
    return close_output(file, path);
}

// The mask 0xCF clears bits 4 and 5 of P, the break and unused bits, which are not stored flags of
// a 6502. A P of 0x34 is therefore printed as 04, and lines do not differ over those two bits
// alone.
void write_hash_line(FILE* file, long frame) {
    cyc_cpu_info cpu_info;
    cyc_cpu_state(&cpu_info);
    uint64_t trace = cyc_trace_hash;
    uint64_t mem = cyc_mem_state_hash();
    uint64_t cycles = cyc_cycle_count();
    uint64_t hw_hash = cyc_hw_state_hash();
    std::fprintf(file,
                 "%ld trace=%016llX mem=%016llX PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X int=%u%u "
                 "cycles=%llu hw=%016llX\n",
                 frame, (unsigned long long)trace, (unsigned long long)mem, cpu_info.pc, cpu_info.a,
                 cpu_info.x, cpu_info.y, cpu_info.s, cpu_info.p & 0xCF, unsigned(cpu_info.nmi_request),
                 unsigned(cpu_info.irq_request), (unsigned long long)cycles, (unsigned long long)hw_hash);
}

// The magic is eight characters without a terminator. The header must be the first thing in the
// stream, before any record.
bool write_frame_log_header(FILE* file) {
    frame_log_header header;
    std::memcpy(header.magic, "CYCFRAME", 8);
    header.version = FRAME_LOG_VERSION;
    return std::fwrite(&header, sizeof header, 1, file) == 1;
}

// Appends one record: the fixed head, then CPU RAM, CIRAM, cartridge RAM, CHR RAM, the frame and
// the disk audio, in that order. A reader finds each block only by adding the sizes in the head,
// so the order of the writes and the size fields must change together. With 2048 bytes of CIRAM
// and no cartridge RAM, CHR RAM or disk audio, a record is 324 + 2048 + 2048 + 122880 = 127300
// bytes.
void write_frame_log(FILE* file, long frame) {
    size_t ciram_size = 0, cart_size = 0, chr_size = 0;
    const uint8_t* ciram = cyc_ppu_ciram(&ciram_size);
    const uint8_t* cart_ram = cyc_cart_ram(&cart_size);
    const uint8_t* chr_ram = cyc_chr_ram(&chr_size);
    // A null pointer forces its size to 0, so the head never announces a block that is not
    // written.
    if (!cart_ram) cart_size = 0;
    if (!chr_ram) chr_size = 0;

    frame_log_head head;
    head.frame = int32_t(frame);
    head.cycles = cyc_cycle_count();
    head.ram_size = 2048;
    head.ciram_size = uint32_t(ciram_size);
    head.cart_ram_size = uint32_t(cart_size);
    head.chr_ram_size = uint32_t(chr_size);
    head.frame_size = FRAME_LOG_FRAME_BYTES;
    // Disk programs add the disk-audio state after the frame.
    cyc_fds_audio_record audio;
    // The audio record is filled only for a disk program; otherwise the size stays 0 and its
    // uninitialised bytes are not written.
    head.disk_audio_size = cyc_is_fds() ? cyc_fds_audio_state(&audio) : 0;
    std::memcpy(head.palette, cyc_ppu_palette(), sizeof head.palette);
    std::memcpy(head.oam, cyc_ppu_oam(), sizeof head.oam);

    std::fwrite(&head, sizeof head, 1, file);
    std::fwrite(cyc_cpu_ram(), 1, 2048, file);
    if (ciram_size) std::fwrite(ciram, 1, ciram_size, file);
    if (cart_size) std::fwrite(cart_ram, 1, cart_size, file);
    if (chr_size) std::fwrite(chr_ram, 1, chr_size, file);
    std::fwrite(cyc_frame_index(), 1, FRAME_LOG_FRAME_BYTES, file);
    if (head.disk_audio_size) std::fwrite(audio.bytes, 1, head.disk_audio_size, file);
}

// Both bounds are inclusive: first 10 and last 12 log three frames. A null log turns the observer
// off.
void observe_frame_log() {
    if (!observe_log) return;
    if (observe_frame < observe_first) return;
    if (observe_last >= 0 && observe_frame > observe_last) return;
    write_frame_log(observe_log, observe_frame);
}

// Can be called again on the same file once the sample count is known, since it overwrites the
// first 44 bytes and leaves the position at the end for more samples. The stream must therefore be
// seekable. For 1000 samples at 44100 Hz, data_size is 2000, riff_size 2036 and byte_rate 88200.
void wav_header(FILE* file, uint32_t rate, uint32_t samples) {
    wav_file_header h;
    std::memcpy(h.riff, "RIFF", 4);
    // RIFF counts what follows its own size field: the 44-byte header less 8 bytes, plus the
    // samples.
    h.riff_size = 36 + 2 * samples;
    std::memcpy(h.wave, "WAVE", 4);
    std::memcpy(h.fmt, "fmt ", 4);
    h.fmt_size = 16;
    h.format = 1;
    h.channels = 1;
    h.rate = rate;
    h.byte_rate = 2 * rate;
    h.block_align = 2;
    h.bits = 16;
    std::memcpy(h.data, "data", 4);
    h.data_size = 2 * samples;
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(&h, sizeof h, 1, file);
    std::fseek(file, 0, SEEK_END);
}

namespace write_presentation_state {
// Kept between calls and only ever enlarged, so a series of pictures of one size allocates once.
// As the buffer is shared, write_presentation must not run on two threads at once.
uint32_t* buf = nullptr;
size_t capacity = 0;  // pixels
}  // namespace write_presentation_state

// Takes the picture from the extras when they offer a usable one, else from the machine's
// renderer, copies it, draws the disk toast on the copy and encodes that as a PNG. The source
// pixels are const and stay without the toast.
bool write_presentation(const char* path, long frame, double time_ms, bool numbered) {
    namespace wp = write_presentation_state;
    int width = 0, height = 0;
    const uint32_t* pixels = nullptr;
    const cyc_extras* extras = cyc_session_extras();
    if (extras && extras->present) {
        pixels = extras->present(extras->user, &width, &height);
        // A size outside 1 to 8192 drops the extras' picture, and the renderer below then sets
        // both width and height afresh.
        if (pixels && (width < 1 || width > 8192 || height < 1 || height > 8192)) pixels = nullptr;
    }
    if (!pixels) pixels = cyc_render_present(&width, &height);
    if (!pixels || width < 1 || height < 1) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    size_t count = size_t(width) * size_t(height);
    if (count > wp::capacity) {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; the buffer and its capacity stay valid for the next call.
        uint32_t* grown = static_cast<uint32_t*>(std::realloc(wp::buf, count * sizeof(uint32_t)));
        if (!grown) {
            std::fprintf(stderr, "cannot allocate presentation screenshot\n");
            return false;
        }
        wp::buf = grown;
        wp::capacity = count;
    }
    std::memcpy(wp::buf, pixels, count * sizeof(uint32_t));

    // A disk program's toast, on the same action the window uses.
    if (cyc_is_fds()) {
        cyc_disk_toast toast;
        if (cyc_disk_action_toast(cyc_host_disk_action(), uint64_t(time_ms), &toast)) {
            char title[64], body[256];
            cyc_disk_toast_text(&toast, "DISK", title, sizeof title, body, sizeof body);
            cyc_overlay_toast(wp::buf, width, height, title, body);
        }
    }

    char name[1024];
    if (numbered)
        numbered_path(name, path, frame);
    else
        std::snprintf(name, sizeof name, "%.1023s", path);
    // Messages use the name built above, so a failure in a numbered series tells which picture was
    // lost.
    int error = 0;
    if (cyc_write_png(name, wp::buf, width, height, &error)) return true;
    output_failed(name, error);
    return false;
}

// ---- Miss log ----

namespace {

// Adds in 64 bits and stops at 0xFFFFFFFF, so a counter merged over many runs cannot wrap round to
// a small number or to 0, which would drop its line from the log.
void count_add(uint32_t* counter, uint32_t count) {
    uint64_t sum = uint64_t(*counter) + count;
    *counter = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

}  // namespace

// Tries the most specific form first: a 4 KB page with "4k:", then an 8 KB bank, then a bare
// address. Each page owns 32768 counters, indexed by the low 15 bits of the address, so
// "4k:03:8010 5" adds 5 to counter 3 * 32768 + 16 = 98320. A table of fewer than 32768 slots has
// no pages and takes no line.
bool miss_log_merge_line(const char* line, uint32_t* table, uint64_t slots) {
    if (line[0] == '#') return false;
    uint64_t pages = slots / 32768;
    unsigned a = 0, b = 0, count = 0;
    uint64_t page;
    unsigned address;
    int n;
    if ((n = std::sscanf(line, "4k:%x:%x %u", &a, &b, &count)) >= 2) {
        if (a >= pages) return false;
        page = a;
        address = b;
    } else if ((n = std::sscanf(line, "%x:%x %u", &a, &b, &count)) >= 2) {
        if (uint64_t(a) >= (pages + 1) / 2) return false;
        // An 8 KB bank holds two 4 KB pages, and bit 12 of the address picks one: "05:9234" gives
        // page 2 * 5 + 1 = 11. The mask keeps the page in range for power-of-two page counts; with
        // a single page both halves fall on page 0.
        page = (2 * uint64_t(a) + ((b >> 12) & 1)) & (pages - 1);
        address = b;
    } else if ((n = std::sscanf(line, "%x %u", &a, &count)) >= 1) {
        if (a < 0x8000 || a > 0xFFFF) return false;
        // A bare address names no bank, so its page comes from hw_prg_bank4.
        page = hw_prg_bank4(uint16_t(a));
        address = a;
        n += 1;  // align with the two-field forms: a count was read when n is 3
    } else {
        return false;
    }
    if (address < 0x8000 || address > 0xFFFF) return false;
    // A line in the log means at least one start, so a missing or zero count adds 1.
    if (n < 3 || count == 0) count = 1;
    uint64_t index = page * 32768 + (address & 0x7FFF);
    if (index >= slots) return false;
    count_add(&table[index], count);
    return true;
}

uint64_t miss_log_max_bytes(uint64_t slots) {
    // A line per ROM counter and per RAM address (each far shorter than 64
    // characters) and the comment lines.
    return (slots + 65536) * 64 + 65536;
}

void miss_log_merge(FILE* file, uint32_t* table, uint64_t slots) {
    char line[128];
    while (std::fgets(line, sizeof line, file)) {
        size_t length = std::strlen(line);
        // Without this, the tail of an overlong line would come back from the next fgets and could
        // be parsed as a line of its own.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            // Longer than any valid line: drop it whole.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        miss_log_merge_line(line, table, slots);
    }
}

// Writes only nonzero counters, in the "4k:" form that miss_log_merge_line reads back to the same
// slot: slot 98320 becomes 4k:03:8010. The RAM lines start with '#', so a later merge skips them
// and they describe this run alone.
void miss_log_format(std::string* out, const char* program, const uint32_t* table, uint64_t slots,
                     const uint32_t* ram, const uint8_t (*opcodes)[32]) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n"
                  "# Written by %s --miss-log (merged across runs).\n",
                  program);
    out->append(line);
    for (uint64_t i = 0; i < slots; ++i) {
        if (!table[i]) continue;
        std::snprintf(line, sizeof line, "4k:%02X:%04X %u\n", unsigned(i >> 15), unsigned((i & 0x7FFF) | 0x8000),
                      table[i]);
        out->append(line);
    }
    if (!ram) return;
    unsigned used = 0;
    for (unsigned a = 0; a < 65536; ++a) used += ram[a] != 0;
    if (!used) return;
    std::snprintf(line, sizeof line,
                  "#\n# %u RAM addresses also started an instruction this run (not seedable).\n"
                  "# 'opcodes' is how many distinct opcode bytes ever began an instruction\n"
                  "# there; 1 means only operands change at that address.\n"
                  "# address count opcodes\n",
                  used);
    out->append(line);
    unsigned one = 0, several = 0;
    for (unsigned a = 0; a < 65536; ++a) {
        if (!ram[a]) continue;
        unsigned kinds = 0;
        // Each address has 32 bytes, a set of 256 bits with one for each opcode value; the number
        // of set bits is the number of distinct opcodes.
        if (opcodes)
            for (unsigned k = 0; k < 32; ++k) kinds += unsigned(std::popcount(opcodes[a][k]));
        if (kinds < 2)
            ++one;
        else
            ++several;
        std::snprintf(line, sizeof line, "# %04X %u %u\n", a, ram[a], kinds);
        out->append(line);
    }
    std::snprintf(line, sizeof line, "# %u addresses with one opcode, %u with several\n", one, several);
    out->append(line);
}

// Meant to be called once a run: the old file is added into cyc_run_miss itself, so a second call
// would add the first call's sums again.
bool write_miss_log(const char* path) {
    uint64_t slots = cyc_run_miss_slots();
    unsigned run_count = 0;
    // Counted before the merge, since afterwards the table also holds addresses from earlier runs.
    for (uint64_t i = 0; i < slots; ++i) run_count += cyc_run_miss[i] != 0;

    // The previous log: a regular file no longer than a log of every counter
    // could be. One that exists but cannot be read is not replaced.
    file_why why;
    if (FILE* previous = file_open_read(path, miss_log_max_bytes(slots), nullptr, &why, "--miss-log", FILE_ROLE_MISS_LOG)) {
        miss_log_merge(previous, cyc_run_miss, slots);
        std::fclose(previous);
    } else if (!why.missing) {
        std::fprintf(stderr, "cannot read %s: %s\ncannot write %s: %s\n", path, why.text, path, why.text);
        return false;
    }
    std::string text;
    miss_log_format(&text, cyc_native_program_name ? cyc_native_program_name : "cyc_interp", cyc_run_miss, slots,
                    cyc_run_ram_miss, cyc_run_ram_opcodes);
    // Replaced as a whole: a failed write leaves the previous runs' log intact.
    char reason[1300] = "";
    if (!save_atomic(path, text.data(), text.size(), reason, sizeof reason, FILE_ROLE_MISS_LOG)) {
        file_write_failed(path, reason);
        return false;
    }
    std::printf("miss-log: %u ROM addresses started an instruction on the interpreter this run -> %s\n", run_count,
                path);
    return true;
}

// ---- Pacing ----

namespace wall_seconds_state {
int64_t freq = 0;
}

// The frequency is read on the first call, with 0 meaning not read yet. Results are meant to be
// compared with each other, as wait_until does.
double wall_seconds() {
    if (!wall_seconds_state::freq) wall_seconds_state::freq = int64_t(plat_perf_frequency());
    return double(plat_perf_counter()) / double(wall_seconds_state::freq);
}

void wait_until(double deadline) {
    for (;;) {
        double remaining = deadline - wall_seconds();
        if (remaining <= 0) return;
        // Sleeps to about 1 ms before the deadline, as a sleep may overrun, and spins on the clock
        // for the rest. With 10.5 ms left it asks for 9 ms; at 2 ms or less it does not sleep.
        if (remaining > 0.002) plat_sleep_ms(unsigned((remaining - 0.001) * 1000.0));
    }
}
