// The generated module's contract: the build constants that describe the ROM
// the module was made from, the two-level lookup table VIEWS with the units'
// entry bitmaps and page-function tables, the compiled RAM views, and the two
// native-entry functions the run loop calls.
//
// A module is a folder of .cpp files (native/generated/ by default, another one
// through FERL_GENERATED_DIR). Exactly one of its files includes
// native/native_entry.h, which defines cyc_native_has and cyc_native_run next to
// the tables. A module with no unit, no RAM view and no hook site is valid:
// everything then runs on the interpreter.
#pragma once
#include <cstdint>

#include "native/hook_site_table.h"

// A page function or a RAM-view function: starts at cpu.pc, runs translated
// instructions against the machine and returns with cpu.pc at the instruction
// where execution continues.
using cyc_chunk_fn = void (*)();

// One row of VIEWS: a translated (4 KB PRG page, CPU slot) pair, or empty.
struct cyc_native_view {
    const uint8_t* bits;         // 512 bytes: bit (a & 7) of byte (a & $FFF) >> 3 per instruction start
    const cyc_chunk_fn* chunks;  // 4 page functions, one per 1 KB page of the slot (null: no entry)
};

constexpr unsigned CYC_NATIVE_PAGES = 128;  // PRG ROM beyond 512 KB never runs natively
constexpr unsigned CYC_NATIVE_SLOTS = 8;    // $8000-$FFFF in 4 KB slots
extern const cyc_native_view VIEWS[CYC_NATIVE_PAGES][CYC_NATIVE_SLOTS];

// A run of RAM bytes a view folded into its code.
struct cyc_ram_range {
    uint16_t address;
    uint16_t length;
};

// One compiled RAM view.
struct cyc_ram_view {
    cyc_chunk_fn run;
    const uint16_t* entries;     // instruction starts at which the view may be entered
    const cyc_ram_range* ranges; // the byte runs it depends on
    const uint8_t* bytes;        // the expected bytes of all runs, in run order
    uint16_t entry_count;
    uint16_t range_count;
    uint32_t hash;               // the generator's identifier of the view
    uint32_t image;              // the generator's identifier of the code image
};

// Build constants.
extern const char* const cyc_native_program_name;   // null: the module names no program
extern const char* const cyc_native_display_name;
extern const uint32_t cyc_native_prg_hash;
extern const uint32_t cyc_native_cart_hash;
extern const uint8_t cyc_native_console;
extern const uint32_t cyc_native_fds_bios_crc32;
extern const char* const cyc_native_fds_bios_path;
extern const char* const cyc_native_fds_image_path;
extern const char* const cyc_native_fds_hle;
extern const cyc_ram_view* const cyc_native_ram_views[];
extern const uint32_t cyc_native_ram_view_count;
extern const cyc_hook_site cyc_native_hook_sites[];
extern const uint32_t cyc_native_hook_site_count;

// True when a translated instruction starts at the address under the current
// PRG mapping (ROM mapped there, stable mapping, page <= 127, bit set).
bool cyc_native_has(uint16_t address);
// Runs page functions back to back while the pc stays on translated entries;
// returns at the frame end, a hook hit, a jam, or when the pc leaves them.
void cyc_native_run();
