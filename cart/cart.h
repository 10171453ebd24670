// The cartridge: one global record `hw_cart` holding the loaded images, the
// header, the cartridge RAM and the complete state of the plugged-in board,
// and the board hooks the CPU bus, the PPU and the audio output call.
//
// After every register write a board recomputes the two page maps (`prg_off`
// for the CPU, `chr_off` for the PPU), the mirroring and the RAM flags; every
// reader goes through the maps and never decodes board registers.
//
// The record is copied raw by save states and snapshots, so its byte image is
// a file format: 133720 bytes, little-endian, natural alignment, padding zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// prg_off entry bits: the page is not driven (open bus) / the page is
// cartridge RAM with its wram offset in bits 0-16. Otherwise the entry is the
// byte offset of the 4 KB page in prg_data.
constexpr uint32_t CART_PRG_OPEN_BUS = 1u << 30;
constexpr uint32_t CART_PRG_RAM = 1u << 31;

// The image header as the loaders decoded it.
struct cart_header {
    uint32_t prg_rom, chr_rom, prg_ram, prg_nvram, chr_ram, chr_nvram;
    uint16_t mapper;
    uint8_t submapper, nes2, four_screen;
    uint8_t mirroring;  // 1 vertical
    uint8_t battery, trainer, timing;
    uint64_t prg_offset;  // header size: 16, or 528 with a trainer
};
static_assert(sizeof(cart_header) == 48);
static_assert(offsetof(cart_header, mapper) == 24 && offsetof(cart_header, submapper) == 26);
static_assert(offsetof(cart_header, timing) == 32 && offsetof(cart_header, prg_offset) == 40);

// Serial EEPROM device (X24C01 / 24C02) of the Bandai boards.
struct nes_eeprom {
    uint8_t data[256];
    uint16_t size;  // 128, 256, or 0 = no device
    uint8_t scl, sda, out;
    uint8_t state, next_state, bit_count, shift, address;
    uint8_t page[4];
    uint8_t pending, page_base, ack_phase;
    uint64_t commit_cycle;
};
static_assert(sizeof(nes_eeprom) == 288);
static_assert(offsetof(nes_eeprom, size) == 256 && offsetof(nes_eeprom, scl) == 258);
static_assert(offsetof(nes_eeprom, page) == 266 && offsetof(nes_eeprom, ack_phase) == 272);
static_assert(offsetof(nes_eeprom, commit_cycle) == 280);

// The barcode being sent to a Datach board, one module per byte.
struct datach_barcode {
    uint8_t bits[192];
    uint32_t count;
    uint32_t cycles_per_module;
    uint64_t start_cycle;
};
static_assert(sizeof(datach_barcode) == 208 && offsetof(datach_barcode, start_cycle) == 200);

// MMC5 pulse channel.
struct mmc5_pulse {
    uint8_t reg0, reg1, reg2, reg3;
    uint8_t length, step, env_level, env_divider, env_start;
    uint16_t timer;
};
static_assert(sizeof(mmc5_pulse) == 12 && offsetof(mmc5_pulse, timer) == 10);

struct mmc5_state {
    uint8_t prg_ram_bank;
    uint8_t prg_bank[4];
    uint16_t chr_bank[12];
    uint8_t prg_mode, chr_mode;
    uint8_t ram_protect[2];
    uint8_t exram_mode, nt_mapping, fill_tile, fill_attr, chr_upper, chr_last_b;
    uint8_t ppu_ctrl, ppu_mask;
    uint8_t split_ctrl, split_scroll, split_bank, split_y, split_tile, split_active;
    uint8_t mul_a, mul_b;
    uint8_t irq_line, irq_enable, irq_pending, in_frame, line;
    uint8_t fetch_seen, idle_cycles, repeats, fetch, ex_attr, bg_fetch;
    uint16_t last_addr;
    uint16_t split_index;
    uint8_t pin_dir, pin_out;
    uint8_t timer_running, timer_irq;
    uint16_t timer;
    uint64_t timer_stamp;
    // expansion sound
    mmc5_pulse pulse[2];
    uint16_t divider;
    uint8_t enables, pcm_ctrl, pcm_irq, pcm_value;
};
static_assert(sizeof(mmc5_state) == 112);
static_assert(offsetof(mmc5_state, chr_bank) == 6 && offsetof(mmc5_state, prg_mode) == 30);
static_assert(offsetof(mmc5_state, last_addr) == 62 && offsetof(mmc5_state, timer) == 70);
static_assert(offsetof(mmc5_state, timer_stamp) == 72 && offsetof(mmc5_state, pulse) == 80);
static_assert(offsetof(mmc5_state, divider) == 104 && offsetof(mmc5_state, pcm_value) == 109);

// Disk audio unit, the tail of the disk adapter block.
struct fds_env {
    uint8_t speed, gain, off, inc;
};

struct fds_audio {
    uint8_t wave[64];
    uint8_t wave_write;
    uint8_t registers[11];
    fds_env vol, mod;
    uint16_t vol_freq, mod_freq;
    uint32_t vol_timer, mod_timer;
    uint8_t master_speed, env_disabled, halt, master_vol;
    int8_t mod_counter;
    uint8_t mod_disabled, mod_pos;
    uint8_t mod_table[64];
    uint16_t mod_acc, sound_acc;
    int32_t mod_out;
    uint8_t sound_pos, sound_out;
};
static_assert(sizeof(fds_audio) == 180);
static_assert(offsetof(fds_audio, vol) == 76 && offsetof(fds_audio, vol_freq) == 84);
static_assert(offsetof(fds_audio, vol_timer) == 88 && offsetof(fds_audio, master_speed) == 96);
static_assert(offsetof(fds_audio, mod_table) == 103 && offsetof(fds_audio, mod_acc) == 168);
static_assert(offsetof(fds_audio, mod_out) == 172 && offsetof(fds_audio, sound_out) == 177);

// Disk RAM adapter.
struct fds_adapter {
    uint16_t irq_reload, irq_counter;
    uint8_t irq_enabled, irq_repeat, disk_regs, sound_regs, write_data, ctrl;
    uint8_t motor, transfer_reset, read_mode, crc_control, start, byte_irq;
    uint8_t ext_out, timer_irq, disk_irq, transfer, read_data, bad_crc;
    uint8_t end_of_head, gap_ended, scanning, prev_crc_control, at_end;
    uint16_t crc;
    uint32_t delay;
    uint32_t position;
    fds_audio audio;
};
static_assert(sizeof(fds_adapter) == 220);
static_assert(offsetof(fds_adapter, at_end) == 26 && offsetof(fds_adapter, crc) == 28);
static_assert(offsetof(fds_adapter, delay) == 32 && offsetof(fds_adapter, audio) == 40);

// VRC6 sound.
struct vrc6_sound {
    uint8_t pulse1[3], pulse2[3], saw[3];
    uint8_t control;
    uint8_t step[3];
    uint8_t accumulator;
    uint16_t timer[3];
};
static_assert(sizeof(vrc6_sound) == 20 && offsetof(vrc6_sound, timer) == 14);

struct namco_state {
    uint8_t regs[16];
    uint8_t ram_enable, sound_addr, auto_inc, divider, channel;
    uint16_t irq_counter;
    int16_t sample;
};
static_assert(sizeof(namco_state) == 26 && offsetof(namco_state, irq_counter) == 22);

struct jaleco_state {
    uint8_t prg[3];
    uint8_t chr[8];
    uint8_t ram_ctrl;
    uint8_t reload[4];
    uint8_t irq_ctrl, mirror;
    uint16_t counter;
};
static_assert(sizeof(jaleco_state) == 20 && offsetof(jaleco_state, counter) == 18);

struct rambo_state {
    uint8_t regs[16];
    uint8_t cycle_mode, prescaler, irq_delay;
    uint8_t nt_bits[8];
};
static_assert(sizeof(rambo_state) == 27);

struct fme7_state {
    uint8_t command;
    uint8_t chr[8];
    uint8_t prg[4];
    uint8_t mirror, irq_ctrl;
    uint16_t counter;
};
static_assert(sizeof(fme7_state) == 18 && offsetof(fme7_state, counter) == 16);

struct s5b_state {
    uint8_t reg[16];
    uint8_t address, prescaler, noise_phase, noise_count, squares, env, up, hold;
    uint16_t tone_count[3];
    uint16_t env_count;
    uint32_t lfsr;
};
static_assert(sizeof(s5b_state) == 36 && offsetof(s5b_state, tone_count) == 24);
static_assert(offsetof(s5b_state, lfsr) == 32);

struct vrc7_state {
    uint8_t reg[64];
    uint8_t address;
    uint64_t phase;
    int16_t output;
};
static_assert(sizeof(vrc7_state) == 88 && offsetof(vrc7_state, phase) == 72);
static_assert(offsetof(vrc7_state, output) == 80);

struct cart_state {
    uint8_t* prg_data;
    uint32_t prg_size;      // PRG ROM bytes as the header gives them
    uint32_t prg_pages;     // PRG buffer (power of two) in 4 KB pages
    uint8_t* chr_data;
    uint32_t chr_size;      // CHR ROM bytes; the CHR RAM size when all CHR is RAM
    uint32_t chr_pages;     // power-of-two part of the CHR buffer in 1 KB pages
    // Everything from here on is cleared by a load.
    uint8_t chr_is_ram;
    uint32_t chr_ram_offset;
    uint32_t chr_ram_size;
    uint8_t chr_writable[8];  // per 1 KB pattern page: PPU writes reach chr_data
    uint8_t ciram_pages;      // bit i: pattern page i maps console nametable RAM
    uint32_t prg_off[8];      // CPU page map for $8000-$FFFF (see CART_PRG_*)
    uint32_t chr_off[8];      // PPU page map: byte offsets of the 1 KB pattern pages
    cart_header header;
    nes_eeprom eeprom[2];
    datach_barcode barcode;
    uint8_t exram[1024];
    uint32_t wram_size;  // bytes of cartridge RAM behind $6000-$7FFF
    uint32_t wram_base;  // RAM bank offset added to $6000-$7FFF accesses
    uint16_t board;
    uint8_t mirroring;  // 0 horizontal, 1 vertical, 2 one-screen 0, 3 one-screen 1
    uint8_t watch_ppu_bus;
    uint8_t cpu_clocked;
    uint8_t late_clocked;
    uint8_t wram[131072];  // PRG RAM first, then PRG NVRAM
    uint8_t wram_present, wram_readable, wram_writable;

    // Generic registers and per-board blocks: cleared by power-on.
    alignas(8) uint8_t shift;
    uint8_t shift_count, ctrl, chr0, chr1, prg;
    uint64_t write_cycle;
    uint8_t bank_select;
    uint8_t reg[8];
    uint8_t mirror_reg, ram_protect;
    uint8_t irq_latch, irq_counter, irq_reload, irq_enable, irq_out;
    uint8_t a12;
    uint64_t a12_low_cycle;
    uint8_t latch, ppu_read_count, pattern_pending;
    uint16_t pattern_addr;
    uint16_t vrc_chr[8];
    uint16_t irq_latch16, irq_counter16;
    int16_t irq_prescaler;
    uint8_t irq_mode;
    mmc5_state mmc5;
    fds_adapter fds;
    vrc6_sound vrc6;
    namco_state namco;
    jaleco_state jaleco;
    rambo_state rambo;
    fme7_state fme7;
    s5b_state s5b;
    vrc7_state vrc7;
};
static_assert(sizeof(cart_state) == 133720, "cart_state is a file format");
static_assert(offsetof(cart_state, prg_size) == 0x00008 && offsetof(cart_state, prg_pages) == 0x0000C);
static_assert(offsetof(cart_state, chr_data) == 0x00010 && offsetof(cart_state, chr_size) == 0x00018);
static_assert(offsetof(cart_state, chr_pages) == 0x0001C && offsetof(cart_state, chr_is_ram) == 0x00020);
static_assert(offsetof(cart_state, chr_ram_offset) == 0x00024 && offsetof(cart_state, chr_ram_size) == 0x00028);
static_assert(offsetof(cart_state, chr_writable) == 0x0002C && offsetof(cart_state, ciram_pages) == 0x00034);
static_assert(offsetof(cart_state, prg_off) == 0x00038 && offsetof(cart_state, chr_off) == 0x00058);
static_assert(offsetof(cart_state, header) == 0x00078 && offsetof(cart_state, header.mapper) == 0x00090);
static_assert(offsetof(cart_state, header.submapper) == 0x00092);
static_assert(offsetof(cart_state, header.prg_offset) == 0x000A0);
static_assert(offsetof(cart_state, eeprom) == 0x000A8 && offsetof(cart_state, eeprom[1]) == 0x001C8);
static_assert(offsetof(cart_state, barcode) == 0x002E8 && offsetof(cart_state, exram) == 0x003B8);
static_assert(offsetof(cart_state, wram_size) == 0x007B8 && offsetof(cart_state, wram_base) == 0x007BC);
static_assert(offsetof(cart_state, board) == 0x007C0 && offsetof(cart_state, mirroring) == 0x007C2);
static_assert(offsetof(cart_state, watch_ppu_bus) == 0x007C3 && offsetof(cart_state, cpu_clocked) == 0x007C4);
static_assert(offsetof(cart_state, late_clocked) == 0x007C5 && offsetof(cart_state, wram) == 0x007C6);
static_assert(offsetof(cart_state, wram_present) == 0x207C6 && offsetof(cart_state, wram_writable) == 0x207C8);
static_assert(offsetof(cart_state, shift) == 0x207D0 && offsetof(cart_state, prg) == 0x207D5);
static_assert(offsetof(cart_state, write_cycle) == 0x207D8 && offsetof(cart_state, bank_select) == 0x207E0);
static_assert(offsetof(cart_state, reg) == 0x207E1 && offsetof(cart_state, mirror_reg) == 0x207E9);
static_assert(offsetof(cart_state, a12) == 0x207F0 && offsetof(cart_state, a12_low_cycle) == 0x207F8);
static_assert(offsetof(cart_state, latch) == 0x20800 && offsetof(cart_state, pattern_pending) == 0x20802);
static_assert(offsetof(cart_state, pattern_addr) == 0x20804 && offsetof(cart_state, vrc_chr) == 0x20806);
static_assert(offsetof(cart_state, irq_latch16) == 0x20816 && offsetof(cart_state, irq_prescaler) == 0x2081A);
static_assert(offsetof(cart_state, irq_mode) == 0x2081C && offsetof(cart_state, mmc5) == 0x20820);
static_assert(offsetof(cart_state, fds) == 0x20890 && offsetof(cart_state, vrc6) == 0x2096C);
static_assert(offsetof(cart_state, namco) == 0x20980 && offsetof(cart_state, jaleco) == 0x2099A);
static_assert(offsetof(cart_state, rambo) == 0x209AE && offsetof(cart_state, fme7) == 0x209CA);
static_assert(offsetof(cart_state, s5b) == 0x209DC && offsetof(cart_state, vrc7) == 0x20A00);

// The part of the record a power-on clears: generic registers and board blocks.
constexpr size_t CART_REGS_OFFSET = offsetof(cart_state, shift);
static_assert(sizeof(cart_state) - CART_REGS_OFFSET == 648);

extern cart_state hw_cart;

// One row of the board table.
struct mapper_info {
    int32_t number;
    const char* name;
    uint8_t watch_ppu_bus;
    uint8_t default_wram;  // 8 KB at $6000 when no image header was loaded
    uint8_t caps;          // BOARD_* capability bits below
    uint16_t ram_bytes = 0;  // board-internal RAM (`exram`) the saves and memory hashes cover
};
constexpr int MAPPER_COUNT = 80;
extern const mapper_info MAPPERS[MAPPER_COUNT];

// Board capabilities, one column of the board table: the machine tests these
// and never lists board numbers of its own.
enum : uint8_t {
    BOARD_CPU_CLOCKED = 1,  // clocked every CPU cycle (hw_cart_cpu_clock); VRC2s excepted
    BOARD_DRIVES_A10 = 2,   // drives nametable A10 itself (hw_cart_nt_a10)
    BOARD_PLAIN_FETCH = 4,  // pattern and nametable reads are plain page-map lookups
    BOARD_EXTRA_LINES = 8,  // its scanline counter follows extra post-render lines (--extra-scanlines)
    BOARD_EEPROM_SAVE = 16, // save slot 0 is the first serial EEPROM, not NVRAM
    BOARD_GROUP_FETCH = 32, // batches fetch background groups through hw_cart_bg_fetch_group
    BOARD_A12_WATCH = 64,   // its address-bus watcher follows A12 alone (see hw_cart_ppu_addr_watch)
};
constexpr int BOARD_NUMBER_LIMIT = 1024;  // board numbers in the table stay below
// Capability bits by board number (0 for a board not in the table), built
// from the table's rows.
struct board_caps_table {
    uint8_t bits[BOARD_NUMBER_LIMIT];
};
extern const board_caps_table HW_BOARD_CAPS;
inline bool hw_board_has(uint16_t board, uint8_t cap) {
    return board < BOARD_NUMBER_LIMIT && (HW_BOARD_CAPS.bits[board] & cap) != 0;
}
// Bytes of the board's internal RAM (the table's ram_bytes column; 0 for a
// board not in the table).
uint16_t hw_board_ram_bytes(uint16_t board);

// The board numbers code outside cart/ names: boards with machine-side
// behaviour of their own (the MMC5's ROM-read snoop, split ExRAM and CHR
// index; the disk system's drive, media and RAM; the Datach's barcode reader
// and its second save slot). Every other board fact is a column of the table.
enum : uint16_t {
    BOARD_MMC5 = 5,
    BOARD_FDS = 20,
    BOARD_DATACH = 157,
};

bool hw_cart_supports(int number);
const char* hw_cart_mapper_name(int number);
void hw_cart_power_on();
bool cyc_is_fds();

// CPU side
void hw_cart_cpu_clock();
void hw_cart_cpu_clock_late();
bool hw_cart_cpu_read(uint16_t address, uint8_t* value);
void hw_cart_cpu_read_snoop(uint16_t address, uint8_t value);
void hw_cart_cpu_write(uint16_t address, uint8_t value);
bool hw_cart_irq();
// The MMC5 is clocked on every CPU cycle and samples its IRQ output on every
// one: the cycle bracket calls it directly rather than through the board
// switches. Its output: the scanline IRQ when enabled, the timer IRQ, and the
// PCM IRQ when enabled.
void mmc5_cpu_clock();
inline bool mmc5_irq_output() {
    const mmc5_state& m = hw_cart.mmc5;
    return (m.irq_enable && m.irq_pending) || m.timer_irq || (m.pcm_irq && (m.pcm_ctrl & 0x80));
}
// While the PPU runs behind the clock the MMC5 only counts the cycles its
// sound owes (nothing can see the pulses then but their own registers and the
// mixer, which settle them first); every catch-up of the PPU settles them, so
// nothing owes them while the PPU is in step, and dropping the PPU's owed
// steps (a state replaced) drops them too.
extern uint32_t hw_cart_sound_owed;
void hw_cart_sound_settle();
inline void hw_cart_sound_sync() {
    if (hw_cart_sound_owed) hw_cart_sound_settle();
}
inline void hw_cart_cpu_clock_now() {
    if (hw_cart.board == BOARD_MMC5) mmc5_cpu_clock();
    else hw_cart_cpu_clock();
}
// The same while the PPU runs behind the clock: an MMC5 with its timer
// stopped only counts its sound's cycles then (its idle count waits for the
// PPU's catch-up), and so does a VRC6, Namco 163 or Sunsoft 5B board whose
// IRQ counter stands still (their sound is all their clock then moves), so
// the loop passes may pass such cycles by adding to the count.
inline bool hw_cart_clock_only_counts() {
    const cart_state& c = hw_cart;
    switch (c.board) {
    case BOARD_MMC5: return !c.mmc5.timer_running;
    case 24: case 26: return !c.irq_enable;
    case 19: return !(c.namco.irq_counter & 0x8000) || (c.namco.irq_counter & 0x7FFF) == 0x7FFF;
    case 69: return !(c.fme7.irq_ctrl & 0x80);
    default: return false;
    }
}
inline void hw_cart_cpu_clock_behind() {
    if (hw_cart_clock_only_counts()) ++hw_cart_sound_owed;
    else hw_cart_cpu_clock_now();
}
inline bool hw_cart_irq_now() { return hw_cart.board == BOARD_MMC5 ? mmc5_irq_output() : hw_cart_irq(); }

// PPU side
uint8_t hw_cart_chr_read(uint16_t address);
void hw_cart_ppu_rd(uint8_t active);
// Only the MMC2/MMC4 latches and the MMC5 follow the read strobe: the PPU skips
// the per-dot call for every other board.
inline bool hw_cart_watches_ppu_rd() {
    return hw_cart.board == 5 || hw_cart.board == 9 || hw_cart.board == 10;
}
void hw_cart_ppu_addr_watched(uint16_t address);
// The PPU's bus address of a dot, handed to a watching board. A board marked
// BOARD_A12_WATCH keeps the A12 it saw last in hw_cart.a12 and ignores an
// address with the same A12, so it is called only when A12 changes.
inline void hw_cart_ppu_addr_watch(uint16_t address) {
    if (!hw_cart.watch_ppu_bus) return;
    if (((address >> 12) & 1) == hw_cart.a12 && hw_board_has(hw_cart.board, BOARD_A12_WATCH)) return;
    hw_cart_ppu_addr_watched(address);
}
// How the board's address-bus watcher lets the PPU run dots without calling
// it. PPU_WATCH_EVERY_DOT: it must see every dot. PPU_WATCH_PASSIVE: it can
// change nothing but its record of the last address seen, so the PPU hands it
// the bus address once at the end of a run. PPU_WATCH_A12_TIMED: it follows
// A12 with the CPU cycle of each change and raises the board's IRQ, so the
// PPU hands it each A12 change of a run with that change's cycle, and runs
// behind the clock only for dots in which its IRQ cannot rise; such a watcher
// keeps the A12 it saw last in hw_cart.a12 and ignores an address with the
// same A12, so a run hands it the changes alone. The kind
// changes only through board register or PPU control writes, never through
// the watcher itself.
constexpr int PPU_WATCH_EVERY_DOT = 0;
constexpr int PPU_WATCH_PASSIVE = 1;
constexpr int PPU_WATCH_A12_TIMED = 2;
int hw_cart_ppu_watch_kind();
// For PPU_WATCH_A12_TIMED: a rise of A12 that comes less than so many CPU
// cycles after its fall (by the cycles the two were handed with) changes
// nothing in the board but its record of A12 and of the fall's cycle, so a
// run may leave out such a fall and rise, as long as it hands the last fall
// of the run (and a rise after it) (0: every change counts).
uint32_t hw_cart_ppu_a12_min_low();
// For PPU_WATCH_A12_TIMED: the A12 changes of a run handed to the watcher at
// once, in order, each with its CPU cycle (the same as handing each change's
// address to hw_cart_ppu_addr_watched with hw.cycles at its cycle; hw.cycles
// may be left at any of them).
struct ppu_a12_change {
    uint64_t cycle;
    uint8_t high;
};
void hw_cart_ppu_a12_changes(const ppu_a12_change* changes, uint32_t n);
// For PPU_WATCH_A12_TIMED and a timed read-strobe watcher: dots the PPU may
// run behind the clock before the watcher could change the IRQ output (0:
// none; UINT32_MAX: any number).
uint32_t hw_cart_ppu_watch_quiet_dots();
// Whether the board's read-strobe watcher (hw_cart_watches_ppu_rd) lets the
// PPU run behind the clock and in batches (the MMC5's line detector and idle
// count): catching up, the PPU brackets its dots with the begin and end calls,
// runs single dots with hw.cycles at each dot's CPU cycle, and hands each
// batch to the board: it announces a batch of rendering dots (where every
// even dot reads and every other dot does not) and after any batch tells
// whether dots ran, whether any of them read, the CPU cycle of the last read
// dot and whether the last dot read. The kind changes only
// through the board's trace switch.
bool hw_cart_ppu_rd_timed();
void hw_cart_ppu_catch_up_begin();
void hw_cart_ppu_read_batch_begin();
void hw_cart_ppu_read_batch_end(bool ran, bool reads, uint64_t last_read_cycle, bool last_dot_reads);
void hw_cart_ppu_catch_up_end();
// Whether a CPU access of a board address ($4020 up) depends on or changes
// what the PPU sees: the PPU must catch up first.
bool hw_cart_access_sees_ppu(uint16_t address, bool write);
void hw_cart_ppu_data_read();
uint16_t hw_cart_nt_a10(uint16_t address);
bool hw_cart_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool hw_cart_nt_write(uint16_t address, uint8_t value);
uint32_t hw_cart_mmc5_chr_index(uint16_t address);
// The four reads of one background fetch group of a batch on a board with
// BOARD_GROUP_FETCH (each read a strobe of its own): the nametable byte, the
// attribute byte, and the low and high planes of that tile's pattern
// (pattern_base: the table and fine Y), as the read dots would make them.
void hw_cart_bg_fetch_group(uint16_t nt_address, uint16_t attr_address, uint16_t pattern_base, uint8_t out[4]);
// The same for `groups` groups one after another from v on (coarse X
// stepping after each, as the PPU steps it), group k's reads into out[k].
void hw_cart_bg_fetch_run(uint16_t v, unsigned groups, uint16_t pattern_base, uint8_t (*out)[4]);
// Single reads of a batch's sprite fetches on such a board: a nametable byte,
// and the low and high planes at pattern and pattern + 8.
uint8_t hw_cart_nt_fetch(uint16_t address);
void hw_cart_pattern_fetch_pair(uint16_t pattern, uint8_t out[2]);

// Audio side
double hw_cart_audio_level();
// Whether the board has expansion sound (hw_cart_audio_level is then not
// always 0).
bool hw_cart_has_audio();
// Whether the board's expansion sound can be mixed in batches: the APU then
// keeps its quiet steps with sound on. At each full APU step that starts a
// stretch of quiet ones the mixer takes a copy of the board's sound
// (hw_cart_sound_mark, the board at that step); making the owed steps, it
// advances the copy one cycle per step (hw_cart_sound_copy_step, which
// returns the level after that cycle) and passes the cycles after one over
// which the copy's level holds (hw_cart_sound_copy_steady, then
// hw_cart_sound_copy_skip). The board's own record keeps running with the
// clock. Whatever changes the sound from outside its own cycles (a register
// write, a PCM byte read) calls apu_sync first and apu_expansion_changed
// after, so the copy never misses a change.
bool hw_cart_sound_batched();
void hw_cart_sound_mark();
double hw_cart_sound_copy_step();
uint32_t hw_cart_sound_copy_steady();
void hw_cart_sound_copy_skip(uint32_t n);
bool hw_cart_famicom_only();

// The board's sound core kept outside the record (the VRC7 FM instance):
// the size of its copy (0 when there is none), copy out, copy back, and its
// rebuild from the register mirror after a state load replaced the record.
size_t hw_cart_sound_snapshot_size();
void hw_cart_sound_snapshot(void* buffer);
void hw_cart_sound_restore(const void* buffer);
void hw_cart_sound_reloaded();

// Whether the board-internal RAM (`exram`) is battery-backed: power-on keeps
// it and the save slot carries it.
bool hw_cart_exram_kept();

// Native execution: whether the CPU page map may change between two PPU dots,
// and whether an address reads PRG ROM.
bool hw_prg_is_stable();
inline bool hw_prg_is_rom(uint16_t address) {
    return address >= 0x8000 && hw_cart.prg_off[(address >> 12) & 7] < CART_PRG_OPEN_BUS;
}

// The board's part of the machine state hash (folded into `incoming`) and its
// "cart." lines of the hardware dump.
uint64_t hw_cart_state_hash(uint64_t incoming);
void hw_cart_state_dump(FILE* out);
