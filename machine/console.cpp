// The console API: power-on, region and console settings, memories, save
// slots and side-effect-free reads.
#include "machine/console.h"

#include <algorithm>
#include <cstring>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/bus.h"
#include "machine/palette.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/trace.h"
#include "machine/zapper.h"

// Read only by cyc_power_on in this file. The region and rate getters use hw_region_timing
// instead, so storing a request here does not alter what they report.
uint32_t region_request;
// 1 fills CPU RAM with 0x00, 2 with 0xFF; any other value selects the striped pattern.
uint32_t cyc_ram_init;

namespace {

// Shared by every cyc_frame_argb call: the returned pointer stays the same and the next call
// overwrites the pixels.
uint32_t frame_argb[256 * 240];
bool palette_ready;

// Both tables are indexed by the PAL flag: entry 0 is NTSC (about 60.1 frames a second), entry 1
// is PAL (about 50).
constexpr double CPU_HZ[2] = {1789772.6666666667, 1662607.03125};
constexpr double FRAME_SECONDS[2] = {0.016639267339780495, 0.019997208826311463};

// One part of a save-slot image: a span of some buffer.
struct slot_part {
    uint8_t* data;
    size_t size;
};

// The parts of a slot image, in order; returns the number of parts.
int slot_parts(unsigned slot, slot_part parts[3]) {
    const cart_state& c = hw_cart;
    const cart_header& h = c.header;
    int board = c.board;
    // The slot numbers run opposite to the array here: slot 0 is eeprom[1] and slot 1 is
    // eeprom[0].
    if (board == BOARD_DATACH) {
        if (slot == 0) {
            parts[0] = {hw_cart.eeprom[1].data, hw_cart.eeprom[1].size};
            return 1;
        }
        if (slot == 1) {
            parts[0] = {hw_cart.eeprom[0].data, hw_cart.eeprom[0].size};
            return 1;
        }
        return 0;
    }
    if (slot != 0) return 0;
    if (hw_board_has(uint16_t(board), BOARD_EEPROM_SAVE)) {
        parts[0] = {hw_cart.eeprom[0].data, hw_cart.eeprom[0].size};
        return 1;
    }
    int n = 0;
    // PRG NVRAM follows the PRG RAM part of the cartridge RAM.
    size_t prg_at = std::min<size_t>(h.prg_ram, sizeof c.wram);
    // prg_at is already clamped to the buffer, so this subtraction cannot wrap. With 8192 bytes
    // each of PRG RAM and PRG NVRAM, the part starts at 8192 and is 8192 long.
    size_t prg_len = std::min<size_t>(h.prg_nvram, sizeof c.wram - prg_at);
    parts[n++] = {hw_cart.wram + prg_at, prg_len};
    // CHR NVRAM follows the CHR RAM part of the CHR buffer.
    size_t chr_len = 0;
    uint8_t* chr_at = nullptr;
    // The size comparison keeps the unsigned subtraction below from wrapping. When it fails, the
    // part stays null with length 0, which the copy loops skip.
    if (c.chr_data && c.chr_ram_size > h.chr_ram) {
        chr_at = c.chr_data + c.chr_ram_offset + h.chr_ram;
        chr_len = std::min<size_t>(h.chr_nvram, c.chr_ram_size - h.chr_ram);
    }
    parts[n++] = {chr_at, chr_len};
    if (size_t ram = hw_board_ram_bytes(uint16_t(board)); ram && hw_cart_exram_kept())
        parts[n++] = {hw_cart.exram, ram};
    return n;
}

}  // namespace

void cyc_power_on(unsigned align) {
    if (!palette_ready) {
        hw_palette_init();
        palette_ready = true;
    }
    uint8_t pal = region_request ? 1 : 0;
    // The low two bits of align give the first phase; on PAL its low byte modulo 5 gives the
    // second. An align of 7 yields 3 and 2.
    hw_clock_power_on(pal, uint8_t(align & 3), pal ? uint8_t((align & 0xFF) % 5) : 0);
    cyc_zapper_attach(0);
    cyc_trace_reset();
    cyc_ring_reset();
    // The default pattern compares address bits 1 and 4: bytes 0-1 are 0xF0, bytes 2-3 are 0x0F,
    // and the order flips every 16 bytes, so byte 16 is 0x0F.
    for (int i = 0; i < 2048; ++i) {
        uint8_t v;
        if (cyc_ram_init == 1) v = 0x00;
        else if (cyc_ram_init == 2) v = 0xFF;
        else v = (((i >> 1) ^ (i >> 4)) & 1) ? 0x0F : 0xF0;
        hw.ram[i] = v;
    }
    hw_cart_power_on();
    ppu_power_on();
    apu_power_on();
    hw_frame_done = 0;
    hw_dma_stalls = 0;
    hw_clock_first_tick();
}

bool cyc_set_region(unsigned region) {
    // A refused region leaves the earlier request in place.
    if (region > 1) return false;
    if (region == 1 && cyc_is_fds()) return false;
    region_request = region;
    return true;
}

unsigned cyc_region() { return hw_region_timing.pal; }
// Timing value 1 means PAL in an NES 2.0 header; older headers always give false here.
bool cyc_cart_region() { return hw_cart.header.nes2 && hw_cart.header.timing == 1; }
double cyc_cpu_hz() { return CPU_HZ[hw_region_timing.pal ? 1 : 0]; }
double cyc_frame_seconds() { return FRAME_SECONDS[hw_region_timing.pal ? 1 : 0]; }

bool cyc_extra_scanlines_supported() { return hw_board_has(hw_cart.board, BOARD_EXTRA_LINES); }

bool cyc_set_extra_scanlines(unsigned count) {
    if (count > 262) return false;
    // Zero passes on any board, so the setting can always be cleared.
    if (count && !cyc_extra_scanlines_supported()) return false;
    hw_extra_timing.scanlines = uint16_t(count);
    return true;
}

unsigned cyc_extra_scanlines() { return hw_extra_timing.scanlines; }

void cyc_set_console(int type) { apu_set_console(type); }
int cyc_console() { return apu_console(); }

const char* cyc_console_name(int type) {
    if (type == 1) return "nes";
    if (type == 2) return "famicom";
    return "default";
}

const char* cyc_hw_name() { return "carvallex"; }

uint8_t* cyc_cpu_ram() { return hw.ram; }

uint8_t* cyc_cart_ram(size_t* size) {
    if (!hw_cart.wram_present) {
        *size = 0;
        return nullptr;
    }
    *size = hw_cart.wram_size;
    return hw_cart.wram;
}

uint8_t* cyc_chr_ram(size_t* size) {
    if (!hw_cart.chr_ram_size || !hw_cart.chr_data) {
        *size = 0;
        return nullptr;
    }
    *size = hw_cart.chr_ram_size;
    return hw_cart.chr_data + hw_cart.chr_ram_offset;
}

uint8_t* cyc_ppu_ciram(size_t* size) {
    // The sync happens once per call, so fetch the pointer again before each read instead of
    // keeping it.
    hw_ppu_sync();
    *size = hw_cart.header.four_screen ? 4096 : 2048;
    return ppu.nametable;
}

uint8_t* cyc_ppu_palette() {
    hw_ppu_sync();
    return ppu.palette;
}
uint8_t* cyc_ppu_oam() {
    hw_ppu_sync();
    return ppu.oam;
}
const uint16_t* cyc_frame_index() {
    hw_ppu_sync();
    return hw_frame_index;
}

const uint32_t* cyc_frame_argb() {
    // The mask keeps the palette index within 0-511.
    for (size_t i = 0; i < 256 * 240; ++i) frame_argb[i] = hw_palette_argb[hw_frame_index[i] & 0x1FF];
    return frame_argb;
}

// Returns false with *out untouched for 0x2000-0x5FFF, where register reads can have side effects,
// and for areas with nothing to read.
bool cyc_debug_peek(uint16_t address, uint8_t* out) {
    if (address < 0x2000) {
        *out = hw.ram[address & 0x7FF];
        return true;
    }
    if (address >= 0x8000) {
        // Each entry covers 4 KB: 0xC123 selects entry 4, and its low 12 bits are then ORed into
        // the bank offset.
        uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (w & CART_PRG_OPEN_BUS) return false;
        if (w & CART_PRG_RAM) {
            *out = hw_cart.wram[((address & 0xFFF) | w) & 0x1FFFF];
        } else {
            if (!hw_cart.prg_data) return false;
            *out = hw_cart.prg_data[(address & 0xFFF) | w];
        }
        return true;
    }
    // The nonzero size test also protects the modulo below. With 2048 bytes and base 0, 0x6800
    // wraps to offset 0.
    if (address >= 0x6000 && hw_cart.wram_present && hw_cart.wram_size) {
        if (hw_cart.board == BOARD_FDS)
            *out = hw_cart.wram[address - 0x6000];
        else
            *out = hw_cart.wram[((address & 0x1FFF) + hw_cart.wram_base) % hw_cart.wram_size];
        return true;
    }
    return false;
}

uint64_t cyc_cycle_count() { return hw.cycles; }

uint32_t cyc_prg_hash() {
    // 32-bit FNV-1a: XOR first, then multiply. Without PRG data the result is the starting value.
    uint32_t h = 0x811C9DC5u;
    if (!hw_cart.prg_data) return h;
    for (uint32_t i = 0; i < hw_cart.prg_size; ++i) h = (h ^ hw_cart.prg_data[i]) * 16777619u;
    return h;
}

void cyc_set_controller(int port, uint8_t buttons) { hw_set_controller(port, buttons); }

// False means audio was turned off by a rate of zero or less, not that enabling failed.
bool cyc_audio_enable(int rate) {
    apu_audio_enable(rate > 0, rate);
    return rate > 0;
}

size_t cyc_nvram_size(unsigned slot) {
    slot_part parts[3];
    int n = slot_parts(slot, parts);
    size_t total = 0;
    for (int i = 0; i < n; ++i) total += parts[i].size;
    return total;
}

bool cyc_nvram_export(unsigned slot, uint8_t* buffer, size_t size) {
    // The size must match exactly. An empty slot accepts size 0, even with a null buffer.
    if (size != cyc_nvram_size(slot) || (!buffer && size)) return false;
    slot_part parts[3];
    int n = slot_parts(slot, parts);
    for (int i = 0; i < n; ++i) {
        if (parts[i].size) std::memcpy(buffer, parts[i].data, parts[i].size);
        buffer += parts[i].size;
    }
    return true;
}

bool cyc_nvram_import(unsigned slot, const uint8_t* buffer, size_t size) {
    // Checked before any copying, so a rejected image leaves cartridge memory unchanged.
    if (size != cyc_nvram_size(slot) || (!buffer && size)) return false;
    slot_part parts[3];
    int n = slot_parts(slot, parts);
    for (int i = 0; i < n; ++i) {
        // Parts are consumed in the order export wrote them, straight into live cartridge memory.
        // Changing the order in slot_parts would misplace data from existing images.
        if (parts[i].size) std::memcpy(parts[i].data, buffer, parts[i].size);
        buffer += parts[i].size;
    }
    return true;
}
