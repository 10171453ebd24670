// Cartridge and disk-system loaders. Every check and allocation happens
// before the first byte of the current cartridge changes.
#include "machine/loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "machine/bus.h"

namespace {

constexpr uint32_t KB = 1024;

uint64_t pow2_at_least(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool mmc1_acceptable(const cart_info& h, uint32_t U, uint32_t chr_total) {
    const uint32_t prg = h.prg_rom, c = h.submapper;
    if (h.four_screen || prg > 512 * KB || chr_total > 128 * KB || U > 32 * KB) return false;
    if (prg > 256 * KB && chr_total > 8 * KB) return false;
    if (h.nes2 && U > 8 * KB && chr_total > 8 * KB && (U != 16 * KB || chr_total > 64 * KB))
        return false;
    switch (c) {
    case 0: case 3: case 7: return true;
    case 1: return prg == 512 * KB && chr_total == 8 * KB && U == 8 * KB;
    case 2: return prg <= 256 * KB && chr_total == 8 * KB && U == 16 * KB;
    case 4: return chr_total == 8 * KB && U == 32 * KB;
    case 5: return prg == 32 * KB;
    default: return false;
    }
}

bool mmc5_ram_acceptable(const cart_info& h, uint32_t U) {
    if (h.prg_ram && h.prg_nvram) {
        auto chip = [](uint32_t s) { return s == 8 * KB || s == 32 * KB; };
        return chip(h.prg_ram) && chip(h.prg_nvram);
    }
    for (uint32_t s : {0u, 8 * KB, 16 * KB, 32 * KB, 64 * KB, 128 * KB})
        if (U == s) return true;
    return false;
}

}  // namespace

bool cyc_ines_acceptable(const cart_info& h) {
    if (!hw_cart_supports(h.mapper)) return false;
    if (h.console_type != 0) return false;
    if (h.nes2 && h.timing == 3) return false;
    const uint64_t U = uint64_t(h.prg_ram) + h.prg_nvram;
    const uint64_t V = uint64_t(h.chr_ram) + h.chr_nvram;
    if (U > 0x20000 || V > 0x100000) return false;

    const uint32_t c = h.submapper, prg = h.prg_rom, chr = h.chr_rom;
    const bool fs = h.four_screen;
    const uint32_t u = uint32_t(U), v = uint32_t(V);
    switch (h.mapper) {
    case 77:
        return c == 0 && fs && !h.chr_nvram && h.chr_ram == 8 * KB && chr >= 1 && chr <= 32 * KB &&
               prg <= 512 * KB;
    case 119:
        return c == 0 && !fs && !h.chr_nvram && h.chr_ram == 8 * KB && chr >= 1 && chr <= 64 * KB;
    default:
        break;
    }
    if ((chr != 0) != (v == 0)) return false;
    switch (h.mapper) {
    case 20: return false;  // the disk system loads only through its own loader
    case 2: case 3: case 7: case 21: case 34: case 85: return c < 3;
    case 71: case 206: case 232: return c < 2;
    case 23: case 25: return c < 4;
    case 18: case 80: case 82: case 207: case 552: return c == 0 && !fs && u <= 8 * KB;
    case 1: case 155: return mmc1_acceptable(h, u, chr + v);
    case 5:
        return c == 0 && !fs && prg <= 1024 * KB && chr <= 1024 * KB && mmc5_ram_acceptable(h, u);
    case 16:
        return (c == 0 || c == 4 || c == 5) && !h.prg_ram &&
               (h.prg_nvram == 0 || (c != 4 && h.prg_nvram == 256)) && prg <= 256 * KB &&
               chr <= 256 * KB;
    case 19: return chr && c <= 5 && !fs && u <= 8 * KB && (c != 1 || u == 0);
    case 32: return c <= 1 && !fs;
    case 40: return c == 0 && prg == 64 * KB && chr <= 8 * KB && u == 0 && !fs;
    case 68: return c == 0 && !fs && chr && u <= 8 * KB;
    case 78: return (c == 0 || c == 1 || c == 3) && !fs;
    case 96: return !chr && h.chr_ram == 32 * KB && c == 0 && prg <= 128 * KB;
    case 118: return c == 0 && !fs;
    case 153:
        return !chr && !h.chr_nvram && h.chr_ram == 8 * KB && h.prg_nvram == 8 * KB && !h.prg_ram &&
               c == 0 && prg <= 512 * KB;
    case 157:
        return c == 0 && !h.prg_ram && (h.prg_nvram == 0 || h.prg_nvram == 128) &&
               h.chr_ram == 8 * KB && !chr && !h.chr_nvram && prg <= 256 * KB;
    case 159: return h.prg_nvram == 128 && !h.prg_ram && c == 0 && prg <= 256 * KB && chr <= 256 * KB;
    case 185: return chr == 8 * KB && (c == 0 || (c >= 4 && c <= 7)) && prg <= 32 * KB && u == 0;
    case 210: return chr && (c == 1 || c == 2) && !fs && (c == 1 ? u <= 8 * KB : u == 0);
    default: return c == 0;
    }
}

bool cyc_load_ines(const uint8_t* data, size_t size) {
    if (!data || size < 16 || std::memcmp(data, "NES\x1A", 4) != 0) return false;
    cart_info h;
    if (!nes_cart_image(data, size, &h)) return false;
    if (!cyc_ines_acceptable(h)) return false;

    const uint32_t V = h.chr_ram + h.chr_nvram;
    const uint32_t U = h.prg_ram + h.prg_nvram;
    const bool chr_rom = h.chr_rom != 0;
    const bool extra_chr_ram = h.mapper == 77 || h.mapper == 119;
    const uint64_t prg_buf = pow2_at_least(h.prg_rom);
    const uint32_t n = chr_rom ? h.chr_rom : V;
    const uint64_t chr_pow = pow2_at_least(n < 4096 ? 4096 : n);
    const uint64_t chr_buf = chr_pow + (extra_chr_ram ? 8 * KB : 0);

    uint8_t* prg = static_cast<uint8_t*>(std::calloc(prg_buf, 1));
    uint8_t* chr = static_cast<uint8_t*>(std::calloc(chr_buf, 1));
    if (!prg || !chr) {
        std::free(prg);
        std::free(chr);
        return false;
    }
    std::memcpy(prg, data + h.prg_offset, h.prg_rom);
    if (chr_rom) std::memcpy(chr, data + h.prg_offset + h.prg_rom, h.chr_rom);

    cart_state& c = hw_cart;
    std::free(c.prg_data);
    std::free(c.chr_data);
    std::memset(&c.chr_is_ram, 0, sizeof(c) - offsetof(cart_state, chr_is_ram));
    c.header.prg_rom = h.prg_rom;
    c.header.chr_rom = h.chr_rom;
    c.header.prg_ram = h.prg_ram;
    c.header.prg_nvram = h.prg_nvram;
    c.header.chr_ram = h.chr_ram;
    c.header.chr_nvram = h.chr_nvram;
    c.header.mapper = h.mapper;
    c.header.submapper = h.submapper;
    c.header.nes2 = h.nes2;
    c.header.four_screen = h.four_screen;
    c.header.mirroring = h.mirroring;
    c.header.battery = h.battery;
    c.header.trainer = h.trainer;
    c.header.timing = h.timing;
    c.header.prg_offset = h.prg_offset;
    c.chr_is_ram = !chr_rom;
    c.prg_data = prg;
    c.prg_size = h.prg_rom;
    c.prg_pages = uint32_t(prg_buf / 4096);
    c.chr_data = chr;
    c.chr_size = n;
    c.chr_pages = uint32_t(chr_pow / 1024);
    if (extra_chr_ram) {
        c.chr_ram_offset = uint32_t(chr_pow);
        c.chr_ram_size = 8 * KB;
    } else if (!chr_rom) {
        c.chr_ram_offset = 0;
        c.chr_ram_size = V;
    }
    c.board = h.mapper;
    c.wram_size = U;
    c.mirroring = h.mirroring;

    if (h.mapper == 153) std::memset(c.wram, 0xFF, 8 * KB);
    uint16_t size0 = 0, size1 = 0;
    if (h.mapper == 157) {
        size0 = 256;
        size1 = uint16_t(h.prg_nvram);
    } else if (h.mapper == 16 || h.mapper == 159) {
        size0 = uint16_t(h.prg_nvram);
    }
    for (int i = 0; i < 2; ++i) {
        nes_eeprom& e = c.eeprom[i];
        std::memset(e.data, 0xFF, sizeof(e.data));
        e.size = i == 0 ? size0 : size1;
        e.scl = e.sda = 1;
    }
    hw_prg_modified = 0;
    hw_cart_power_on();
    return true;
}

bool cyc_load_fds(const uint8_t* bios, size_t bios_size, const uint8_t* image, size_t image_size,
                  const cyc_fds_options* options) {
    cyc_fds_options defaults;
    if (!options) {
        cyc_fds_default_options(&defaults);
        options = &defaults;
    }
    if (!bios || bios_size != 8192) return false;
    uint8_t* prg = static_cast<uint8_t*>(std::malloc(8192));
    uint8_t* chr = static_cast<uint8_t*>(std::calloc(8192, 1));
    if (!prg || !chr || !cyc_fds_load_media(image, image_size, options)) {
        std::free(prg);
        std::free(chr);
        return false;
    }
    std::memcpy(prg, bios, 8192);

    cart_state& c = hw_cart;
    std::free(c.prg_data);
    std::free(c.chr_data);
    std::memset(&c.chr_is_ram, 0, sizeof(c) - offsetof(cart_state, chr_is_ram));
    c.header.mapper = 20;
    c.header.prg_rom = 8192;
    c.header.prg_ram = 32768;
    c.header.chr_ram = 8192;
    c.header.mirroring = 1;
    c.prg_data = prg;
    c.prg_size = 8192;
    c.prg_pages = 2;
    c.chr_data = chr;
    c.chr_size = 8192;
    c.chr_pages = 8;
    c.chr_is_ram = 1;
    c.chr_ram_offset = 0;
    c.chr_ram_size = 8192;
    c.board = BOARD_FDS;
    c.wram_size = 32768;
    c.mirroring = 1;
    hw_prg_modified = 0;
    hw_cart_power_on();
    return true;
}
