// Shared pieces of the save-state tests: a synthetic program that keeps every
// board busy, images for any board of the table, a raw copy of the machine
// for byte-identity checks, and a section editor for state files.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/ines.h"
#include "machine/loader.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/state_hash.h"
#include "machine/trace.h"
#include "machine/zapper.h"
#include "native/run.h"
#include "ines_images.h"

namespace state_rig {

// Every 4 KB PRG page holds the same code, so any bank switch leaves it in
// place. The main loop (and the IRQ handler) writes pseudo-random values
// through a moving pointer to $4000-$FFFF (board registers, cartridge RAM,
// APU and DMA), to the APU registers, and through $2006/$2007 to CHR RAM and
// the nametables, with NMIs and IRQs enabled.
inline std::vector<uint8_t> busy_page() {
    static const uint8_t CODE[] = {
        0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xA9, 0x0F, 0x8D, 0x15, 0x40,  // F000 SEI CLD LDX TXS; $4015 = $0F
        0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA9, 0x1E, 0x8D, 0x01, 0x20,  // F00A $2000 = $80, $2001 = $1E
        0x58,                                                        // F014 CLI
        0x20, 0x1B, 0xF0, 0x4C, 0x15, 0xF0,                          // F015 loop: JSR step; JMP loop
        0xA5, 0x10, 0x18, 0x69, 0x3B, 0x85, 0x10,                    // F01B step: $10 += $3B
        0xA5, 0x11, 0x69, 0x0B, 0xC9, 0x40, 0xB0, 0x02, 0x69, 0x40,  // F022 $11 += $0B (kept >= $40)
        0x85, 0x11,                                                  // F02C
        0xA5, 0x12, 0x69, 0x5D, 0x85, 0x12, 0x45, 0x10,              // F02E $12 += $5D; A = $12 ^ $10
        0xA0, 0x00, 0x91, 0x10,                                      // F036 STA ($10),Y
        0xA5, 0x10, 0x29, 0x0F, 0xAA, 0xA5, 0x12, 0x9D, 0x00, 0x40,  // F03A STA $4000,X
        0x29, 0x1F, 0x8D, 0x06, 0x20, 0xA5, 0x10, 0x8D, 0x06, 0x20,  // F044 $2006 twice
        0xA5, 0x12, 0x8D, 0x07, 0x20,                                // F04E $2007
        0x60,                                                        // F053 RTS
        0x48, 0x98, 0x48, 0x8A, 0x48, 0xE6, 0x02, 0x20, 0x1B, 0xF0,  // F054 irq: save, INC $02, JSR step
        0x68, 0xAA, 0x68, 0xA8, 0x68, 0x40,                          // F05E restore, RTI
        0xE6, 0x03, 0x40,                                            // F064 nmi: INC $03, RTI
    };
    std::vector<uint8_t> page(4096, 0xEA);
    std::memcpy(page.data(), CODE, sizeof CODE);
    const uint8_t vectors[6] = {0x64, 0xF0, 0x00, 0xF0, 0x54, 0xF0};
    std::memcpy(page.data() + 0xFFA, vectors, 6);
    return page;
}

// An image of the busy program for a board: the first PRG/CHR/RAM layout the
// loader takes. Empty when none is taken. With chr_ram, only layouts without
// CHR ROM.
inline std::vector<uint8_t> busy_image(int mapper, bool chr_ram = false) {
    static const struct {
        uint32_t prg_kb, chr_kb;
        bool nes2;
        uint8_t ram;  // NES 2.0 byte 10
    } LAYOUTS[] = {{128, 128, true, 0x07}, {128, 0, true, 0x07},  {128, 128, false, 0}, {128, 0, false, 0},
                   {256, 256, true, 0x07}, {32, 8, true, 0x07},   {32, 8, false, 0},    {32, 0, false, 0},
                   {512, 256, true, 0x09}, {256, 128, false, 0},  {64, 64, false, 0},   {16, 8, false, 0},
                   {128, 256, false, 0},   {512, 128, false, 0},  {256, 0, true, 0x07}, {64, 0, false, 0},
                   {128, 32, false, 0},    {32, 32, false, 0},    {128, 16, false, 0},  {256, 512, false, 0}};
    const std::vector<uint8_t> page = busy_page();
    for (const auto& l : LAYOUTS) {
        if (chr_ram && l.chr_kb) continue;
        ines_hdr h;
        h.prg_kb = l.prg_kb;
        h.chr_kb = l.chr_kb;
        h.mapper = uint16_t(mapper);
        h.nes2 = l.nes2 || mapper > 255;
        h.b10 = l.ram;
        if (!l.chr_kb && h.nes2) h.b11 = 0x07;  // 8 KB CHR RAM
        std::vector<uint8_t> image = ines_header(h);
        for (uint32_t i = 0; i < l.prg_kb / 4; ++i) image.insert(image.end(), page.begin(), page.end());
        for (uint32_t i = 0; i < l.chr_kb * 1024; ++i) image.push_back(uint8_t(i * 7 + (i >> 10)));
        cart_info info;
        if (nes_cart_image(image.data(), image.size(), &info) && cyc_ines_acceptable(info)) return image;
    }
    return {};
}

// Starts the image on a fresh machine.
inline bool boot(const std::vector<uint8_t>& image, unsigned region = 0, unsigned align = 0) {
    if (image.empty() || !cyc_load_ines(image.data(), image.size())) return false;
    cyc_set_region(region);
    cyc_power_on(align);
    cyc_run_power_on();
    return true;
}

struct frame_hash {
    uint64_t hw, mem, trace, cycles;
    bool operator==(const frame_hash&) const = default;
};

inline frame_hash hash_now() { return {cyc_hw_state_hash(), cyc_mem_state_hash(), cyc_trace_hash, cyc_cycle_count()}; }

inline std::vector<frame_hash> run_frames(int n) {
    std::vector<frame_hash> out;
    for (int i = 0; i < n; ++i) {
        cyc_run_frame();
        out.push_back(hash_now());
    }
    return out;
}

// Raw bytes of everything a state load may change.
struct machine_bytes {
    std::vector<uint8_t> bytes;

    // Each part of the machine in order, as f(pointer, size).
    template <typename F>
    static void each_part(F f) {
        f(&cpu, sizeof cpu);
        f(&hw, sizeof hw);
        f(&hw_extra_timing, sizeof hw_extra_timing);
        f(&hw_region_timing, sizeof hw_region_timing);
        f(&hw_zapper, sizeof hw_zapper);
        f(&hw_cart, sizeof hw_cart);
        if (hw_cart.chr_ram_size) f(hw_cart.chr_data + hw_cart.chr_ram_offset, size_t(hw_cart.chr_ram_size));
        f(&ppu, sizeof ppu);
        f(hw_frame_index, sizeof hw_frame_index);
        f(hw_frame_lines, sizeof hw_frame_lines);
        f(hw_frame_bg, sizeof hw_frame_bg);
        f(apu_state_ptr(nullptr), APU_SAVED_BYTES);
        f(&cyc_trace_hash, sizeof cyc_trace_hash);
        f(&cyc_trace_cycle, sizeof cyc_trace_cycle);
        f(&cyc_ring_frame, sizeof cyc_ring_frame);
    }
    static machine_bytes take() {
        machine_bytes m;
        m.retake();
        return m;
    }
    // Takes the machine again into the same buffer (no new allocation once
    // it has the size).
    void retake() {
        hw_ppu_sync();
        size_t size = 0;
        each_part([&size](const void*, size_t n) { size += n; });
        bytes.resize(size);
        size_t at = 0;
        each_part([this, &at](const void* p, size_t n) {
            std::memcpy(bytes.data() + at, p, n);
            at += n;
        });
    }
    // Whether the machine is byte for byte what was taken: the same as
    // take() == *this, without the copy.
    bool same_as_now() const {
        hw_ppu_sync();
        size_t at = 0;
        bool same = true;
        each_part([this, &at, &same](const void* p, size_t n) {
            same = same && at + n <= bytes.size() && std::memcmp(bytes.data() + at, p, n) == 0;
            at += n;
        });
        return same && at == bytes.size();
    }
    bool operator==(const machine_bytes&) const = default;
};

// CRC-32 of A followed by B from the CRCs of A and of B and the length of
// B: A's CRC carried over B's length of zero bytes (a multiplication by
// x^(8 * length) modulo the polynomial) and added to B's.
inline uint32_t crc32_mul(uint32_t a, uint32_t b) {
    // Reflected bit order: bit 31 is x^0.
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}
inline uint32_t crc32_joined(uint32_t crc_a, uint32_t crc_b, size_t length_b) {
    uint32_t shift = 1u << 31;   // x^0
    uint32_t power = 1u << 23;   // x^8: one byte
    for (size_t n = length_b; n; n >>= 1) {
        if (n & 1) shift = crc32_mul(shift, power);
        power = crc32_mul(power, power);
    }
    return crc32_mul(shift, crc_a) ^ crc_b;
}

// A state file taken apart into its header and sections, and put back
// together with its "CRC " section (when it has one) made to fit again.
struct state_file {
    std::vector<uint8_t> header;
    struct part {
        std::string tag;
        std::vector<uint8_t> data;
    };
    std::vector<part> parts;

    static state_file parse(const std::vector<uint8_t>& bytes) {
        state_file s;
        s.header.assign(bytes.begin(), bytes.begin() + 32);
        size_t at = 32;
        while (at + 8 <= bytes.size()) {
            part p;
            p.tag.assign(reinterpret_cast<const char*>(&bytes[at]), 4);
            uint32_t n;
            std::memcpy(&n, &bytes[at + 4], 4);
            p.data.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + n));
            at += 8 + n;
            s.parts.push_back(p);
        }
        return s;
    }
    part* find(const char* tag) {
        for (part& p : parts)
            if (p.tag == tag) return &p;
        return nullptr;
    }
    void remove(const char* tag) {
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].tag == tag) {
                parts.erase(parts.begin() + long(i));
                return;
            }
    }
    void insert_before(const char* before, const std::string& tag, std::vector<uint8_t> data) {
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].tag == before) {
                parts.insert(parts.begin() + long(i), part{tag, std::move(data)});
                return;
            }
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = header;
        for (const part& p : parts) {
            if (p.tag == "CRC " && p.data.size() == 4) {
                uint32_t crc = nes_crc32(0, out.data(), out.size());
                out.insert(out.end(), p.tag.begin(), p.tag.end());
                const uint8_t bytes[8] = {4, 0, 0, 0, uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                                          uint8_t(crc >> 24)};
                out.insert(out.end(), bytes, bytes + 8);
                continue;
            }
            out.insert(out.end(), p.tag.begin(), p.tag.end());
            const uint32_t n = uint32_t(p.data.size());
            const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
            out.insert(out.end(), len, len + 4);
            out.insert(out.end(), p.data.begin(), p.data.end());
        }
        return out;
    }
};

template <typename T>
void put(std::vector<uint8_t>& data, size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof value);
}

}  // namespace state_rig
