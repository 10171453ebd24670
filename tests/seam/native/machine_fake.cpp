#include "seam/native/machine_fake.h"

#include <cstdio>
#include <cstring>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/dma.h"
#include "machine/ppu.h"
#include "machine/trace.h"
#include "machine/zapper.h"
#include "extensions/mod_api.h"
#include "machine/console.h"
#include "native/run.h"

cart_state hw_cart;
// The record the clock's plain cycles read; the PPU here never runs behind, so it stays unused.
apu_state apu;

namespace fake {
namespace {
config s_cfg;
std::vector<uint8_t> s_prg;
uint64_t s_dots;
bool s_irq_acked;
int s_dma_left;
uint16_t s_dma_page;
std::vector<std::pair<uint16_t, uint64_t>> s_observed;

void observer() { s_observed.push_back({cpu.pc, hw.cycles}); }
}  // namespace
uint32_t dma_requests;

bool load(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> image;
    int c;
    while ((c = std::fgetc(f)) != EOF) image.push_back(uint8_t(c));
    std::fclose(f);
    if (image.size() < 16 || std::memcmp(image.data(), "NES\x1A", 4) != 0) return false;
    size_t size = size_t(image[4]) * 16384;
    if (image.size() < 16 + size) return false;
    s_prg.assign(image.begin() + 16, image.begin() + 16 + long(size));
    return true;
}

void power_on(const config& c) {
    s_cfg = c;
    s_dots = 0;
    s_irq_acked = false;
    s_dma_left = 0;
    dma_requests = 0;
    s_observed.clear();
    std::memset(hw_cart.wram, 0, sizeof hw_cart.wram);
    hw_cart.prg_data = s_prg.data();
    hw_cart.prg_size = uint32_t(s_prg.size());
    hw_cart.prg_pages = uint32_t(s_prg.size() / 4096);
    hw_cart.board = 0;
    for (uint32_t i = 0; i < 8; ++i) hw_cart.prg_off[i] = (i % hw_cart.prg_pages) * 0x1000;
    hw_clock_power_on(0, c.align, 0);
    hw_clock_first_tick();
    cyc_trace_reset();
    cyc_trace_enabled = 1;
    cyc_run_observer = observer;
}

result run(const config& c, bool native, int frames) {
    power_on(c);
    cyc_run_native = native ? 1 : 0;
    cyc_run_power_on();
    uint64_t n0 = cyc_run_native_cycles;
    uint64_t i0 = cyc_run_interp_rom_cycles + cyc_run_interp_ram_cycles + cyc_run_interp_other_cycles +
                  cyc_run_interp_prg_ram_cycles;
    for (int f = 0; f < frames; ++f) cyc_run_frame();
    result r;
    r.trace_hash = cyc_trace_hash;
    r.cycles = hw.cycles;
    r.native_cycles = cyc_run_native_cycles - n0;
    r.interp_cycles = cyc_run_interp_rom_cycles + cyc_run_interp_ram_cycles + cyc_run_interp_other_cycles +
                      cyc_run_interp_prg_ram_cycles - i0;
    r.cpu = cpu;
    r.ram.assign(hw.ram, hw.ram + sizeof hw.ram);
    r.wram.assign(hw_cart.wram, hw_cart.wram + 0x2000);
    r.observed = s_observed;
    cyc_trace_enabled = 0;
    cyc_run_native = 1;
    return r;
}

}  // namespace fake

using namespace fake;

// ---- PPU: frame end, NMI output and the observed line by dot counts ----
void ppu_power_on() {}
void ppu_dot() {
    ++s_dots;
    if (s_dots % s_cfg.frame_dots == 0) {
        hw_frame_end_hit = 1;
        hw_frame_done = 1;
    }
    if (s_cfg.observe_dot >= 0 && s_dots == uint64_t(s_cfg.observe_dot)) {
        hw_observe_hit = 1;
        hw_frame_done = 1;
    }
}
void ppu_half_dot() {}
// Frame end and the observed line are counted in ppu_dot: the PPU never runs behind.
uint32_t ppu_quiet_dots() { return 0; }
// The PPU stays in step here, so no wait loop reading the status passes.
ppu_state ppu;
uint64_t ppu_status_read_cycle = ~0ull;
uint8_t ppu_status_peek() { return 0; }
void ppu_state_reloaded() {}
int hw_cart_ppu_watch_kind() { return PPU_WATCH_EVERY_DOT; }
void ppu_run_steps(uint32_t, bool) {}
uint8_t ppu_read(uint16_t) { return hw.data_bus; }
void ppu_write(uint16_t, uint8_t) {}
bool ppu_nmi_output() {
    return s_cfg.nmi_dot >= 0 && int64_t(s_dots) >= s_cfg.nmi_dot && int64_t(s_dots) < s_cfg.nmi_dot + s_cfg.nmi_dots;
}

// ---- APU: an IRQ raised at a cycle, acknowledged by a $4015 write ----
void apu_power_on() {}
void apu_cycle() {}
void apu_sample_irq() {
    hw.irq_line = (s_cfg.irq_cycle >= 0 && hw.cycles >= uint64_t(s_cfg.irq_cycle) && !s_irq_acked) ? 1 : 0;
}
void apu_write(uint16_t address, uint8_t value) {
    if (address == 0x4015) s_irq_acked = true;
    if (address == 0x4014) {
        // A short sprite DMA: a few read cycles stolen from the CPU.
        s_dma_left = 6;
        s_dma_page = uint16_t(value << 8);
        dma_requests++;
    }
}
uint8_t apu_read_status() { return hw.data_bus; }
uint8_t apu_read_controller(int) { return 0; }

// ---- DMA ----
bool dma_wants_cycle() { return s_dma_left > 0 && hw.cpu_reading; }
void dma_cycle() {
    hw_bus_read(uint16_t(s_dma_page | uint16_t(6 - s_dma_left)));
    --s_dma_left;
}
void dma_end_of_cycle() {}
bool hw_oam_dma_active() { return s_dma_left > 0; }
bool hw_zapper_port_read(int, uint8_t*) { return false; }

// ---- Board: 8 KB RAM at $6000, optional bank registers ----
void hw_cart_cpu_clock() {}
void hw_cart_cpu_clock_late() {}
// The MMC5's direct clock and its sound's owed cycles (never that board here).
void mmc5_cpu_clock() {}
uint32_t hw_cart_sound_owed;
void hw_cart_sound_settle() { hw_cart_sound_owed = 0; }
bool hw_cart_cpu_read(uint16_t address, uint8_t* value) {
    if (address >= 0x6000) {
        *value = hw_cart.wram[address & 0x1FFF];
        return true;
    }
    return false;
}
void hw_cart_cpu_read_snoop(uint16_t, uint8_t) {}
void hw_cart_cpu_write(uint16_t address, uint8_t value) {
    if (address >= 0x8000) {
        if (s_cfg.banking) hw_cart.prg_off[0] = (value % hw_cart.prg_pages) * 0x1000u;
    } else if (address >= 0x6000) {
        hw_cart.wram[address & 0x1FFF] = value;
    } else if (address == 0x5000 && s_cfg.banking) {
        hw_cart.prg_off[1] = (value % hw_cart.prg_pages) * 0x1000u;
    }
}
bool hw_cart_irq() { return false; }
bool hw_cart_access_sees_ppu(uint16_t, bool) { return true; }

// ---- Board framework and console API calls of the run loop ----
bool hw_prg_is_stable() { return true; }
bool cyc_is_fds() { return hw_cart.board == 20; }
// The disk system's frame end (the seam runs no disk program).
void fds_audio_frame_end() {}
void fds_hle_frame_end() {}
uint64_t cyc_cycle_count() { return hw.cycles; }
bool cyc_debug_peek(uint16_t address, uint8_t* out) {
    if (address < 0x2000) {
        *out = hw.ram[address & 0x7FF];
        return true;
    }
    if (address >= 0x8000) {
        uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (w & 0x40000000u) return false;
        *out = (w & 0x80000000u) ? hw_cart.wram[((address & 0xFFF) | w) & 0x1FFFF]
                                 : hw_cart.prg_data[(address & 0xFFF) | w];
        return true;
    }
    if (address >= 0x6000) {
        *out = hw_cart.wram[hw_cart.board == 20 ? address - 0x6000 : address & 0x1FFF];
        return true;
    }
    return false;
}
void cyc_mod_frame_end() {}
size_t cyc_nvram_size(unsigned) { return 0; }
bool cyc_nvram_export(unsigned, uint8_t*, size_t) { return false; }
bool cyc_nvram_import(unsigned, const uint8_t*, size_t) { return false; }
