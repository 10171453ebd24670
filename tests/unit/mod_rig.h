// The machine booted with the mod_calls test program, its PRG copied into
// every 32 KB of a larger image so any board whose last 8 KB stays at $E000
// runs the routines from the same bytes; raw copies of every record an
// isolated scope must leave as it was; the frame hash lines.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "extensions/mod_api.h"
#include "host/outputs.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/loader.h"
#include "machine/ppu.h"
#include "machine/trace.h"
#include "native/ramview.h"
#include "native/run.h"
#include "tests/unit/ines_images.h"

namespace modrig {

// Entry n of the routine table.
inline uint16_t routine(int n) { return uint16_t(0xE000 + 3 * n); }
enum {
    R_RAM, R_CART_RAM, R_CHR_RAM, R_IO, R_OAM_DMA, R_BANK_8000, R_REG_6000, R_REG_7FFD, R_REG_7EF0,
    R_EEPROM, R_VRC7, R_PULL_TOO_MANY, R_JAM, R_FOREVER, R_SET_REGS, R_PPU_CTRL, R_NOP_FIRST, R_CODE_PATCH, R_COPY_RAM
};

inline const std::vector<uint8_t>& program_prg() {
    static std::vector<uint8_t> prg;
    if (prg.empty()) {
        FILE* f = std::fopen(FERL_TESTPROG_DIR "/mod_calls.nes", "rb");
        if (!f) return prg;
        std::vector<uint8_t> image(16 + 32768);
        if (std::fread(image.data(), 1, image.size(), f) == image.size()) prg.assign(image.begin() + 16, image.end());
        std::fclose(f);
    }
    return prg;
}

struct board {
    const char* name;
    uint16_t mapper;
    uint8_t sub;
    uint32_t prg_kb;
    uint32_t chr_kb;  // 0: 8 KB of CHR RAM
};

// Loads the program on the board, powers on and runs two frames.
inline bool boot(const board& b) {
    const std::vector<uint8_t>& prg = program_prg();
    if (prg.size() != 32768) return false;
    ines_hdr h;
    h.mapper = b.mapper;
    h.prg_kb = b.prg_kb;
    h.chr_kb = b.chr_kb;
    h.flags = 0x02;  // battery: cartridge RAM on every board that has it
    if (b.sub) {
        h.nes2 = true;
        h.sub = b.sub;
        h.b10 = 0x07;  // 8 KB PRG RAM
        h.b11 = b.chr_kb ? 0 : 0x07;
    }
    std::vector<uint8_t> image = ines_image(h);
    for (size_t i = 0; i < size_t(b.prg_kb) * 1024; ++i) image[16 + i] = prg[i % 32768];
    if (!cyc_load_ines(image.data(), image.size())) return false;
    cyc_power_on(0);
    cyc_run_power_on();
    for (int i = 0; i < 2; ++i) cyc_run_frame();
    return true;
}

// Raw copies of every record a scope must put back.
struct machine_copy {
    std::vector<uint8_t> cpu_bytes, hw_bytes, ppu_bytes, apu_bytes, cart_bytes, chr_ram, sound, views;
    uint64_t mem_hash = 0, hw_hash = 0;

    static std::vector<uint8_t> bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    }
    static machine_copy take() {
        machine_copy m;
        hw_ppu_sync();
        m.apu_bytes = bytes(apu_state_ptr(nullptr), APU_SAVED_BYTES);
        m.cpu_bytes = bytes(&cpu, sizeof cpu);
        m.hw_bytes = bytes(&hw, sizeof hw);
        m.ppu_bytes = bytes(&ppu, sizeof ppu);
        m.cart_bytes = bytes(&hw_cart, sizeof hw_cart);
        size_t n = 0;
        if (uint8_t* chr = cyc_chr_ram(&n)) m.chr_ram = bytes(chr, n);
        m.sound.resize(hw_cart_sound_snapshot_size());
        if (!m.sound.empty()) hw_cart_sound_snapshot(m.sound.data());
        m.views.resize(cyc_ramview_validity_size());
        if (!m.views.empty()) cyc_ramview_validity_get(m.views.data());
        m.mem_hash = cyc_mem_state_hash();
        m.hw_hash = cyc_hw_state_hash();
        return m;
    }
    bool operator==(const machine_copy&) const = default;
};

inline void expect_same(const machine_copy& a, const machine_copy& b) {
    EXPECT_TRUE(a.cpu_bytes == b.cpu_bytes) << "cpu";
    EXPECT_TRUE(a.hw_bytes == b.hw_bytes) << "hw";
    EXPECT_TRUE(a.ppu_bytes == b.ppu_bytes) << "ppu";
    EXPECT_TRUE(a.apu_bytes == b.apu_bytes) << "apu";
    EXPECT_TRUE(a.cart_bytes == b.cart_bytes) << "cartridge record";
    EXPECT_TRUE(a.chr_ram == b.chr_ram) << "CHR RAM";
    EXPECT_TRUE(a.sound == b.sound) << "sound core";
    EXPECT_TRUE(a.views == b.views) << "RAM-view states";
    EXPECT_EQ(a.mem_hash, b.mem_hash);
    EXPECT_EQ(a.hw_hash, b.hw_hash);
}

inline cyc_cpu_regs call_regs() { return cyc_cpu_regs{0, 0, 0, 0xF0, 0x24, 0, 0}; }

// Runs frames, writing each frame's hash line; between frames `between`
// runs (isolated calls, say).
template <typename F>
std::string hash_lines(int frames, F between) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    cyc_trace_enabled = 1;
    for (int i = 0; i < frames; ++i) {
        cyc_run_frame();
        between();
        write_hash_line(f, i);
    }
    cyc_trace_enabled = 0;
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Captures standard error around a piece of work.
template <typename F>
std::string stderr_of(F work) {
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
}

}  // namespace modrig
