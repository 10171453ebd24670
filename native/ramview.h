// Compiled RAM views: which views can be used on the loaded board, finding and
// validating one when the pc enters RAM, the write watch over the bytes they
// depend on, back-to-back runs, statistics and ring events. Also the capture
// of RAM code that ran on the interpreter and the RAM-view list.
#pragma once
#include <cstdint>
#include <cstdio>

// View states (one byte per view of the module).
enum : uint8_t { VIEW_UNKNOWN = 0, VIEW_VALID = 1, VIEW_INVALID = 2, VIEW_UNUSABLE = 3 };

// Counters: cycles in views, runs entered, validations ok, validations failed,
// valid views reset by a write, runs during which a valid view was reset,
// interpreted instruction starts outside ROM.
enum { RAMVIEW_CYCLES, RAMVIEW_RUNS, RAMVIEW_VALID, RAMVIEW_REJECT, RAMVIEW_RESETS,
       RAMVIEW_CODE_MODIFIED, RAMVIEW_INTERP };
extern uint64_t cyc_ramview_stats[7];
extern uint8_t cyc_ram_code_dirty;

void cyc_ramview_power_on();
uint32_t cyc_ramview_count();
int cyc_ramview_find(uint16_t address);
void cyc_ramview_run(int view);
// An instruction at `address` in RAM about to be interpreted: counted, and
// pushed to the event ring (stamped with `cycle` in the _at form), and
// captured while a capture is on (the plain form only).
void cyc_ramview_interp(uint16_t address);
void cyc_ramview_interp_at(uint16_t address, uint64_t cycle);
void on_code_write(uint16_t index, uint8_t value);
void cyc_ramview_frame_end();
uint32_t cyc_ramview_validity_size();
void cyc_ramview_validity_get(uint8_t* dst);
void cyc_ramview_validity_set(const uint8_t* src);
void cyc_ramview_revalidate();

// Index of an executable RAM byte: CPU RAM $0000-$07FF, and on the disk system
// its RAM $6000-$DFFF as $0800-$87FF; -1 for every other address.
int cyc_ramview_index(uint16_t address);
// The state vector (null before the first power-on) and the view count.
const uint8_t* cyc_ramview_states();

// Capture of interpreted RAM code and the two reports.
void cyc_ramview_capture_start();
// Frees every capture table and turns capture off, as before the first start
// (the fuzz target begins each case from an empty capture).
void cyc_ramview_capture_reset();
uint8_t cyc_ramview_capturing();
void cyc_ramview_capture_insn(uint16_t pc);
void cyc_ramview_capture_volatile(uint16_t address, uint8_t value, uint32_t image);
// Merges this run's capture into the log at path and replaces it whole: the
// number of insn lines written, or -1 (capture off, the previous log
// unreadable, or the replacement failed) with the reason in why when given.
// The log stays within the size its reader takes (256 MiB): records past it,
// of the run or of the previous log, are dropped and counted.
int cyc_ramview_capture_write(const char* path, const char* program_name, char* why = nullptr,
                              size_t why_size = 0);
// Test support: the largest log read and written (0: the real bound), so
// that a few records fill the capture.
void cyc_ramview_capture_set_bound(uint64_t bytes);
uint32_t cyc_ramview_list(FILE* out);
