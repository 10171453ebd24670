// Test and analysis files of the headless frame loop: the per-frame hash
// line, the binary frame log, the WAV file, presented pictures, the
// interpreter miss log merged across runs, and the pacing clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Frame log written at scanline 240 (--frame-log-at mesen).
extern FILE* observe_log;
extern int32_t observe_first, observe_last;  // last -1: no upper bound
extern int32_t observe_frame;                // the frame the loop is running

// Plain output files of a run, opened and closed the checked way
// (platform/file_out.h); every failure prints "cannot write PATH: reason".
void output_failed(const char* path, int error);
// The same line for a replacement's reason (save_atomic's why).
void file_write_failed(const char* path, const char* reason);
// `flags`: what the writer needs of its target (file_out_flags of
// platform/save_atomic.h), FILE_OUT_SEEKS for the WAV file.
FILE* open_output(const char* path, bool text, unsigned flags = 0);
// False, with the message printed, when a write or the close failed.
bool close_output(FILE* file, const char* path);
// A dump of the machine written into a new output file; false, with the
// message printed, when it could not be written whole.
bool write_dump(const char* path, void (*dump)(FILE*));

// One text line of hashes and registers for a frame that has just run.
void write_hash_line(FILE* file, long frame);

// Frame-log file header and record head (little-endian, no padding).
struct __attribute__((packed)) frame_log_header {
    char magic[8];  // "CYCFRAME"
    uint32_t version;  // 2
};
static_assert(sizeof(frame_log_header) == 12);
static_assert(offsetof(frame_log_header, version) == 8);

struct __attribute__((packed)) frame_log_head {
    int32_t frame;
    uint64_t cycles;
    uint32_t ram_size;        // 2048
    uint32_t ciram_size;      // 2048, 4096 with four-screen
    uint32_t cart_ram_size;   // 0 when none
    uint32_t chr_ram_size;    // 0 when none
    uint32_t frame_size;      // 122880
    uint32_t disk_audio_size; // 0 unless a disk program is loaded
    uint8_t palette[32];
    uint8_t oam[256];
};
static_assert(sizeof(frame_log_head) == 324);
static_assert(offsetof(frame_log_head, cycles) == 4);
static_assert(offsetof(frame_log_head, ram_size) == 12);
static_assert(offsetof(frame_log_head, ciram_size) == 16);
static_assert(offsetof(frame_log_head, cart_ram_size) == 20);
static_assert(offsetof(frame_log_head, chr_ram_size) == 24);
static_assert(offsetof(frame_log_head, frame_size) == 28);
static_assert(offsetof(frame_log_head, disk_audio_size) == 32);
static_assert(offsetof(frame_log_head, palette) == 36);
static_assert(offsetof(frame_log_head, oam) == 68);

constexpr uint32_t FRAME_LOG_VERSION = 2;
constexpr uint32_t FRAME_LOG_FRAME_BYTES = 256 * 240 * 2;

// The 12-byte file header.
bool write_frame_log_header(FILE* file);
// One record of the current machine state.
void write_frame_log(FILE* file, long frame);
// Run-loop observer for the frame log at scanline 240.
void observe_frame_log();

// 44-byte PCM header of a mono 16-bit WAV file.
struct __attribute__((packed)) wav_file_header {
    char riff[4];
    uint32_t riff_size;  // 36 + 2 x samples
    char wave[4];
    char fmt[4];
    uint32_t fmt_size;   // 16
    uint16_t format;     // 1 PCM
    uint16_t channels;   // 1
    uint32_t rate;
    uint32_t byte_rate;  // 2 x rate
    uint16_t block_align;
    uint16_t bits;
    char data[4];
    uint32_t data_size;  // 2 x samples
};
static_assert(sizeof(wav_file_header) == 44);
static_assert(offsetof(wav_file_header, riff_size) == 4);
static_assert(offsetof(wav_file_header, wave) == 8);
static_assert(offsetof(wav_file_header, fmt) == 12);
static_assert(offsetof(wav_file_header, fmt_size) == 16);
static_assert(offsetof(wav_file_header, format) == 20);
static_assert(offsetof(wav_file_header, channels) == 22);
static_assert(offsetof(wav_file_header, rate) == 24);
static_assert(offsetof(wav_file_header, byte_rate) == 28);
static_assert(offsetof(wav_file_header, block_align) == 32);
static_assert(offsetof(wav_file_header, bits) == 34);
static_assert(offsetof(wav_file_header, data) == 36);
static_assert(offsetof(wav_file_header, data_size) == 40);

// Seek to the start, write the header, seek back to the end.
void wav_header(FILE* file, uint32_t rate, uint32_t samples);

// The presented picture as a PNG, at the numbered name when numbered is set;
// false, with the message printed, when it could not be written.
bool write_presentation(const char* path, long frame, double time_ms, bool numbered);

// Miss log. One line of the read form added to the ROM miss table of `slots`
// counters; false when the line is a comment or fits no form.
bool miss_log_merge_line(const char* line, uint32_t* table, uint64_t slots);
// Every line of an open file merged.
void miss_log_merge(FILE* file, uint32_t* table, uint64_t slots);
// The longest previous miss log merged for a table of that many counters.
uint64_t miss_log_max_bytes(uint64_t slots);
// The written form of the tables (ram and opcodes may be null).
void miss_log_format(std::string* out, const char* program, const uint32_t* table, uint64_t slots,
                     const uint32_t* ram, const uint8_t (*opcodes)[32]);
// Merge with the file at path, write it back atomically, print the summary
// line. False when the file could not be written.
bool write_miss_log(const char* path);

// Pacing clock.
double wall_seconds();
void wait_until(double deadline);
