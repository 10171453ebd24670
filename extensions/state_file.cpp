// Save-state files. A state is a 32-byte header and a run of tagged sections
// ending in "END ". Saving copies the machine records into one growing
// buffer; loading indexes the sections once, runs every check against the
// running machine, and only then copies the records back. The raw records are
// not taken on trust: what the loader fixed must equal the live cartridge,
// page maps must stay inside their buffers and every value used as an index,
// shift or divisor must be one a write could have produced. A "CRC " section
// before "END " guards the whole file against damage.
#include "extensions/state_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "extensions/hooks.h"
#include "extensions/state_disk.h"
#include "extensions/state_hooks.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/ines.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/trace.h"
#include "machine/zapper.h"
#include "native/module.h"
#include "native/ramview.h"
#include "platform/file_io.h"
#include "platform/save_atomic.h"

namespace {

constexpr size_t HEADER_SIZE = 32;
constexpr size_t SECTION_HEAD = 8;
constexpr size_t MAX_SECTIONS = 256;
constexpr size_t MOD_ID_SIZE = 64;
constexpr uint32_t MOD_MAX = 1048576;
constexpr size_t FRAME_PIXELS = size_t(PPU_WIDTH) * PPU_HEIGHT;
constexpr size_t PICI_SIZE = sizeof(hw_frame_index);
constexpr size_t PICL_SIZE = sizeof(hw_frame_lines);
constexpr size_t PICB_SIZE = sizeof(hw_frame_bg);
static_assert(PICI_SIZE == 122880 && PICL_SIZE == 1440 && PICB_SIZE == 61440);

// Tags as the 32-bit little-endian value of their four bytes in file order.
constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint32_t TAG_CPU = tag("CPU "), TAG_HW = tag("HW  "), TAG_TIME = tag("TIME"), TAG_REGN = tag("REGN"),
                   TAG_ZAPP = tag("ZAPP"), TAG_CART = tag("CART"), TAG_CHRR = tag("CHRR"), TAG_PPU = tag("PPU "),
                   TAG_PICI = tag("PICI"), TAG_PICL = tag("PICL"), TAG_PICB = tag("PICB"), TAG_APU = tag("APU "),
                   TAG_TRAC = tag("TRAC"), TAG_FDSM = tag("FDSM"), TAG_FDSH = tag("FDSH"), TAG_HOST = tag("HOST"),
                   TAG_MOD = tag("MOD "), TAG_CRC = tag("CRC "), TAG_END = tag("END ");

cyc_state_host s_host{};
bool s_host_installed = false;

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void set_error(char* error, size_t error_size, const char* text) {
    if (error && error_size) std::snprintf(error, error_size, "%s", text);
}

uint32_t program_name_crc() {
    const char* name = cyc_native_program_name;
    if (!name || !name[0]) return 0;
    return nes_crc32(0, reinterpret_cast<const uint8_t*>(name), std::strlen(name));
}

// ---------------------------------------------------------------------------
// Writer: one buffer grown by doubling from 1 MB; a failed allocation marks it
// failed and every later section is skipped.

struct writer {
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    bool failed = false;
};

bool reserve(writer& w, size_t more) {
    if (w.failed) return false;
    if (more > SIZE_MAX - w.size) {
        w.failed = true;
        return false;
    }
    size_t need = w.size + more;
    if (need <= w.capacity) return true;
    size_t capacity = w.capacity ? w.capacity : size_t(1) << 20;
    while (capacity < need) capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(w.data, capacity));
    if (!grown) {
        w.failed = true;
        return false;
    }
    w.data = grown;
    w.capacity = capacity;
    return true;
}

// Appends one section; data may be null to leave its bytes for the caller
// (returned pointer), which fills them at once.
uint8_t* chunk(writer& w, uint32_t section, const void* data, size_t length) {
    if (length > UINT32_MAX || !reserve(w, SECTION_HEAD + length)) {
        w.failed = true;
        return nullptr;
    }
    uint8_t* at = w.data + w.size;
    put32(at, section);
    put32(at + 4, uint32_t(length));
    if (data && length) std::memcpy(at + SECTION_HEAD, data, length);
    else if (length) std::memset(at + SECTION_HEAD, 0, length);
    w.size += SECTION_HEAD + length;
    return at + SECTION_HEAD;
}

// ---------------------------------------------------------------------------
// Reader: the section index.

struct section {
    uint32_t tag;
    uint32_t length;
    const uint8_t* data;
};

struct section_index {
    section* sections;
    size_t count;
    const section* find(uint32_t t) const {
        for (size_t i = 0; i < count; ++i)
            if (sections[i].tag == t) return &sections[i];
        return nullptr;
    }
    // The last "MOD " section of at least 64 bytes whose id equals this one.
    const section* find_mod(const char* id) const {
        const section* found = nullptr;
        for (size_t i = 0; i < count; ++i) {
            const section& s = sections[i];
            if (s.tag != TAG_MOD || s.length < MOD_ID_SIZE) continue;
            if (std::strncmp(reinterpret_cast<const char*>(s.data), id, MOD_ID_SIZE) == 0) found = &s;
        }
        return found;
    }
};

bool has_length(const section* s, size_t length) { return s && s->length == length; }

bool flag(uint8_t v) { return v <= 1; }
bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Raw record checks.

enum verdict { RECORD_OK, RECORD_OTHER_PROGRAM, RECORD_DAMAGED };

// What the loader and power-on set must equal the live cartridge.
bool cart_same_image(const cart_state& s, const cart_state& live) {
    return s.prg_size == live.prg_size && s.prg_pages == live.prg_pages && s.chr_size == live.chr_size &&
           s.chr_pages == live.chr_pages && s.chr_is_ram == live.chr_is_ram &&
           s.chr_ram_offset == live.chr_ram_offset && s.chr_ram_size == live.chr_ram_size &&
           std::memcmp(&s.header, &live.header, sizeof s.header) == 0 && s.board == live.board &&
           s.watch_ppu_bus == live.watch_ppu_bus && s.cpu_clocked == live.cpu_clocked &&
           s.late_clocked == live.late_clocked && s.wram_size == live.wram_size &&
           s.wram_present == live.wram_present && s.eeprom[0].size == live.eeprom[0].size &&
           s.eeprom[1].size == live.eeprom[1].size;
}

// Size of the CHR buffer the loader allocated: the power-of-two part, then
// the 8 KB of CHR RAM of boards 77 and 119.
uint64_t chr_buffer_size(const cart_state& c) {
    uint64_t size = uint64_t(c.chr_pages) * 1024;
    if (c.chr_ram_offset == size && c.chr_ram_size) size += c.chr_ram_size;
    return size;
}

bool prg_page_ok(const cart_state& c, uint32_t w) {
    const uint64_t prg_bytes = uint64_t(c.prg_pages) * 4096;
    if (w & CART_PRG_OPEN_BUS) {
        // Undriven; some boards keep the ROM offset under the flag.
        uint32_t rest = w & ~(CART_PRG_OPEN_BUS | CART_PRG_RAM);
        return (w & CART_PRG_RAM) ? rest <= 0x1F000 : (rest % 4096 == 0 && (rest == 0 || rest < prg_bytes));
    }
    if (w & CART_PRG_RAM) return (w & ~CART_PRG_RAM) % 4096 == 0 && (w & ~CART_PRG_RAM) <= 0x1F000;
    return w % 4096 == 0 && w < prg_bytes;
}

// Register values no write produces where a field is a shift, index or
// divisor, or where the board masks the field on every write, by board.
bool board_registers_ok(const cart_state& c) {
    switch (c.board) {
    // The serial port shifts five bits in, then commits and starts over.
    case 1: case 155: return c.shift_count <= 4 && c.shift <= 0x1F;
    case 5: {
        const mmc5_state& m = c.mmc5;
        // The modes pick shifts and masks; the pulse step shifts the duty byte.
        return m.prg_mode <= 3 && m.chr_mode <= 3 && m.exram_mode <= 3 && m.pulse[0].step <= 7 &&
               m.pulse[1].step <= 7;
    }
    // The Namco 108 family keeps three bits of the register index.
    case 76: case 88: case 95: case 154: case 206: return c.bank_select <= 7;
    // The cycle prescaler divides by four; the IRQ delay counts down from 2.
    case 64: case 158: return c.rambo.prescaler <= 3 && c.rambo.cycle_mode <= 1 && c.rambo.irq_delay <= 2;
    // The VRC IRQ: three mode bits, and a prescaler stepping 341 CPU thirds.
    case 21: case 22: case 23: case 25: case 85:
        return c.irq_mode <= 7 && c.irq_prescaler >= 0 && c.irq_prescaler <= 341;
    case 24: case 26:
        // The pulse steps count 16 duty positions, the saw 14 accumulator steps.
        return c.irq_mode <= 7 && c.irq_prescaler >= 0 && c.irq_prescaler <= 341 && c.vrc6.step[0] <= 15 &&
               c.vrc6.step[1] <= 15 && c.vrc6.step[2] <= 13;
    case 73: return c.irq_mode <= 7;
    case 67: return c.irq_mode <= 1;
    // The IRQ control's four bits pick the counter's width mask.
    case 18: return c.jaleco.irq_ctrl <= 15;
    // The sound address indexes the 128 bytes of sound RAM; the channel
    // counter runs 7 down to the first enabled channel, every 15 clocks.
    case 19: case 210: {
        const namco_state& n = c.namco;
        return n.sound_addr <= 0x7F && n.channel <= 7 && n.divider <= 14 && n.auto_inc <= 1;
    }
    // The command indexes the CHR registers; the envelope level indexes the
    // sound's amplitude table; the prescaler divides by 16, the tone flags
    // are three bits.
    case 69: {
        const s5b_state& s = c.s5b;
        return c.fme7.command <= 15 && s.env <= 31 && s.prescaler <= 15 && s.squares <= 7 && s.up <= 1 &&
               s.hold <= 1 && s.noise_count <= 31;
    }
    default: return true;
    }
}

// The EEPROM's state machine: seven states, a bit counter that the send
// state runs to 8, a four-byte page, and an address inside the device.
bool eeprom_ok(const nes_eeprom& e) {
    if (!flag(e.scl) || !flag(e.sda) || !flag(e.out)) return false;
    if (e.state > 6 || e.next_state > 6 || e.bit_count > 8 || e.ack_phase > 2 || e.pending > 15) return false;
    if (e.page_base % 4 != 0) return false;
    return e.size == 0 || e.address < e.size;
}

verdict check_cart(const cart_state& s) {
    const cart_state& live = hw_cart;
    if (!cart_same_image(s, live)) return RECORD_OTHER_PROGRAM;
    if (s.mirroring > 3 || !flag(s.wram_readable) || !flag(s.wram_writable)) return RECORD_DAMAGED;
    if (s.ciram_pages && s.board != 19 && s.board != 210) return RECORD_DAMAGED;
    for (uint32_t w : s.prg_off)
        if (!prg_page_ok(s, w)) return RECORD_DAMAGED;
    const uint64_t chr_bytes = chr_buffer_size(s);
    for (int i = 0; i < 8; ++i) {
        const uint32_t off = s.chr_off[i];
        const bool ciram = (s.ciram_pages >> i) & 1;
        if (!flag(s.chr_writable[i])) return RECORD_DAMAGED;
        if (ciram) {
            if (off != 0 && off != 0x400) return RECORD_DAMAGED;
            continue;
        }
        if (off % 1024 != 0 || uint64_t(off) + 1024 > chr_bytes) return RECORD_DAMAGED;
        // PPU writes reach only CHR RAM.
        if (s.chr_writable[i] && !s.chr_is_ram &&
            (s.chr_ram_size == 0 || off < s.chr_ram_offset ||
             uint64_t(off) + 1024 > uint64_t(s.chr_ram_offset) + s.chr_ram_size))
            return RECORD_DAMAGED;
    }
    if (s.wram_size ? s.wram_base >= s.wram_size : s.wram_base != 0) return RECORD_DAMAGED;
    if (s.barcode.count > sizeof s.barcode.bits) return RECORD_DAMAGED;
    for (const nes_eeprom& e : s.eeprom)
        if (!eeprom_ok(e)) return RECORD_DAMAGED;
    if (!board_registers_ok(s)) return RECORD_DAMAGED;
    return RECORD_OK;
}

bool check_cpu(const cpu_state& c) {
    const uint8_t flags[] = {c.c, c.z, c.i, c.d, c.v, c.n, c.nmi_line, c.nmi_pending, c.nmi_latched,
                             c.irq_pending, c.reset, c.jammed, c.power_on_pending};
    for (uint8_t f : flags)
        if (!flag(f)) return false;
    return c.spare == 0;
}

bool check_hw(const hw_state& h, bool pal) {
    if (h.tick > (pal ? 15 : 11) || h.align > 3) return false;
    if (!all_zero(h.zero0, sizeof h.zero0) || h.zero1 != 0) return false;
    return flag(h.cpu_reading) && flag(h.data_driven) && flag(h.irq_line);
}

// Every bit the PPU keeps as a byte is 0 or 1 (the table bits feed shifts
// into pattern addresses); counters and delays stay within what their writes
// load; addresses keep their 15 (14 for patterns) bits; colours index the
// 64-entry palette.
bool check_ppu(const ppu_state& p, bool pal) {
    if (p.scanline > (pal ? 311 : 261) || p.dot > 340) return false;
    const uint8_t flags[] = {
        p.odd_frame, p.skipped_dot, p.nmi_enable, p.inc32, p.sprite16, p.sprite_table, p.bg_table, p.greyscale,
        p.show_bg8, p.show_spr8, p.show_bg, p.show_spr, p.eval_bg, p.eval_spr, p.instant_bg, p.instant_spr,
        p.w2001_was_rendering, p.copy_v, p.addr_latch, p.vblank, p.s0hit, p.s0hit_late, p.s0hit_pending1,
        p.s0hit_pending2, p.can_s0hit, p.overflow, p.overflow_late, p.vset, p.vset_latch1, p.vset_latch2,
        p.vblank_pending, p.read2002, p.ale, p.rd, p.wr, p.rd_sr, p.wr_sr, p.pd_rb, p.rd_ale, p.wr_ale,
        p.db_par, p.tstep_latch, p.blnk_latch, p.pal_enable, p.oam2_full, p.eval_wrapped, p.eval_nine,
        p.eval_odd_corrupt, p.next_has_s0, p.cur_has_s0, p.oamc_disabled, p.oamc_disabled_now,
        p.oamc_pending, p.oamc_reenabled, p.palc_disabled, p.palc_v_left};
    for (uint8_t f : flags)
        if (!flag(f)) return false;
    for (int i = 0; i < 5; ++i)
        if (!flag(p.rl[i]) || !flag(p.wl[i])) return false;
    // Render count saturates at 5; the $2001 delays load at most 3 (and 2
    // for emphasis), $2005 at most 2, $2006 at most 5; the fetch commit is
    // four bits, attributes two; the secondary OAM address wraps at 32 and
    // the OAM row copy's index is a row or 32.
    if (p.emphasis > 7 || p.render_count > 5 || p.w2001_delay > 3 || p.w2001_emph_delay > 2 ||
        p.w2001_oam_delay > 3 || p.w2005_delay > 2 || p.w2006_delay > 5 || p.commit > 15 || p.attribute > 3 ||
        p.attr_latch > 3 || p.oam2_addr > 31 || p.oam2_reset > 3 || p.eval_tick > 3 || p.oamc_index > 32)
        return false;
    if (p.fine_x > 7 || p.v > 0x7FFF || p.t > 0x7FFF || p.w2006_value > 0x7FFF || p.w2006_old_v > 0x7FFF ||
        p.vbus > 0x7FFF || p.par_chr > 0x1FFF)
        return false;
    for (uint8_t c : p.color)
        if (c > 0x3F) return false;
    for (uint8_t c : p.palette)
        if (c > 0x3F) return false;
    return p.pad0 == 0 && p.pad1 == 0;
}

bool in_table(uint16_t v, const uint16_t (&table)[16]) {
    for (uint16_t t : table)
        if (t == v) return true;
    return false;
}

// Bits kept as bytes are 0 or 1; sequencer steps, envelopes, dividers and
// delays stay within what their writes load; periods and rates come from
// the tables (of either region: harmless, and a region switch keeps them);
// sample addresses and lengths are what $4012/$4013 make.
bool check_apu(const apu_state& a) {
    const uint8_t flags[] = {
        a.put, a.five_step, a.irq_inhibit, a.quarter, a.half, a.frame_irq, a.frame_irq_clear, a.frame_irq_out,
        a.dmc_irq_enable, a.dmc_loop, a.dmc_irq, a.dmc_silent, a.dmc_have_buffer, a.dmc_out_silent,
        a.dmc_playing, a.dmc_enable, a.implicit_abort, a.implicit_abort_armed, a.dmc_dma, a.dmc_dma_halt,
        a.oam_dma, a.oam_dma_first, a.oam_dma_halt, a.oam_dma_aligned, a.strobe, a.strobed, a.tri_linear_reload,
        a.noise_env_start, a.pulse[0].env_start, a.pulse[0].sweep_reload, a.pulse[1].env_start,
        a.pulse[1].sweep_reload};
    for (uint8_t f : flags)
        if (!flag(f)) return false;
    for (const apu_length& l : a.len)
        if (!flag(l.halt) || !flag(l.reload_pending) || !flag(l.enabled) || l.counter > 254 ||
            l.reload_value > 254)
            return false;
    for (const apu_pulse& p : a.pulse)
        if (p.period > 0x7FF || p.timer > 0x7FF || p.step > 7 || p.env_divider > 15 || p.env_decay > 15 ||
            p.sweep_divider > 7)
            return false;
    for (int i = 0; i < 2; ++i)
        if (a.shift_delay[i] > 2) return false;
    if (a.reset_delay < -1 || a.reset_delay > 4) return false;
    if (a.tri_step > 31 || a.tri_output > 15 || a.tri_linear > 0x7F || a.tri_period > 0x7FF ||
        a.tri_timer > 0x7FF || a.noise_env_divider > 15 || a.noise_env_decay > 15 || a.noise_lfsr > 0x7FFF)
        return false;
    if (!in_table(a.noise_period, noise_period_table) && !in_table(a.noise_period, noise_period_table_pal))
        return false;
    if (!in_table(a.dmc_rate, dmc_rate_table) && !in_table(a.dmc_rate, dmc_rate_table_pal)) return false;
    if (a.dmc_level > 127 || a.dmc_bits < 1 || a.dmc_bits > 8 || a.dmc_enable_delay > 6 ||
        a.dmc_start_delay > 2 || a.dmc_dma_cooldown > 2)
        return false;
    if (a.dmc_sample_addr < 0xC000 || a.dmc_sample_addr % 64 != 0 || a.dmc_sample_len % 16 != 1 ||
        a.dmc_sample_len > 0xFF1 || a.dmc_bytes > 0xFF1 || a.dmc_addr < 0x8000)
        return false;
    return a.pad0 == 0 && a.pad1 == 0;
}

bool check_frame_index(const uint8_t* data) {
    for (size_t i = 0; i < FRAME_PIXELS; ++i)
        if ((data[2 * i] | data[2 * i + 1] << 8) > 0x1FF) return false;
    return true;
}

// ---------------------------------------------------------------------------

bool refuse(char* error, size_t error_size, const char* text) {
    set_error(error, error_size, text);
    cyc_ring_push_len(RING_STATE, 2, cyc_ring_frame, 0);
    return false;
}

bool refuse_mod(char* error, size_t error_size, const char* id) {
    if (error && error_size)
        std::snprintf(error, error_size, "mod state '%s' is incompatible; nothing loaded", id);
    cyc_ring_push_len(RING_STATE, 2, cyc_ring_frame, 0);
    return false;
}

}  // namespace

uint32_t cyc_state_layout_signature() {
    const uint64_t values[] = {sizeof(cpu_state), sizeof(hw_state), sizeof(cart_state), sizeof(ppu_state),
                               APU_SAVED_BYTES,   STATE_DISK_ASSIST_SIZE, 6, cyc_native_ram_view_count};
    uint32_t h = 0x811C9DC5u;
    for (uint64_t v : values)
        for (int i = 0; i < 8; ++i) {
            h ^= uint8_t(v >> (8 * i));
            h *= 16777619u;
        }
    return h;
}

size_t cyc_state_max_size() {
    size_t size = HEADER_SIZE;
    const size_t fixed[] = {sizeof(cpu_state), sizeof(hw_state), sizeof(extra_timing), sizeof(region_timing),
                            sizeof(zapper_state), sizeof(cart_state), sizeof(ppu_state), PICI_SIZE, PICL_SIZE,
                            PICB_SIZE, APU_SAVED_BYTES, 12, 4, 0};
    for (size_t n : fixed) size += SECTION_HEAD + n;
    if (hw_cart.chr_ram_size) size += SECTION_HEAD + hw_cart.chr_ram_size;
    if (state_disk_loaded())
        size += 2 * SECTION_HEAD + state_disk_media_max_size() + STATE_DISK_ASSIST_SIZE;
    if (s_host_installed && s_host.save) size += SECTION_HEAD + s_host.save(nullptr, 0);
    size += size_t(nes_mod_savestate_hook_count()) * (SECTION_HEAD + MOD_ID_SIZE + MOD_MAX);
    return size;
}

void cyc_state_set_host(const cyc_state_host* host) {
    s_host_installed = host != nullptr;
    s_host = host ? *host : cyc_state_host{};
}

bool cyc_state_save(uint8_t** out, size_t* out_size, char* error, size_t error_size) {
    if (!out || !out_size) {
        set_error(error, error_size, "out of memory");
        return false;
    }
    *out = nullptr;
    *out_size = 0;
    // The PPU and the APU catch up first: their records then say what the
    // machine is at this point.
    hw_ppu_sync();
    size_t apu_bytes = 0;
    const void* apu_record = apu_state_ptr(&apu_bytes);
    const bool pal = hw_region_timing.pal == 1;
    const bool zapper = hw_zapper.port != 0;

    writer w;
    if (!reserve(w, HEADER_SIZE)) {
        set_error(error, error_size, "out of memory");
        return false;
    }
    uint8_t* h = w.data;
    std::memcpy(h, "CYCSTATE", 8);
    put32(h + 8, pal ? 4 : zapper ? 3 : 2);
    put32(h + 12, cyc_prg_hash());
    put32(h + 16, cyc_native_cart_hash);
    put32(h + 20, cyc_state_layout_signature());
    put32(h + 24, program_name_crc());
    put32(h + 28, cyc_ring_frame);
    w.size = HEADER_SIZE;

    chunk(w, TAG_CPU, &cpu, sizeof cpu);
    chunk(w, TAG_HW, &hw, sizeof hw);
    extra_timing time = hw_extra_timing;
    std::memset(time.zero, 0, sizeof time.zero);
    chunk(w, TAG_TIME, &time, sizeof time);
    if (pal) {
        region_timing region = hw_region_timing;
        std::memset(region.zero, 0, sizeof region.zero);
        chunk(w, TAG_REGN, &region, sizeof region);
    }
    if (zapper) chunk(w, TAG_ZAPP, &hw_zapper, sizeof hw_zapper);
    if (uint8_t* cart = chunk(w, TAG_CART, &hw_cart, sizeof hw_cart)) {
        constexpr size_t POINTER = sizeof(uint8_t*);
        std::memset(cart + offsetof(cart_state, prg_data), 0, POINTER);
        std::memset(cart + offsetof(cart_state, chr_data), 0, POINTER);
    }
    if (hw_cart.chr_ram_size)
        chunk(w, TAG_CHRR, hw_cart.chr_data ? hw_cart.chr_data + hw_cart.chr_ram_offset : nullptr,
              hw_cart.chr_ram_size);
    chunk(w, TAG_PPU, &ppu, sizeof ppu);
    chunk(w, TAG_PICI, hw_frame_index, PICI_SIZE);
    chunk(w, TAG_PICL, hw_frame_lines, PICL_SIZE);
    chunk(w, TAG_PICB, hw_frame_bg, PICB_SIZE);
    chunk(w, TAG_APU, apu_record, apu_bytes);
    uint8_t trace[12];
    std::memcpy(trace, &cyc_trace_hash, 8);
    put32(trace + 8, cyc_trace_cycle);
    chunk(w, TAG_TRAC, trace, sizeof trace);

    if (state_disk_loaded()) {
        const size_t media = state_disk_media_size();
        uint8_t* m = media ? chunk(w, TAG_FDSM, nullptr, media) : nullptr;
        uint8_t* a = chunk(w, TAG_FDSH, nullptr, STATE_DISK_ASSIST_SIZE);
        if (!w.failed && (!m || !a || !state_disk_media_save(m, media) || !state_disk_assist_save(a))) {
            std::free(w.data);
            set_error(error, error_size, "cannot save the disk system's state");
            return false;
        }
    }

    if (s_host_installed && s_host.save) {
        const size_t size = s_host.save(nullptr, 0);
        uint8_t* scratch = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!scratch) {
            w.failed = true;
        } else {
            const size_t got = s_host.save(scratch, size);
            if (got != size) {
                std::free(scratch);
                std::free(w.data);
                set_error(error, error_size, "host section failed");
                return false;
            }
            chunk(w, TAG_HOST, scratch, size);
            std::free(scratch);
        }
    }

    const int hooks = nes_mod_savestate_hook_count();
    if (hooks > 0 && !w.failed) {
        uint8_t* scratch = static_cast<uint8_t*>(std::malloc(MOD_ID_SIZE + MOD_MAX));
        if (!scratch) w.failed = true;
        for (int i = 0; scratch && i < hooks; ++i) {
            const char* id = nes_mod_savestate_hook_id_at(i);
            nes_mod_savestate_save_fn save = nes_mod_savestate_hook_get_at(i);
            if (!id || !id[0] || !save) continue;
            std::memset(scratch, 0, MOD_ID_SIZE);
            std::snprintf(reinterpret_cast<char*>(scratch), MOD_ID_SIZE, "%s", id);
            const uint32_t n = save(scratch + MOD_ID_SIZE, MOD_MAX);
            if (n > MOD_MAX) {
                std::free(scratch);
                std::free(w.data);
                if (error && error_size)
                    std::snprintf(error, error_size, "mod state '%s' does not fit; nothing saved", id);
                return false;
            }
            chunk(w, TAG_MOD, scratch, MOD_ID_SIZE + n);
        }
        std::free(scratch);
    }

    // The CRC section covers every byte before it.
    if (reserve(w, SECTION_HEAD + 4)) {
        const uint32_t crc = nes_crc32(0, w.data, w.size);
        uint8_t bytes[4];
        put32(bytes, crc);
        chunk(w, TAG_CRC, bytes, 4);
    }
    chunk(w, TAG_END, nullptr, 0);
    if (w.failed) {
        std::free(w.data);
        set_error(error, error_size, "out of memory");
        return false;
    }
    *out = w.data;
    *out_size = w.size;
    cyc_ring_push_len(RING_STATE, 0, cyc_ring_frame, uint32_t(w.size));
    return true;
}

bool cyc_state_load(const uint8_t* data, size_t size, char* error, size_t error_size) {
    section* sections = static_cast<section*>(std::calloc(MAX_SECTIONS, sizeof(section)));
    if (!sections) {
        set_error(error, error_size, "out of memory");
        return false;
    }
    struct release {
        section* p;
        ~release() { std::free(p); }
    } release_sections{sections};

    // Header.
    if (!data || size < HEADER_SIZE || std::memcmp(data, "CYCSTATE", 8) != 0)
        return refuse(error, error_size, "not a save state");
    const uint32_t version = get32(data + 8);
    if (version < 1 || version > 4) return refuse(error, error_size, "save state of another version");
    if (get32(data + 12) != cyc_prg_hash() || get32(data + 16) != cyc_native_cart_hash ||
        get32(data + 24) != program_name_crc())
        return refuse(error, error_size, "save state of another program");
    if (get32(data + 20) != cyc_state_layout_signature())
        return refuse(error, error_size, "save state of another build");
    if (size < HEADER_SIZE + SECTION_HEAD) return refuse(error, error_size, "truncated save state");
    const uint32_t saved_frame = get32(data + 28);

    // Section walk.
    section_index idx{sections, 0};
    size_t at = HEADER_SIZE;
    bool ended = false;
    const section* crc = nullptr;
    size_t crc_at = 0;
    while (idx.count < MAX_SECTIONS) {
        if (size - at < SECTION_HEAD) return refuse(error, error_size, "truncated save state");
        const uint32_t t = get32(data + at);
        const uint32_t length = get32(data + at + 4);
        if (length > size - at - SECTION_HEAD) return refuse(error, error_size, "truncated save state");
        section& s = sections[idx.count++];
        s = section{t, length, data + at + SECTION_HEAD};
        if (t == TAG_CRC && !crc) {
            crc = &s;
            crc_at = at;
        }
        at += SECTION_HEAD + length;
        if (t == TAG_END) {
            ended = true;
            break;
        }
    }
    if (!ended) return refuse(error, error_size, "truncated save state");
    if (at != size) return refuse(error, error_size, "trailing bytes after the save state");
    if (crc && (crc->length != 4 || get32(crc->data) != nes_crc32(0, data, crc_at)))
        return refuse(error, error_size, "save state is damaged");

    // The machine's sections.
    const section* s_cpu = idx.find(TAG_CPU);
    const section* s_hw = idx.find(TAG_HW);
    const section* s_cart = idx.find(TAG_CART);
    const section* s_ppu = idx.find(TAG_PPU);
    const section* s_pici = idx.find(TAG_PICI);
    const section* s_picl = idx.find(TAG_PICL);
    const section* s_picb = idx.find(TAG_PICB);
    const section* s_apu = idx.find(TAG_APU);
    const section* s_trac = idx.find(TAG_TRAC);
    const section* s_chrr = idx.find(TAG_CHRR);
    const size_t apu_bytes = APU_SAVED_BYTES;
    const uint32_t chr_ram = hw_cart.chr_ram_size;
    if (idx.count < 2 || !has_length(s_cpu, sizeof(cpu_state)) || !has_length(s_hw, sizeof(hw_state)) ||
        !has_length(s_cart, sizeof(cart_state)) || !has_length(s_ppu, sizeof(ppu_state)) ||
        !has_length(s_pici, PICI_SIZE) || !has_length(s_picl, PICL_SIZE) || !has_length(s_picb, PICB_SIZE) ||
        !has_length(s_apu, apu_bytes) || !has_length(s_trac, 12) ||
        (chr_ram ? !has_length(s_chrr, chr_ram) : s_chrr != nullptr))
        return refuse(error, error_size, "save state sections do not match this machine");

    // Extra scanlines.
    extra_timing time{};
    const section* s_time = idx.find(TAG_TIME);
    {
        bool ok;
        if (version == 1) {
            ok = s_time == nullptr;
        } else {
            ok = has_length(s_time, sizeof time);
            if (ok) {
                std::memcpy(&time, s_time->data, sizeof time);
                ok = time.scanlines < 263 && time.line <= 262 && flag(time.active) &&
                     (time.scanlines == 0 || cyc_extra_scanlines_supported()) &&
                     ((time.line != 0) == (time.active == 1)) && all_zero(time.zero, sizeof time.zero);
            }
        }
        if (!ok) return refuse(error, error_size, "invalid CPU budget enhancement state");
    }

    // Zapper.
    zapper_state zapper{};
    zapper.x = zapper.y = -1;
    const section* s_zapp = idx.find(TAG_ZAPP);
    {
        bool ok = version == 3 ? s_zapp != nullptr : version == 4 ? true : s_zapp == nullptr;
        if (ok && s_zapp) {
            ok = has_length(s_zapp, sizeof zapper);
            if (ok) {
                std::memcpy(&zapper, s_zapp->data, sizeof zapper);
                const bool off = zapper.x == -1 && zapper.y == -1;
                const bool aimed = zapper.x >= 0 && zapper.x < 256 && zapper.y >= 0 && zapper.y < 240;
                ok = (zapper.port == 1 || zapper.port == 2) && flag(zapper.trigger) &&
                     all_zero(zapper.zero, sizeof zapper.zero) && (off || aimed) &&
                     (zapper.light_until <= zapper.clock || zapper.light_until - zapper.clock <= 6820);
            }
        }
        if (!ok) return refuse(error, error_size, "invalid Zapper state");
    }

    // Region.
    region_timing region{};
    const section* s_regn = idx.find(TAG_REGN);
    {
        const uint8_t running_pal = hw_region_timing.pal;
        bool ok;
        if (version == 4) {
            ok = has_length(s_regn, sizeof region);
        } else {
            ok = s_regn == nullptr;
        }
        if (ok && s_regn) {
            std::memcpy(&region, s_regn->data, sizeof region);
            hw_state saved_hw;
            ppu_state saved_ppu;
            std::memcpy(&saved_hw, s_hw->data, sizeof saved_hw);
            std::memcpy(&saved_ppu, s_ppu->data, sizeof saved_ppu);
            ok = region.pal == running_pal && region.pal == 1 && region.phase <= 4 &&
                 all_zero(region.zero, sizeof region.zero) && saved_hw.tick <= 15 && saved_hw.align <= 3 &&
                 saved_ppu.scanline <= 311 && saved_ppu.dot < 341;
        } else if (ok) {
            ok = running_pal == 0;
        }
        if (!ok) return refuse(error, error_size, "save state has incompatible region or invalid clock phase");
    }

    // The raw records: copies, so the checks see aligned values. The
    // cartridge's (130 KB) goes to a buffer kept from one load to the next
    // instead of a fresh allocation each time; a load begun while another is
    // under way (from a host's or a mod's function) allocates its own.
    static cart_state s_cart_copy;
    static bool s_cart_copy_taken = false;
    cart_state* cart =
        s_cart_copy_taken ? static_cast<cart_state*>(std::malloc(sizeof(cart_state))) : &s_cart_copy;
    if (!cart) return refuse(error, error_size, "out of memory");
    struct release_cart {
        cart_state* p;
        ~release_cart() {
            if (p == &s_cart_copy)
                s_cart_copy_taken = false;
            else
                std::free(p);
        }
    } release_cart_copy{cart};
    if (cart == &s_cart_copy) s_cart_copy_taken = true;
    std::memcpy(cart, s_cart->data, sizeof(cart_state));
    const verdict cart_verdict = check_cart(*cart);
    if (cart_verdict == RECORD_OTHER_PROGRAM) return refuse(error, error_size, "save state of another program");
    {
        const bool pal = region.pal == 1;
        cpu_state saved_cpu;
        hw_state saved_hw;
        ppu_state* saved_ppu = static_cast<ppu_state*>(std::malloc(sizeof(ppu_state)));
        apu_state saved_apu{};
        if (!saved_ppu) return refuse(error, error_size, "out of memory");
        std::memcpy(&saved_cpu, s_cpu->data, sizeof saved_cpu);
        std::memcpy(&saved_hw, s_hw->data, sizeof saved_hw);
        std::memcpy(saved_ppu, s_ppu->data, sizeof(ppu_state));
        std::memcpy(&saved_apu, s_apu->data, apu_bytes);
        const bool ok = cart_verdict == RECORD_OK && check_cpu(saved_cpu) && check_hw(saved_hw, pal) &&
                        check_ppu(*saved_ppu, pal) && check_apu(saved_apu) && check_frame_index(s_pici->data);
        std::free(saved_ppu);
        if (!ok) return refuse(error, error_size, "save state is damaged");
    }

    // Disk system: everything it needs is made ready here.
    const section* s_fdsm = idx.find(TAG_FDSM);
    const section* s_fdsh = idx.find(TAG_FDSH);
    state_disk_plan disk{};
    const bool disk_loaded = state_disk_loaded();
    if (disk_loaded) {
        if (!s_fdsm || !has_length(s_fdsh, STATE_DISK_ASSIST_SIZE) ||
            !state_disk_prepare(s_fdsm->data, s_fdsm->length, s_fdsh->data, s_fdsh->length, &disk))
            return refuse(error, error_size, "save state of another disk image or FDS options");
    } else if (s_fdsm || s_fdsh) {
        return refuse(error, error_size, "save state of a disk program");
    }
    struct release_disk {
        state_disk_plan* plan;
        bool armed;
        ~release_disk() {
            if (armed) state_disk_release(plan);
        }
    } release_disk_plan{&disk, disk_loaded};

    // Host section.
    const section* s_host_section = idx.find(TAG_HOST);
    if (s_host_installed ? !(s_host_section && s_host.load &&
                             s_host.load(s_host_section->data, s_host_section->length, false))
                         : s_host_section != nullptr)
        return refuse(error, error_size, "save state's host section does not match this host");

    // Mod validators: each sees the same section its load function will get.
    const int hooks = nes_mod_savestate_hook_count();
    for (int i = 0; i < hooks; ++i) {
        nes_mod_savestate_validate_fn validate = nes_mod_savestate_hook_validate_at(i);
        const char* id = nes_mod_savestate_hook_id_at(i);
        if (!validate || !id) continue;
        const section* s = idx.find_mod(id);
        const int ok = s ? validate(s->data + MOD_ID_SIZE, s->length - uint32_t(MOD_ID_SIZE)) : validate(nullptr, 0);
        if (!ok) return refuse_mod(error, error_size, id);
    }

    // Every check passed: apply.
    hw_ppu_sync();
    std::memcpy(&cpu, s_cpu->data, sizeof cpu);
    std::memcpy(&hw, s_hw->data, sizeof hw);
    std::memset(time.zero, 0, sizeof time.zero);
    hw_extra_timing = time;
    std::memset(zapper.zero, 0, sizeof zapper.zero);
    hw_zapper = zapper;
    hw_region_timing = region;
    uint8_t* prg_data = hw_cart.prg_data;
    uint8_t* chr_data = hw_cart.chr_data;
    hw_cart = *cart;
    hw_cart.prg_data = prg_data;
    hw_cart.chr_data = chr_data;
    if (chr_ram && chr_data) std::memcpy(chr_data + hw_cart.chr_ram_offset, s_chrr->data, chr_ram);
    std::memcpy(&ppu, s_ppu->data, sizeof ppu);
    std::memcpy(hw_frame_index, s_pici->data, PICI_SIZE);
    std::memcpy(hw_frame_lines, s_picl->data, PICL_SIZE);
    std::memcpy(hw_frame_bg, s_picb->data, PICB_SIZE);
    std::memcpy(apu_state_ptr(nullptr), s_apu->data, apu_bytes);
    std::memcpy(&cyc_trace_hash, s_trac->data, 8);
    cyc_trace_cycle = get32(s_trac->data + 8);
    if (disk_loaded) {
        state_disk_apply(&disk);
        release_disk_plan.armed = false;
    }
    ppu_state_reloaded();
    hw_cart_sound_reloaded();
    cyc_ramview_revalidate();
    hw_frame_end_hit = 0;
    hw_observe_hit = 0;
    hw_frame_done = 0;
    cyc_hook_hit = 0;
    cyc_hook_passed = -1;
    cyc_ring_frame = saved_frame;
    if (s_host_installed && s_host.load) s_host.load(s_host_section->data, s_host_section->length, true);
    for (int i = 0; i < hooks; ++i) {
        const char* id = nes_mod_savestate_hook_id_at(i);
        nes_mod_savestate_load_fn load = nes_mod_savestate_hook_find_set(id);
        if (!id || !load) continue;
        const section* s = idx.find_mod(id);
        const int ok = s ? load(s->data + MOD_ID_SIZE, s->length - uint32_t(MOD_ID_SIZE)) : load(nullptr, 0);
        if (!ok) std::fprintf(stderr, "[cyc state] mod '%s' did not take its state\n", id);
    }
    cyc_ring_push_len(RING_STATE, 1, cyc_ring_frame, uint32_t(size));
    return true;
}

bool cyc_state_save_file(const char* path, char* error, size_t error_size) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!cyc_state_save(&data, &size, error, error_size)) return false;
    char why[1300] = "";
    const bool ok = path && save_atomic(path, data, size, why, sizeof why, FILE_ROLE_STATE);
    std::free(data);
    if (!ok) {
        char text[1400];
        if (run_input_refusal(why))
            std::snprintf(text, sizeof text, "%s", why);  // the sentence names the file itself
        else
            std::snprintf(text, sizeof text, "cannot write the save state file: %s", why[0] ? why : "no path");
        set_error(error, error_size, text);
    }
    return ok;
}

namespace {

bool load_file(const char* path, char* error, size_t error_size) {
    // Only a regular file no larger than any state this machine writes is
    // read: a folder, a pipe or a device is refused with its kind, never
    // waited on or read without end.
    uint8_t* data = nullptr;
    size_t size = 0;
    file_why why;
    if (!file_read_all(path, cyc_state_max_size(), &data, &size, &why, "the save state", FILE_ROLE_STATE)) {
        char text[256];
        if (why.missing)
            std::snprintf(text, sizeof text, "no save state there");
        else if (why.fault == FILE_FAULT_SIZE)
            std::snprintf(text, sizeof text, "save state file is too large");
        else if (why.fault == FILE_FAULT_KIND)
            std::snprintf(text, sizeof text, "the save state file %s", why.text);
        else
            std::snprintf(text, sizeof text, "cannot read the save state file: %s", why.text);
        set_error(error, error_size, text);
        return false;
    }
    if (size == 0) {
        std::free(data);
        set_error(error, error_size, "cannot read the save state file");
        return false;
    }
    const bool ok = cyc_state_load(data, size, error, error_size);
    std::free(data);
    return ok;
}

}  // namespace

bool cyc_state_load_file(const char* path, char* error, size_t error_size) {
    // The file read becomes an input of the run (the state writer's to save
    // again) only when it loaded: any other writer may still replace a file
    // that was no state.
    const size_t mark = run_input_mark();
    if (load_file(path, error, error_size)) return true;
    run_input_forget_since(mark);
    return false;
}
