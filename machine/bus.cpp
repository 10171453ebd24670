// The CPU address space: 2 KB RAM with mirrors, PPU registers, APU and I/O
// registers, the cartridge, and open bus with a data-bus latch.
#include <cstddef>
#include <cstring>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/dma.h"
#include "machine/ppu.h"
#include "machine/rom_read_hook.h"
#include "machine/trace.h"
#include "machine/zapper.h"

const cyc_rom_override* cyc_mod_rom_read_overrides;
int cyc_mod_rom_read_override_n;

namespace {

inline uint8_t apply_rom_overrides(uint16_t address, uint8_t value) {
    if (const cyc_rom_override* table = cyc_mod_rom_read_overrides) {
        int n = cyc_mod_rom_read_override_n;
        for (int i = 0; i < n; ++i)
            if (table[i].address == address) return table[i].value;
    }
    return value;
}

constexpr uint32_t PRG_OPEN_BUS = 1u << 30;
constexpr uint32_t PRG_IS_RAM = 1u << 31;

}  // namespace

namespace {

// Every read, every device.
__attribute__((noinline)) uint8_t bus_read_any(uint16_t address) {
    hw.data_driven = 0;
    if (address >= 0x8000) {
        uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        uint8_t byte;
        if (w & PRG_OPEN_BUS) {
            byte = hw.data_bus;
        } else if (w & PRG_IS_RAM) {
            byte = hw_cart.wram[((address & 0xFFF) | w) & 0x1FFFF];
            hw.data_driven = 1;
        } else {
            byte = hw_cart.prg_data[(address & 0xFFF) | w];
            hw.data_driven = 1;
        }
        hw.data_bus = byte;
        hw_cart_cpu_read_snoop(address, byte);
        hw.data_bus = apply_rom_overrides(address, hw.data_bus);
    } else if (address < 0x2000) {
        hw.data_bus = hw.ram[address & 0x7FF];
        hw.data_driven = 1;
    } else if (address < 0x4000) {
        hw.data_bus = ppu_read(address);
        hw.data_driven = 1;
    } else if (address >= 0x4020) {
        // A board register read may switch what the PPU sees.
        if (hw_cart_access_sees_ppu(address, false)) hw_ppu_sync();
        uint8_t byte = hw.data_bus;
        if (hw_cart_cpu_read(address, &byte)) {
            hw.data_bus = byte;
            hw.data_driven = 1;
        }
    }
    // Internal registers answer while the CPU's own cycle is on $4000-$401F,
    // also for DMA reads made while the CPU is halted there.
    if ((address < 0x2000 || address >= 0x4000) && (hw.cpu_addr & 0xFFE0) == 0x4000) {
        unsigned reg = address & 0x1F;
        if (reg == 0x15) return apu_read_status();
        if (reg == 0x16 || reg == 0x17) {
            int port = int(reg - 0x16);
            uint8_t b = apu_read_controller(port);
            uint8_t zapper;
            if (hw_zapper_port_read(port, &zapper)) b = zapper;
            if (!(hw_oam_dma_active() && hw.data_driven))
                hw.data_bus = uint8_t(b | (hw.data_bus & 0xE0));
        }
    }
    hw.internal_bus = hw.data_bus;
    if (cyc_trace_enabled == 1) cyc_trace_access(address, hw.data_bus, 0);
    return hw.data_bus;
}

}  // namespace

// Nearly every read is of program ROM or CPU RAM while the CPU's own cycle is
// off the internal registers; those take the short way, with the same effects.
uint8_t hw_bus_read(uint16_t address) {
    if ((hw.cpu_addr & 0xFFE0) == 0x4000 || cyc_trace_enabled == 1) return bus_read_any(address);
    if (address >= 0x8000) {
        const uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (w & (PRG_OPEN_BUS | PRG_IS_RAM)) return bus_read_any(address);
        uint8_t byte = hw_cart.prg_data[(address & 0xFFF) | w];
        hw.data_driven = 1;
        hw.data_bus = byte;
        hw_cart_cpu_read_snoop(address, byte);
        byte = apply_rom_overrides(address, hw.data_bus);
        hw.data_bus = hw.internal_bus = byte;
        return byte;
    }
    if (address < 0x2000) return hw_ram_read(address);
    return bus_read_any(address);
}

uint8_t hw_read_rom_full(uint16_t address, uint8_t value) {
    // Generated code holds the ROM byte itself; the board still sees the real
    // byte, while a ROM read override changes what the code consumes.
    hw_cart_cpu_read_snoop(address, value);
    value = apply_rom_overrides(address, value);
    hw.data_driven = 1;
    hw.internal_bus = hw.data_bus = value;
    if (cyc_trace_enabled == 1) cyc_trace_access(address, value, 0);
    return value;
}

void hw_bus_write(uint16_t address, uint8_t value) {
    if (cyc_trace_enabled == 1) cyc_trace_access(address, value, 1);
    // The MMC5 follows PPUCTRL and PPUMASK (at their first addresses) itself.
    if ((address & 0xFFFE) == 0x2000 && hw_cart.board == BOARD_MMC5) {
        hw_ppu_sync();
        hw_cart_cpu_write(address, value);
    }
    if (address < 0x2000) {
        hw_ram_write(address, value);
    } else if (address < 0x4000) {
        ppu_write(address, value);
    } else if (address < 0x4018) {
        apu_write(address, value);
    } else if (address >= 0x4020) {
        // The PPU reads through the banks and mirroring this may switch.
        if (hw_cart_access_sees_ppu(address, true)) hw_ppu_sync();
        hw_cart_cpu_write(address, value);
    }
    hw.data_bus = hw.internal_bus = value;
}

namespace {

// The cartridge record around its RAM bytes: registers, latches, page maps,
// EEPROM lines and board blocks.
constexpr size_t CART_HEAD = offsetof(cart_state, wram);
constexpr size_t CART_TAIL = offsetof(cart_state, wram_present);
uint8_t s_isolated_head[CART_HEAD];
uint8_t s_isolated_tail[sizeof(cart_state) - CART_TAIL];

// An isolated write to $6000-$7FFF counts when the board takes it as a
// register or latch: its record outside the RAM bytes changed. A plain
// cartridge-RAM write changes only RAM bytes and stays committable.
__attribute__((noinline)) void isolated_low_write(uint16_t address, uint8_t value) {
    const auto* cart = reinterpret_cast<const uint8_t*>(&hw_cart);
    std::memcpy(s_isolated_head, cart, CART_HEAD);
    std::memcpy(s_isolated_tail, cart + CART_TAIL, sizeof s_isolated_tail);
    hw_bus_write(address, value);
    if (std::memcmp(s_isolated_head, cart, CART_HEAD) != 0 ||
        std::memcmp(s_isolated_tail, cart + CART_TAIL, sizeof s_isolated_tail) != 0)
        hw_isolated_io_writes++;
}

}  // namespace

// Isolated mode counts the writes that reach I/O registers or the board's
// registers.
void hw_write_full(uint16_t address, uint8_t value) {
    if (hw_isolated && address >= 0x2000) {
        if (address < 0x6000 || (hw_cart.board == BOARD_FDS ? address >= 0xE000 : address >= 0x8000)) {
            hw_isolated_io_writes++;
        } else if (address < 0x8000) {
            isolated_low_write(address, value);
            return;
        }
    }
    hw_bus_write(address, value);
}

uint32_t hw_prg_bank4(uint16_t address) { return hw_cart.prg_off[(address >> 12) & 7] >> 12; }
uint32_t hw_prg_bank(uint16_t address) { return hw_cart.prg_off[(address >> 12) & 7] >> 13; }
