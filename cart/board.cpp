// Board framework: the board table, power-on with each board's initial map,
// the CPU-side read and write dispatch, the PPU-side hooks, the per-cycle
// clocks, the IRQ line and the native-execution queries. Every hook is a
// switch on the board number; the families live in their own files.
#include <cstring>

#include "cart/boards.h"
#include "cart/fds_adapter.h"
#include "cart/fds_hle.h"
#include "cart/sound_batch.h"
#include "cart/sound_boards.h"
#include "machine/bus.h"

// The single cartridge record. The hooks below pick their case from its board number, and the
// board families keep their registers in it.
cart_state hw_cart;

// Constant-initialised, so the capability table below is built from it at
// compile time.
constexpr mapper_info MAPPERS[MAPPER_COUNT] = {
    {20, "FDS RAM Adapter", 0, 1, 0},
    {5, "MMC5", 0, 1, BOARD_CPU_CLOCKED | BOARD_GROUP_FETCH, 1024},
    {69, "Sunsoft FME-7 / 5B", 0, 1, BOARD_CPU_CLOCKED},
    {19, "Namco 163", 0, 0, BOARD_CPU_CLOCKED | BOARD_DRIVES_A10, 128},
    {18, "Jaleco SS88006", 0, 0, BOARD_CPU_CLOCKED},
    {64, "Tengen RAMBO-1", 1, 0, BOARD_CPU_CLOCKED | BOARD_A12_WATCH},
    {158, "Tengen 800037 (RAMBO-1, CHR A17 mirroring)", 1, 0, BOARD_CPU_CLOCKED | BOARD_DRIVES_A10 | BOARD_A12_WATCH},
    {33, "Taito TC0190", 0, 0, 0},
    {32, "Irem G-101", 0, 0, 0},
    {65, "Irem H3001", 0, 0, BOARD_CPU_CLOCKED},
    {80, "Taito X1-005", 0, 0, 0},
    {207, "Taito X1-005 (CHR mirroring)", 0, 0, BOARD_DRIVES_A10},
    {82, "Taito X1-017", 0, 0, 0},
    {552, "Taito X1-017 (NES 2.0)", 0, 0, 0},
    {48, "Taito TC0690", 1, 0, BOARD_CPU_CLOCKED | BOARD_A12_WATCH},
    {210, "Namco 175 / 340", 0, 0, 0},
    {68, "Sunsoft-4", 0, 1, 0},
    {67, "Sunsoft-3", 0, 0, BOARD_CPU_CLOCKED},
    {41, "Caltron 6-in-1", 0, 0, 0},
    {185, "CNROM + copy protection", 0, 0, 0},
    {228, "Active Enterprises", 0, 0, 0},
    {157, "Bandai Datach", 1, 0, BOARD_CPU_CLOCKED},
    {153, "Bandai BA-JUMP2", 1, 1, BOARD_CPU_CLOCKED},
    {16, "Bandai FCG / LZ93D50", 0, 0, BOARD_CPU_CLOCKED | BOARD_EEPROM_SAVE},
    {159, "Bandai LZ93D50 / X24C01", 0, 0, BOARD_CPU_CLOCKED | BOARD_EEPROM_SAVE},
    {85, "VRC7", 0, 1, BOARD_CPU_CLOCKED},
    {24, "VRC6a", 0, 1, BOARD_CPU_CLOCKED | BOARD_DRIVES_A10},
    {26, "VRC6b", 0, 1, BOARD_CPU_CLOCKED | BOARD_DRIVES_A10},
    {21, "VRC4a/c", 0, 1, BOARD_CPU_CLOCKED},
    {22, "VRC2a", 0, 0, 0},
    {23, "VRC2b / VRC4e/f", 0, 1, BOARD_CPU_CLOCKED},
    {25, "VRC2c / VRC4b/d", 0, 1, BOARD_CPU_CLOCKED},
    {73, "VRC3", 0, 1, BOARD_CPU_CLOCKED},
    {31, "NSF cartridge", 0, 0, 0},
    {40, "NTDEC 2722", 0, 0, BOARD_CPU_CLOCKED},
    {9, "MMC2", 0, 0, 0},
    {10, "MMC4", 0, 1, 0},
    {232, "Camerica Quattro", 0, 0, 0},
    {184, "Sunsoft-1", 0, 0, 0},
    {180, "Crazy Climber", 0, 0, 0},
    {70, "Bandai 74161/7432", 0, 0, 0},
    {78, "Irem 74HC161 / Jaleco JF-16", 0, 0, 0},
    {89, "Sunsoft-2 (Sunsoft-3 board)", 0, 0, 0},
    {93, "Sunsoft-2 (Sunsoft-3R board)", 0, 0, 0},
    {97, "Irem TAM-S1", 0, 0, 0},
    {72, "Jaleco JF-17", 0, 0, 0},
    {92, "Jaleco JF-19", 0, 0, 0},
    {86, "Jaleco JF-13", 0, 0, 0},
    {101, "Jaleco JF-10 (mapper 101)", 0, 0, 0},
    {77, "Irem LROG017", 0, 0, 0},
    {96, "Bandai Oeka Kids", 1, 0, 0},
    {144, "Color Dreams (Death Race)", 0, 0, 0},
    {146, "Sachen 3015 / SA-016", 0, 0, 0},
    {148, "Sachen SA-008-A / Tengen 800008", 0, 0, 0},
    {152, "Bandai 74161/7432 (one-screen)", 0, 0, 0},
    {140, "Jaleco JF-11/14", 0, 0, 0},
    {113, "HES", 0, 0, 0},
    {94, "UN1ROM", 0, 0, 0},
    {87, "J87", 0, 0, 0},
    {79, "NINA-003/006", 0, 0, 0},
    {76, "Namco 109", 0, 0, 0},
    {206, "DxROM", 0, 0, 0},
    {88, "Namco 118 (CHR A16 = PPU A12)", 0, 0, 0},
    {95, "Namco 118 (CHR A15 = CIRAM A10)", 0, 0, BOARD_DRIVES_A10},
    {154, "Namco 118 (CHR A16 = PPU A12, one-screen)", 0, 0, 0},
    {75, "VRC1", 0, 0, 0},
    {71, "Camerica", 0, 0, 0},
    {34, "BNROM / NINA-001", 0, 0, 0},
    {13, "CPROM", 0, 0, 0},
    {11, "Color Dreams", 0, 0, 0},
    {0, "NROM", 0, 0, BOARD_PLAIN_FETCH},
    {1, "MMC1", 1, 1, BOARD_PLAIN_FETCH | BOARD_EXTRA_LINES | BOARD_A12_WATCH},
    {155, "MMC1A", 1, 1, BOARD_A12_WATCH},
    {2, "UxROM", 0, 0, BOARD_PLAIN_FETCH},
    {3, "CNROM", 0, 0, BOARD_PLAIN_FETCH},
    {4, "MMC3", 1, 1, BOARD_PLAIN_FETCH | BOARD_EXTRA_LINES | BOARD_A12_WATCH},
    {118, "TxSROM", 1, 1, BOARD_DRIVES_A10 | BOARD_A12_WATCH},
    {119, "TQROM", 1, 0, BOARD_A12_WATCH},
    {7, "AxROM", 0, 0, BOARD_PLAIN_FETCH},
    {66, "GxROM", 0, 0, 0},
};

namespace {

// Turns the rows into an array indexed by mapper number, so a capability lookup needs no search.
// Numbers without a row keep 0. The array must reach the highest number in the table, 552: an
// index past its end would stop the constant evaluation, and so the build.
constexpr board_caps_table board_caps_from_rows() {
    board_caps_table caps{};
    for (const mapper_info& row : MAPPERS) caps.bits[size_t(row.number)] = row.caps;
    return caps;
}

}  // namespace

constexpr board_caps_table HW_BOARD_CAPS = board_caps_from_rows();

namespace {

// A linear search that returns the first match, or null for an unsupported number. Mapper numbers
// must stay unique: with a duplicate, this would return the first row while the capability table
// would keep the last one's bits.
const mapper_info* find_mapper(int number) {
    for (const mapper_info& row : MAPPERS)
        if (row.number == number) return &row;
    return nullptr;
}

// Reads the submapper from hw_cart, so the row must be that of the current board. The exclusion
// reaches only cpu_clocked: HW_BOARD_CAPS is built from the rows alone and still carries
// BOARD_CPU_CLOCKED for boards 23 and 25.
bool board_cpu_clocked(const mapper_info* row) {
    if (!row || !(row->caps & BOARD_CPU_CLOCKED)) return false;
    // Boards 23 and 25 with submapper 3 are VRC2s: no IRQ counter to clock.
    return !((hw_cart.board == 23 || hw_cart.board == 25) && hw_cart.header.submapper == 3);
}

// Power-on of an EEPROM: both lines high, idle, nothing pending; the
// contents stay.
void eeprom_reset_lines(nes_eeprom& e) {
    e.scl = e.sda = 1;
    // 0 means that the device is not pulling the data line low; bandai_read then returns bit 4
    // set.
    e.out = 0;
    e.state = e.next_state = 0;
    e.bit_count = e.shift = 0;
    e.pending = e.ack_phase = 0;
    e.commit_cycle = 0;
}

// Maps $6000-$7FFF into the RAM window that starts at wram_base and wraps at the RAM size. With
// base 0 and 2 KB of RAM, $6900 gives $0900 % $0800 = $0100. The size must not be 0, which would
// divide by zero; both callers test it first.
uint32_t wram_index(uint16_t address) {
    return ((address & 0x1FFFu) + hw_cart.wram_base) % hw_cart.wram_size;
}

// Runs last in hw_cart_power_on, with the registers already cleared and PRG known to be present. A
// case that sets c.mirroring overrides the value just taken from the header.
void initial_map() {
    cart_state& c = hw_cart;
    switch (c.board) {
    case 7: nrom_map(); c.mirroring = 2; break;
    case 41: nrom_map(); c.mirroring = 1; break;
    case 2: case 67: case 70: case 71: case 72: case 73: case 78: case 89: case 92: case 94:
        uxrom_map();
        break;
    // hw_cart_chr_read treats ctrl 0 on this board as CHR RAM switched off, so the cleared
    // register would hide the pattern data until the first write.
    case 93: uxrom_map(); c.ctrl = 1; break;
    case 152: uxrom_map(); c.mirroring = 2; break;
    case 13: nrom_map(); map_chr4(1, 0); c.mirroring = 1; break;
    case 184: nrom_map(); map_chr4(1, 4); break;
    case 75:
        nrom_map();
        // prg_pages counts 4 KB pages, so half of it less one is the last 8 KB bank: 32 pages give
        // bank 15, placed at $E000.
        map_prg8(3, c.prg_pages / 2 - 1);
        map_chr4(0, 0);
        map_chr4(1, 0);
        c.mirroring = 1;
        break;
    case 31:
        // Eight separate 4 KB slots: the first seven show page 0 and the slot at $F000 shows the
        // last page, so the CPU vectors come from the end of the ROM.
        for (uint32_t i = 0; i < 7; ++i) c.prg_off[i] = 0;
        c.prg_off[7] = (c.prg_pages - 1) << 12;
        map_chr8(0);
        break;
    case 40:
        // 8 KB banks 4, 5, 0 and 7 fill $8000-$FFFF. Bank 6 is missing here because
        // hw_cart_cpu_read supplies it at $6000.
        map_prg8(0, 4);
        map_prg8(1, 5);
        map_prg8(2, 0);
        map_prg8(3, 7);
        map_chr8(0);
        break;
    case 97: map_prg16(0, c.prg_pages / 4 - 1); map_prg16(1, 0); map_chr8(0); break;
    case 180: map_prg16(0, 0); map_prg16(1, 0); map_chr8(0); break;
    case 232: map_prg16(0, 0); map_prg16(1, 3); map_chr8(0); break;
    case 1:
    case 155:
        mmc1_power_on();
        break;
    case 20:
        // $8000-$DFFF the adapter's RAM from offset $2000, $E000-$FFFF the BIOS.
        for (uint32_t i = 0; i < 6; ++i) c.prg_off[i] = CART_PRG_RAM | (0x2000 + i * 0x1000);
        // The BIOS is the cartridge's PRG data, so these two offsets carry no CART_PRG_RAM flag.
        c.prg_off[6] = 0;
        c.prg_off[7] = 0x1000;
        for (uint32_t i = 0; i < 8; ++i) c.chr_off[i] = i * 1024;
        fds_power_on();
        break;

    // Scanline and latch counter boards.
    case 4: case 76: case 88: case 95: case 118: case 119: case 154: case 206: mmc3_power_on(); break;
    case 33: case 48: taito_power_on(); break;
    case 64: case 158: rambo_power_on(); break;
    case 9: case 10: mmc2_power_on(); break;
    case 21: case 22: case 23: case 25: vrc24_power_on(); break;
    // Sunsoft-4, Bandai, Jaleco, Irem, Taito X1 and the discrete boards
    // that recompute their maps at power-on.
    case 68: sunsoft4_apply(); break;
    case 16: case 153: case 157: case 159: bandai_apply(); break;
    case 18: jaleco_apply(); break;
    case 32: irem_g101_apply(); map_chr8(0); break;
    // reg[1] is set before the apply call because that call builds the PRG map from the registers,
    // which power-on has just cleared.
    case 65: c.reg[1] = 1; irem_h3001_apply(); map_chr8(0); break;
    case 77: map_prg32(0); irem77_chr(0); break;
    case 80: case 82: case 207: case 552: taito_x1_apply(); break;
    case 96: map_prg32(0); oeka_apply(); break;
    // The starting map comes from the board's own write handler, as if the program had written 0
    // to $8000.
    case 228: action52_write(0x8000, 0); break;
    // Boards with expansion sound.
    case 5: mmc5_reset(); break;
    case 19: case 210: namco_power_on(); break;
    case 24: case 26: vrc6_power_on(); break;
    case 69: fme7_power_on(); break;
    case 85: vrc7_power_on(); break;

    // Any board number without a case of its own lands here and gets the plain NROM map.
    default:  // 0, 3, 11, 34, 66, 79, 86, 87, 101, 113, 140, 144, 146, 148, 185, ...
        nrom_map();
        break;
    }
}

}  // namespace

// Each prg_off entry covers 4 KB and holds either an aligned offset or a flag saying what drives
// the page. Because offsets are aligned, OR works as addition: with the disk adapter's starting
// map, $8123 uses slot 0 and reads wram[$2123]. Addresses must be $8000 or above, since the slot
// number ignores bit 15 and $6000 would alias slot 6.
uint8_t cart_prg_byte(uint16_t address) {
    uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
    if (w & CART_PRG_OPEN_BUS) return hw.data_bus;
    if (w & CART_PRG_RAM) return hw_cart.wram[((address & 0xFFF) | w) & 0x1FFFF];
    return hw_cart.prg_data[(address & 0xFFF) | w];
}

bool hw_cart_supports(int number) { return find_mapper(number) != nullptr; }

// Rows that leave out the last column have 0 here, as does an unknown board; the MMC5 gives 1024
// and the Namco 163 gives 128.
uint16_t hw_board_ram_bytes(uint16_t board) {
    const mapper_info* row = find_mapper(board);
    return row ? row->ram_bytes : 0;
}

const char* hw_cart_mapper_name(int number) {
    const mapper_info* row = find_mapper(number);
    return row ? row->name : "unsupported";
}

bool cyc_is_fds() { return hw_cart.board == 20; }

// One rule for keeping and saving the internal RAM: a battery, PRG NVRAM, or
// a Namco 163 whose submapper says its internal RAM is battery-backed.
bool hw_cart_exram_kept() {
    const cart_header& h = hw_cart.header;
    return h.battery || h.prg_nvram || (hw_cart.board == 19 && h.submapper == 1);
}

void hw_cart_power_on() {
    cart_state& c = hw_cart;
    hw_cart_sound_owed = 0;  // the cycles the old record owed
    // Clears everything from CART_REGS_OFFSET to the end of the record. The fields used further
    // down as input, such as board, header, prg_data, prg_pages and chr_is_ram, must therefore be
    // laid out before that offset. A new register placed after it is reset with no further code.
    std::memset(reinterpret_cast<uint8_t*>(&c) + CART_REGS_OFFSET, 0, sizeof(c) - CART_REGS_OFFSET);
    if (!hw_cart_exram_kept()) std::memset(c.exram, 0, sizeof(c.exram));
    std::memset(c.prg_off, 0, sizeof(c.prg_off));
    std::memset(c.chr_off, 0, sizeof(c.chr_off));
    // chr_is_ram serves as the fill byte, so each 1 KB CHR page starts writable for RAM and
    // read-only for ROM.
    std::memset(c.chr_writable, c.chr_is_ram, sizeof(c.chr_writable));
    c.ciram_pages = 0;
    const mapper_info* row = find_mapper(c.board);
    c.watch_ppu_bus = row ? row->watch_ppu_bus : 0;
    c.cpu_clocked = board_cpu_clocked(row) ? 1 : 0;
    c.mirroring = c.header.mirroring ? 1 : 0;
    c.wram_base = 0;
    // When the header states a PRG ROM size, the wram_size already in the record decides and 0
    // means no RAM. Otherwise the table's default for the board decides, and RAM is taken to be 8
    // KB.
    if (c.header.prg_rom) {
        c.wram_present = c.wram_readable = c.wram_writable = c.wram_size != 0;
    } else {
        // Number 34 covers two boards. More than 8 KB of CHR (nine or more 1 KB pages) marks the
        // NINA-001, which has RAM; BNROM gets none.
        bool ram = c.board == 34 ? c.chr_pages >= 9 : (row && row->default_wram);
        c.wram_present = c.wram_readable = c.wram_writable = ram;
        c.wram_size = ram ? 8192 : 0;
    }
    // The battery-backed part after the plain PRG RAM holds what the host
    // imported; only the plain part starts cleared.
    if (c.header.prg_nvram) {
        // Clamped because the header may declare more RAM than the array holds. With 8 KB of plain
        // RAM, bytes from offset 8192 up survive.
        uint32_t n = c.header.prg_ram < sizeof(c.wram) ? c.header.prg_ram : uint32_t(sizeof(c.wram));
        std::memset(c.wram, 0, n);
    } else {
        std::memset(c.wram, 0, sizeof(c.wram));
    }
    if (c.board == 16 || c.board == 157 || c.board == 159)
        c.wram_present = c.wram_readable = c.wram_writable = 0;  // an EEPROM, no RAM
    eeprom_reset_lines(c.eeprom[0]);
    eeprom_reset_lines(c.eeprom[1]);
    std::memset(&c.barcode, 0, sizeof(c.barcode));
    vrc7_sound_reset(1);
    s5b_power_on();
    // Goes with hw_cart_cpu_clock_late, which has work for the disk adapter alone.
    c.late_clocked = c.board == 20;
    // Without PRG nothing can be mapped: leave every page undriven.
    if (!c.prg_data || !c.prg_pages) {
        // cart_prg_byte then returns whatever is on the data bus. The early return also keeps
        // initial_map from computing a last bank from zero pages, which would go below zero.
        for (uint32_t& w : c.prg_off) w = CART_PRG_OPEN_BUS;
        return;
    }
    initial_map();
}

// ---- CPU side ----

bool hw_cart_cpu_read(uint16_t address, uint8_t* value) {
    // Returns true when the cartridge drives the bus, with the byte in *value. The caller must put
    // the current bus value there first, because bandai_read replaces only some of its bits.
    // Boards with their own decoding are tried first; the plain RAM window comes last.
    cart_state& c = hw_cart;
    if (c.board == 20) return fds_cpu_read(address, value);
    // Boards with expansion sound.
    if (c.board == 5) return mmc5_read(address, value);
    // Reads below $6000 are left undriven, and the chip's handler is not called for them.
    if (c.board == 69) return address >= 0x6000 && fme7_read(address, value);
    if (c.board == 19 && address >= 0x4800 && address < 0x6000) {
        *value = namco_low_read(address);
        return true;
    }
    // Finds the fixed bank from the ROM size: 16 pages give $F000, masked to $C000, which is 8 KB
    // bank 6.
    if (c.board == 40 && address >= 0x6000) {
        *value = c.prg_data[((c.prg_pages * 4096 - 4096) & 0xC000) | (address & 0x1FFF)];
        return true;
    }
    if (address >= 0x6000 && (c.board == 21 || c.board == 22 || c.board == 23 || c.board == 25)) {
        // Two separate answers: the return value says whether the chip handled the address, and
        // driven says whether it put a byte on the bus. An address it does not handle goes on to
        // the plain RAM test below.
        bool driven = false;
        if (vrc24_ram_read(address, value, &driven)) return driven;
    }
    switch (c.board) {
    // Taito X1 and Bandai boards decode $4020-$7FFF themselves.
    case 80: case 82: case 207: case 552: return taito_x1_read(address, value);
    case 16: case 153: case 157: case 159: return bandai_read(address, value);
    default: break;
    }
    if (address >= 0x6000 && c.wram_present && c.wram_readable && c.wram_size) {
        *value = c.wram[wram_index(address)];
        return true;
    }
    return false;
}

void hw_cart_cpu_write(uint16_t address, uint8_t value) {
    // Boards that decode the whole range return early. Below $8000 a board's registers get the
    // write first and plain RAM gets what they decline; from $8000 up it goes to the board's
    // register handler. Board 69 has no early exit below $8000, so its RAM writes take the common
    // path through wram_index.
    cart_state& c = hw_cart;
    if (c.board == 20) return fds_cpu_write(address, value);
    // Boards with expansion sound.
    if (c.board == 5) return mmc5_write(address, value);
    if (c.board == 69 && address >= 0x8000) return fme7_write(address, value);
    // Board 210 shares the Namco write handler but not its $4800-$5FFF reads; those stay with
    // board 19.
    if (c.board == 19 || c.board == 210) return namco_cpu_write(address, value);
    switch (c.board) {
    // Boards that decode every cartridge write themselves.
    case 40: ntdec_write(address, value); return;
    case 80: case 82: case 207: case 552: taito_x1_write(address, value); return;
    case 16: case 153: case 157: case 159: bandai_write(address, value); return;
    default: break;
    }
    if (address < 0x8000) {
        if (address >= 0x6000 && (c.board == 21 || c.board == 22 || c.board == 23 || c.board == 25) &&
            vrc24_ram_write(address, value))
            return;
        switch (c.board) {
        // Registers below $8000; true: taken, the write does not reach RAM.
        case 31: case 34: case 41: case 79: case 113: case 146:
            if (discrete_low_write(address, value)) return;
            break;
        case 86: case 87: case 101: case 140:
            if (jaleco_low_write(address, value)) return;
            break;
        case 184:
            if (sunsoft1_write(address, value)) return;
            break;
        default: break;
        }
        if (address >= 0x6000 && c.wram_present && c.wram_writable && c.wram_size)
            c.wram[wram_index(address)] = value;
        return;
    }
    // Boards whose ROM fights the CPU on the data bus when the latch is
    // written: the written value is ANDed with the ROM byte.
    if ((c.board == 2 || c.board == 3 || c.board == 7) && c.header.nes2 && c.header.submapper == 2)
        value &= cart_prg_byte(address);
    // The handlers see the value after any bus conflict: $07 written over a ROM byte of $05
    // arrives as $05.
    switch (c.board) {
    case 1:
    case 155:
        mmc1_write(address, value);
        break;
    // Scanline and latch counter boards.
    case 4: case 118: case 119: mmc3_write(address, value); break;
    case 76: case 88: case 95: case 154: case 206: namco108_write(address, value); break;
    case 33: case 48: taito_write(address, value); break;
    case 64: case 158: rambo_write(address, value); break;
    case 9: case 10: mmc2_write(address, value); break;
    case 21: case 22: case 23: case 25: vrc24_write(address, value); break;
    case 73: vrc3_write(address, value); break;
    case 75: vrc1_write(address, value); break;
    // Sunsoft-1..4, Jaleco, Irem and discrete boards
    case 67: sunsoft3_write(address, value); break;
    case 68: sunsoft4_write(address, value); break;
    case 89: case 93: sunsoft2_write(address, value); break;
    case 18: jaleco_write(address, value); break;
    case 72: case 92: jaleco_latch_write(address, value); break;
    case 32: irem_g101_write(address, value); break;
    case 65: irem_h3001_write(address, value); break;
    case 77: case 78: case 97: irem_latch_write(address, value); break;
    case 2: case 3: case 7: case 11: case 13: case 34: case 41: case 66: case 70: case 71:
    case 94: case 96: case 144: case 148: case 152: case 180: case 185: case 228: case 232:
        discrete_write(address, value);
        break;
    // Boards with expansion sound.
    case 24: case 26: vrc6_write(address, value); break;
    case 85: vrc7_write(address, value); break;
    default:
        break;  // no registers
    }
}

void hw_cart_cpu_read_snoop(uint16_t address, uint8_t value) {
    // Only the MMC5 and the disk adapter (its loading assist) watch ROM reads.
    if (hw_cart.board == 5)
        mmc5_read_snoop(address, value);
    else if (hw_cart.board == 20)
        fds_hle_snoop(address);
}

void hw_cart_cpu_clock() {
    // These cases are the boards whose table rows carry BOARD_CPU_CLOCKED. A new counter board
    // needs both entries, since power-on sets cpu_clocked from the row.
    switch (hw_cart.board) {
    // Scanline and latch counter boards.
    case 48: taito_cpu_clock(); break;
    case 64: case 158: rambo_cpu_clock(); break;
    case 21: case 23: case 25: vrc24_cpu_clock(); break;
    case 73: vrc3_cpu_clock(); break;
    // Sunsoft-3, Bandai, Jaleco, Irem H3001 and NTDEC counters
    case 67: sunsoft3_clock(); break;
    case 16: case 153: case 157: case 159: bandai_clock(); break;
    case 18: jaleco_clock(); break;
    case 40: ntdec_clock(); break;
    case 65: irem_h3001_clock(); break;
    // Boards with expansion sound.
    case 5: mmc5_cpu_clock(); break;
    case 19: namco_cpu_clock(); break;
    case 24: case 26: vrc6_cpu_clock(); break;
    case 69: fme7_cpu_clock(); break;
    case 85: vrc7_cpu_clock(); break;
    default: break;
    }
}

void hw_cart_cpu_clock_late() {
    // The disk adapter has no case in hw_cart_cpu_clock, so it is not clocked twice per cycle.
    if (hw_cart.board == 20) fds_cpu_clock();
}

// The line is a level, not a pulse. Most boards keep it in irq_out: bandai_clock, for instance,
// raises it on underflow and it stays up until a write to register 10 clears it. The MMC5 and the
// disk adapter work theirs out on request.
bool hw_cart_irq() {
    if (hw_cart.board == 5) return mmc5_irq();
    if (hw_cart.board == 20) return fds_irq();
    return hw_cart.irq_out != 0;
}

// ---- PPU side ----

uint8_t hw_cart_chr_read(uint16_t address) {
    cart_state& c = hw_cart;
    if (c.board == 93 && c.ctrl == 0) return uint8_t(address);  // CHR RAM disabled
    // With the ROM disabled, the read returns the low address byte with bit 0 forced on: $0010
    // reads as $11.
    if (c.board == 185 && !cnrom185_chr_enabled()) return uint8_t((address & 0xFF) | 1);
    if (c.board == 5) return mmc5_chr_read(address);
    if (!c.chr_data) return 0;
    // Bits 10-12 choose one of eight 1 KB slots: $1234 uses slot 4 at offset $234.
    uint32_t off = c.chr_off[(address >> 10) & 7] | (address & 0x3FF);
    // Wraps bank numbers beyond the RAM fitted: with 8 KB, offset $2400 becomes $0400. The size
    // test avoids a division by zero.
    if (c.chr_is_ram && c.chr_size) off %= c.chr_size;
    uint8_t v = c.chr_data[off];
    // The MMC2 and MMC4 switch banks after the fetch that trips their latch, so this byte has
    // already been read through the old bank and just the address is noted. While pattern_pending
    // is set, later reads do not overwrite it.
    if ((c.board == 9 || c.board == 10) && !c.pattern_pending) {
        c.pattern_pending = 1;
        c.pattern_addr = address;
    }
    return v;
}

// The boards listed here are the ones hw_cart_watches_ppu_rd names.
void hw_cart_ppu_rd(uint8_t active) {
    switch (hw_cart.board) {
    case 9: case 10: mmc2_ppu_rd(active); break;
    // Boards with expansion sound.
    case 5: mmc5_ppu_rd(active); break;
    default: break;
    }
}

void hw_cart_ppu_addr_watched(uint16_t address) {
    // The cases match the rows whose watch_ppu_bus column is 1; a board added here needs that
    // column set as well.
    switch (hw_cart.board) {
    case 1:
    case 155:
        mmc1_ppu_addr(address);
        break;
    // Scanline and latch counter boards.
    case 4: case 48: case 118: case 119: mmc3_a12_watch(address); break;
    case 64: case 158: rambo_a12_watch(address); break;
    // Oeka Kids and the Bandai boards that follow PPU A10-A11
    case 96: oeka_ppu_addr(address); break;
    case 153: case 157: bandai_ppu_addr(address); break;
    default:
        break;
    }
}

// Tells the PPU how closely this board must follow its address bus. The cheaper kinds depend on
// the board's current state, so the answer can change as registers are written. Every-dot watching
// is the fallback for all other boards, including 48, although it shares the MMC3's A12 watcher.
int hw_cart_ppu_watch_kind() {
    switch (hw_cart.board) {
    case 1:
    case 155:
        return mmc1_a12_passive() ? PPU_WATCH_PASSIVE : PPU_WATCH_EVERY_DOT;
    case 4: case 118: case 119:
        return mmc3_a12_timed() ? PPU_WATCH_A12_TIMED : PPU_WATCH_EVERY_DOT;
    default:
        return PPU_WATCH_EVERY_DOT;
    }
}

uint32_t hw_cart_ppu_a12_min_low() {
    switch (hw_cart.board) {
    case 4: case 118: case 119:
        return mmc3_a12_min_low();
    default:
        // Matches hw_cart_ppu_watch_kind, where the same three boards are the ones that can report
        // PPU_WATCH_A12_TIMED.
        return 0;
    }
}

void hw_cart_ppu_a12_changes(const ppu_a12_change* changes, uint32_t n) {
    switch (hw_cart.board) {
    case 4: case 118: case 119:
        mmc3_a12_changes(changes, n);
        break;
    default:
        // Replays the changes one by one for boards without a batch entry. An address with nothing
        // but A12 in it stands in for the real one: high 1 gives $1000, high 0 gives $0000.
        // hw.cycles is moved to each change's time and left at the last one, so a caller that
        // needs the present time must restore it.
        for (uint32_t i = 0; i < n; ++i) {
            hw.cycles = changes[i].cycle;
            hw_cart_ppu_addr_watched(uint16_t(changes[i].high << 12));
        }
        break;
    }
}

bool hw_cart_ppu_rd_timed() { return hw_cart.board == 5 && mmc5_rd_timed(); }

void hw_cart_ppu_catch_up_begin() {
    if (hw_cart.board == 5) mmc5_catch_up_begin();
}

void hw_cart_ppu_read_batch_begin() {
    if (hw_cart.board == 5) mmc5_batch_begin();
}

void hw_cart_ppu_read_batch_end(bool ran, bool reads, uint64_t last_read_cycle, bool last_dot_reads) {
    if (hw_cart.board == 5) mmc5_batch_end(ran, reads, last_read_cycle, last_dot_reads);
}

void hw_cart_ppu_catch_up_end() {
    if (hw_cart.board == 5) mmc5_catch_up_end();
}

bool hw_cart_access_sees_ppu(uint16_t address, bool write) {
    if (hw_cart.board == 5) return mmc5_access_sees_ppu(address, write);
    // Boards without a finer rule answer true, the cautious choice, for every access.
    return true;
}

uint32_t hw_cart_ppu_watch_quiet_dots() {
    switch (hw_cart.board) {
    case 4: case 118: case 119:
        return mmc3_quiet_dots();
    case 5:
        return mmc5_quiet_dots();
    default:
        // 0 promises no quiet dots at all.
        return 0;
    }
}

void hw_cart_ppu_data_read() {
    // Stops at 255, since wrapping to 0 would make a long-running program look freshly powered on.
    if (hw_cart.board == 185 && hw_cart.ppu_read_count != 255) hw_cart.ppu_read_count++;
}

uint16_t hw_cart_nt_a10(uint16_t address) {
    // Same boards as the rows with BOARD_DRIVES_A10. For others the 0 is a filler, not a mirroring
    // choice.
    switch (hw_cart.board) {
    // Scanline and latch counter boards.
    case 95: case 118: return mmc3_nt_a10(address);
    case 158: return rambo_nt_a10(address);
    case 207: return taito_x1_nt_a10(address);
    // Boards with expansion sound.
    case 19: return namco_nt_a10(address);
    case 24: case 26: return vrc6_nt_a10(address);
    default: return 0;
    }
}

bool hw_cart_nt_read(uint16_t address, uint8_t strobe, uint8_t* out) {
    // True means the board supplied the byte in *out; false means it left the fetch to the
    // ordinary nametable memory. Boards 19, 24 and 26 also appear in hw_cart_nt_a10, so they can
    // answer in either way.
    switch (hw_cart.board) {
    case 68: return sunsoft4_nt_read(address, strobe, out);
    // Boards with expansion sound.
    case 5: return mmc5_nt_read(address, strobe, out);
    case 19: return namco_nt_read(address, strobe, out);
    case 24: case 26: return vrc6_nt_read(address, strobe, out);
    default: return false;
    }
}

bool hw_cart_nt_write(uint16_t address, uint8_t value) {
    switch (hw_cart.board) {
    case 68: return sunsoft4_nt_write(address, value);
    // Boards with expansion sound.
    case 5: return mmc5_nt_write(address, value);
    case 19: return namco_nt_write(address, value);
    case 24: case 26: return vrc6_nt_write(address, value);
    default: return false;
    }
}

void hw_cart_bg_fetch_group(uint16_t nt_address, uint16_t attr_address, uint16_t pattern_base, uint8_t out[4]) {
    // Goes to the MMC5 without checking the board, as do the other fetch shortcuts that follow.
    // Callers must first make sure the board has BOARD_GROUP_FETCH, which only the MMC5 row
    // carries.
    mmc5_bg_fetch_group(nt_address, attr_address, pattern_base, out);
}

void hw_cart_bg_fetch_run(uint16_t v, unsigned groups, uint16_t pattern_base, uint8_t (*out)[4]) {
    mmc5_bg_fetch_run(v, groups, pattern_base, out);
}

uint8_t hw_cart_nt_fetch(uint16_t address) { return mmc5_nt_fetch(address); }

void hw_cart_pattern_fetch_pair(uint16_t pattern, uint8_t out[2]) { mmc5_pattern_fetch_pair(pattern, out); }

uint32_t hw_cart_mmc5_chr_index(uint16_t address) {
    if (hw_cart.board == 5) return mmc5_chr_index(address);
    // For other boards this is the same 1 KB slot lookup as in hw_cart_chr_read, but without the
    // wrap to the CHR RAM size.
    return hw_cart.chr_off[(address >> 10) & 7] | (address & 0x3FF);
}

// ---- audio ----

namespace {

// The level of a board's expansion sound; null for boards without one.
double (*board_audio(uint16_t board))() {
    switch (board) {
    case 5: return mmc5_audio_level;
    case 20: return fds_audio_level;
    case 19: return namco_audio_level;
    case 24: case 26: return vrc6_audio_level;
    case 69: return s5b_audio_level;
    case 85: return vrc7_audio_level;
    default: return nullptr;
    }
}

}  // namespace

double hw_cart_audio_level() {
    // Batched boards may still owe sound steps; without this the level would be that of an earlier
    // cycle.
    hw_cart_sound_sync();
    const auto level = board_audio(hw_cart.board);
    return level ? level() : 0.0;
}

bool hw_cart_has_audio() { return board_audio(hw_cart.board) != nullptr; }

namespace {

// The entries of a board whose expansion sound can be batched; null for the
// others.
const cart_sound_ops* sound_ops(uint16_t board) {
    // A shorter list than board_audio: the disk adapter and the VRC7 have sound but no batch
    // entries.
    switch (board) {
    case 5: return &mmc5_sound_ops;
    case 19: return &namco_sound_ops;
    case 24: case 26: return &vrc6_sound_ops;
    case 69: return &s5b_sound_ops;
    default: return nullptr;
    }
}

// Those of the board whose sound the mixer copied last (its copy is advanced
// even if another cartridge has come in since: the owed steps are that
// board's).
const cart_sound_ops* copied;

}  // namespace

uint32_t hw_cart_sound_owed;

void hw_cart_sound_settle() {
    // The count is taken and zeroed before the board runs, so the same steps cannot be settled
    // twice. For a board without batch entries it is simply dropped.
    const uint32_t n = hw_cart_sound_owed;
    hw_cart_sound_owed = 0;
    if (const cart_sound_ops* ops = sound_ops(hw_cart.board)) ops->settle(n);
}

bool hw_cart_sound_batched() { return sound_ops(hw_cart.board) != nullptr; }

void hw_cart_sound_mark() {
    // Settling comes first so that the copy starts from the present state, not from one with steps
    // still owed.
    hw_cart_sound_sync();
    copied = sound_ops(hw_cart.board);
    if (copied) copied->mark();
}

double hw_cart_sound_copy_step() { return copied ? copied->copy_step() : 0.0; }

// With no copy the level stays at 0.0, so it is steady for as long as can be expressed and the
// mixer may skip any number of steps.
uint32_t hw_cart_sound_copy_steady() { return copied ? copied->copy_steady() : UINT32_MAX; }

void hw_cart_sound_copy_skip(uint32_t n) {
    if (copied) copied->copy_skip(n);
}

bool hw_cart_famicom_only() {
    // Narrower than having expansion sound: the MMC5 and board 69 have it too, yet return false.
    switch (hw_cart.board) {
    case 19: case 20: case 24: case 26: case 85: return true;
    default: return false;
    }
}

// ---- native execution ----

bool hw_prg_is_stable() {
    // Returns false while the PRG mapping can change with PPU fetches, without any CPU write. On
    // MMC1 boards with more than 256 KB (64 pages), bit 4 of the CHR registers selects the outer
    // PRG bank. In 4 KB CHR mode the register in use follows PPU A12, so chr0 = $10 with chr1 =
    // $00 makes the PRG bank flip during rendering.
    const cart_state& c = hw_cart;
    if ((c.board == 1 || c.board == 155) && c.prg_pages > 64 && (c.ctrl & 0x10) &&
        ((c.chr0 ^ c.chr1) & 0x10))
        return false;
    if (c.board == 153 && c.prg_pages > 64) {
        // map_prg_ba_jump2 takes the outer bank from whichever of these four registers the PPU
        // address selects. The mapping holds still only if their low bits agree: 1, 1, 1, 0 is
        // unstable.
        uint8_t b = c.reg[0] & 1;
        if ((c.reg[1] & 1) != b || (c.reg[2] & 1) != b || (c.reg[3] & 1) != b) return false;
    }
    return true;
}

