// The disk RAM adapter: the $4020-$4033 registers, the 32 KB RAM window, the
// timer and disk IRQs, and the drive that moves the head over the side stream
// one byte every 150 CPU cycles.
#include "cart/fds_adapter.h"

#include <cstring>

#include "cart/cart.h"
#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "machine/bus.h"
#include "machine/ring.h"

namespace {

// The delay counts 149 calls down to zero and the next call handles the byte, which makes the 150
// cycles per byte.
constexpr uint32_t BYTE_DELAY = 149;
constexpr uint32_t REWIND_DELAY = 50000;

// Behaviour profiles: byte delay, rewind delay, the $4030 open-bus mask and
// flag bytes (CRC form, mirroring in $4030, end-of-side IRQ, always report).
struct profile_row {
    uint32_t byte_delay, rewind_delay;
    uint8_t open_bus_mask, direct_crc, shows_mirroring, end_irq, always_report, pad[3];
};
static_assert(sizeof(profile_row) == 16);
// Indexed by profile(). The mask keeps open-bus bits of a $4030 read: row 0 lets bit 3 through,
// while rows 1 and 2 clear it because the read puts the mirroring state there.
constexpr profile_row PROFILES[3] = {
    {BYTE_DELAY, REWIND_DELAY, 0x2C, 0, 0, 0, 0, {}},
    {BYTE_DELAY, REWIND_DELAY, 0x24, 1, 1, 1, 0, {}},
    {BYTE_DELAY, REWIND_DELAY, 0x24, 1, 1, 1, 1, {}},
};

// Folds an out-of-range option to 0, so the result can index PROFILES without a check.
int profile() {
    const int p = cyc_fds_media_options()->profile;
    return p == 1 || p == 2 ? p : 0;
}

fds_adapter& A() { return hw_cart.fds; }

// The flag is a level that stays up until ack() clears it. The ring gets an event only on the
// change from 0 to 1, so repeated raises log once.
void raise_timer() {
    if (!A().timer_irq) cyc_ring_push(RING_FDS_IRQ, 0, 1);
    A().timer_irq = 1;
}
void raise_disk() {
    if (!A().disk_irq) cyc_ring_push(RING_FDS_IRQ, 0, 2);
    A().disk_irq = 1;
}

// Clears the selected IRQ flags (bit 0 timer, bit 1 disk) and reports the
// ones that were set.
void ack(uint16_t address, unsigned mask) {
    unsigned was = 0;
    if ((mask & 1) && A().timer_irq) was |= 1;
    if ((mask & 2) && A().disk_irq) was |= 2;
    if (mask & 1) A().timer_irq = 0;
    if (mask & 2) A().disk_irq = 0;
    if (was) cyc_ring_push(RING_FDS_ACK, address, was);
}

// Both forms use the reflected polynomial 0x8408. Profile 0 shifts message bits in at the top, so
// its register lags by 16 bits and must be flushed before it is written out. The other form folds
// the whole byte first and needs no flush. From zero, byte 0x01 gives 0x0100 in profile 0 and
// 0x1189 in the direct form; 16 further shifts turn 0x0100 into 0x1189 as well.
void crc_update(uint8_t byte) {
    uint16_t r = A().crc;
    if (profile() == 0) {
        for (int i = 0; i < 8; ++i) {
            r = uint16_t((r >> 1) ^ ((r & 1) ? 0x8408 : 0));
            if ((byte >> i) & 1) r ^= 0x8000;
        }
    } else {
        r ^= byte;
        for (int i = 0; i < 8; ++i) r = uint16_t((r >> 1) ^ ((r & 1) ? 0x8408 : 0));
    }
    A().crc = r;
}

// Stores one byte under the head and sets bit 32 in the event code if it landed. With write
// protection on, no disk in the drive or a position past the side, nothing is stored and the code
// stays as it was.
void disk_write(uint32_t position, uint8_t byte, unsigned* code) {
    fds_media& m = fds_media_live();
    if (m.options.write_protect || m.drive_side < 0) return;
    const uint32_t side = uint32_t(m.drive_side);
    fds_side& s = m.sides[side];
    if (position >= s.size) return;
    const bool differs = s.stream[position] != byte;
    if (differs) {
        s.stream[position] = byte;
        fds_media_byte_changed(side, position, byte);
    }
    *code |= 32;
    // A run spans consecutive writes and stays open until drive_step() closes it on a read, a
    // rewind, a stop or the end of the side. It counts the bytes written and, separately, those
    // that differed.
    fds_write_run& r = m.run;
    if (!r.active) {
        r = fds_write_run{};
        r.active = 1;
        r.side = side;
        r.start = position;
        r.written = 1;
    } else {
        r.written++;
    }
    if (differs) r.changed++;
    // With start low the head is writing gap, so a half-tracked block is dropped.
    if (!A().start) {
        r.block_state = 0;
        return;
    }
    // Follows the block being written: state 0 waits for the nonzero mark, state 1 takes the next
    // byte as the block code, and state 2 waits for two CRC bytes. A mark at 100, code at 101,
    // data at 102 and CRC at 103 and 104 report start 100 and length 104 - 100 + 1 = 5.
    switch (r.block_state) {
    case 0:
        if (byte != 0 && !A().crc_control) {
            r.block_state = 1;
            r.block_start = position;
            r.block_count = 0;
        }
        break;
    case 1:
        r.block_state = 2;
        r.block_code = byte;
        break;
    default:
        if (A().crc_control) {
            if (++r.block_count == 2) {
                cyc_ring_push_len(RING_FDS_WBLOCK, uint16_t(r.block_code | side << 8), r.block_start,
                                  position - r.block_start + 1);
                r.block_state = 0;
            }
        }
        break;
    }
}

// Runs once per CPU cycle and returns at the first stage that applies: stopped, held in reset,
// rewinding, waiting out the delay, or handling one byte. The order matters, since the rewind sets
// the delay that the later stage counts down.
void drive_step() {
    fds_adapter& a = A();
    fds_media& m = fds_media_live();
    // Stopping marks the head as at its end, so the next start always goes through the rewind and
    // begins at position 0.
    if (m.drive_side < 0 || !a.motor) {
        fds_media_close_run();
        a.end_of_head = 1;
        a.scanning = 0;
        return;
    }
    // Transfer reset holds the head only before scanning has begun; once bytes are passing,
    // setting it does not stop them.
    if (!a.scanning && a.transfer_reset) return;
    if (a.end_of_head) {
        fds_media_close_run();
        a.delay = REWIND_DELAY;
        a.position = 0;
        a.end_of_head = a.gap_ended = a.at_end = 0;
        cyc_ring_push(RING_FDS_REWIND, 0, REWIND_DELAY);
        fds_hle_rewind();
        return;
    }
    if (a.delay) {
        a.delay--;
        return;
    }
    if (!a.scanning) {
        cyc_ring_push(RING_FDS_READY, 0, a.position);
        fds_hle_ready();
        a.scanning = 1;
    }
    if (!a.transfer_reset) fds_hle_transfer();
    const int p = profile();
    const fds_side& side = m.sides[m.drive_side];
    // Event code bits: 1 write mode, 2 gap-end mark, 4 transfer, 8 disk IRQ, 16 CRC control, 32
    // byte stored. A written byte with its IRQ is 1 + 4 + 8 = 13.
    unsigned code = 0;
    uint8_t byte;
    if (a.read_mode) {
        fds_media_close_run();
        byte = a.position < side.size ? side.stream[a.position] : 0;
        // Tests the previous byte's control bit, so the byte on which CRC control first appears is
        // still folded in before the check below.
        if (!a.prev_crc_control) crc_update(byte);
        // With start low the CRC is held at zero. Zero gap bytes read after start rises keep it
        // there, so the sum effectively begins with the gap-end mark.
        if (!a.start) {
            a.gap_ended = 0;
            a.crc = 0;
            if (p != 0) a.bad_crc = 0;
        } else if (!a.gap_ended) {
            if (byte != 0) {
                // The gap-end mark: presented as a transfer, but no IRQ.
                a.gap_ended = 1;
                a.transfer = 1;
                a.read_data = byte;
                code = 6;
            }
        } else {
            a.transfer = 1;
            a.read_data = byte;
            code = 4;
            if (a.byte_irq) {
                raise_disk();
                code = 12;
            }
        }
        // Judged once, on the first byte with CRC control set. A block whose CRC bytes match
        // leaves the register at zero.
        if (a.crc_control && !a.prev_crc_control) {
            a.bad_crc = a.crc != 0;
            cyc_ring_push(RING_FDS_CRC, a.bad_crc, a.crc);
        }
    } else {
        code = 1;
        byte = 0;
        if (!a.crc_control) {
            a.transfer = 1;
            byte = a.write_data;
            code = 5;
            if (a.byte_irq) {
                raise_disk();
                code = 13;
            }
        }
        // With start low the head writes zeros whatever $4024 holds, which is how a gap is made.
        if (!a.start) {
            byte = 0;
            if (p != 0) a.crc = 0;
        }
        // The CRC goes out low byte first. On the first of its bytes profile 0 flushes its
        // register with 16 zero bits. A value of 0x1189 writes 0x89, leaves 0x11 for the next
        // byte, and gives zeros after that.
        if (a.crc_control) {
            uint16_t v = a.crc;
            if (p == 0 && !a.prev_crc_control)
                for (int i = 0; i < 16; ++i) v = uint16_t((v >> 1) ^ ((v & 1) ? 0x8408 : 0));
            byte = uint8_t(v);
            a.crc = uint16_t(v >> 8);
        } else {
            crc_update(byte);
        }
        // In this mode the byte lands two positions behind the head, so the bytes written at
        // positions 0 and 1 are dropped; the check also keeps the subtraction from wrapping.
        if (m.options.write_at == 1) {
            if (a.position >= 2) disk_write(a.position - 2, byte, &code);
        } else {
            disk_write(a.position, byte, &code);
        }
        // A later switch to reading must find a nonzero mark again before it delivers data.
        a.gap_ended = 0;
        if (p != 0) a.bad_crc = 0;
    }
    cyc_ring_push(RING_FDS_BYTE, uint16_t(code + (a.crc_control ? 16 : 0)),
                  uint32_t(byte) << 24 | (a.position & 0xFFFFFF));
    // Updated once per byte rather than per cycle, so the edge tests above compare neighbouring
    // bytes.
    a.prev_crc_control = a.crc_control;
    a.position++;
    if (a.position < side.size) {
        a.delay = BYTE_DELAY;
        return;
    }
    // The end of the side stops the motor itself. The next cycle then takes the stopped path, and
    // a $4025 write with the motor bit set counts as a change and starts a rewind.
    fds_media_close_run();
    a.motor = 0;
    a.at_end = 1;
    cyc_ring_push(RING_FDS_END, 0, side.size);
    cyc_ring_push(RING_FDS_MOTOR, 1, 0);
    if (p != 0 && a.byte_irq) raise_disk();
}

bool crc_reported() {
    const fds_media& m = fds_media_live();
    const int p = profile();
    return p == 2 || m.options.crc_check || (p == 1 && m.has_crc);
}

}  // namespace

// The clear also wipes the audio block inside the adapter, so it must come before
// fds_audio_power_on(), which sets a nonzero field there.
void fds_power_on() {
    std::memset(&hw_cart.fds, 0, sizeof hw_cart.fds);
    fds_media_live().run = fds_write_run{};
    A().disk_regs = 1;
    A().sound_regs = 1;
    fds_audio_set_profile(cyc_fds_media_options()->profile);
    fds_audio_power_on();
    hw_cart.mirroring = 1;
    const int side = cyc_fds_side();
    cyc_ring_push(RING_FDS_SIDE, 1, side < 0 ? 255u : uint32_t(side));
    fds_hle_power_on();
}

void fds_cpu_write(uint16_t address, uint8_t value) {
    fds_adapter& a = A();
    if (address >= 0x6000) {
        if (address >= 0xE000) return;
        const uint16_t offset = uint16_t((address - 0x6000) & 0x7FFF);
        // The watch table starts at $5800, so $6000 is entry 0x800. The hook runs before the
        // store, and only when the byte really changes.
        const size_t watch = size_t(address) - 0x5800;
        if (watch < HW_CODE_WATCH_SIZE && hw_code_watch[watch] && hw_cart.wram[offset] != value)
            hw_code_write(uint16_t(watch), value);
        hw_cart.wram[offset] = value;
        return;
    }
    if (address > 0x4092) return;
    cyc_ring_push(RING_FDS_WRITE, address, value);
    switch (address) {
    // The reload halves do not touch a running counter; it takes them at the next $4022 enable or
    // when it expires.
    case 0x4020: a.irq_reload = uint16_t((a.irq_reload & 0xFF00) | value); return;
    case 0x4021: a.irq_reload = uint16_t((a.irq_reload & 0x00FF) | value << 8); return;
    case 0x4022:
        a.irq_repeat = value & 1;
        // The timer cannot be enabled while the disk registers are off. Enabling restarts the
        // count from the reload value; disabling also drops a pending timer IRQ.
        a.irq_enabled = (value >> 1) & 1 & a.disk_regs;
        if (a.irq_enabled)
            a.irq_counter = a.irq_reload;
        else
            ack(address, 1);
        return;
    case 0x4023:
        a.disk_regs = value & 1;
        a.sound_regs = (value >> 1) & 1;
        // Switching the disk registers off stops the timer and drops both IRQs, since $4030 and
        // $4031 can no longer be read to acknowledge them.
        if (!(value & 1)) {
            a.irq_enabled = 0;
            ack(address, 3);
        }
        return;
    default: break;
    }
    if (address >= 0x4024 && address <= 0x4026) {
        if (!a.disk_regs) return;
        if (address == 0x4024) {
            fds_hle_data();
            a.write_data = value;
            a.transfer = 0;
            ack(address, 2);
        } else if (address == 0x4025) {
            // Compared before a.motor is overwritten, so the ring logs real motor changes only.
            // Every write here also acknowledges the disk IRQ, even one that changes nothing.
            const uint8_t motor = value & 1;
            const bool changed = motor != a.motor;
            a.ctrl = value;
            a.motor = motor;
            a.transfer_reset = (value >> 1) & 1;
            a.read_mode = (value >> 2) & 1;
            a.crc_control = (value >> 4) & 1;
            a.start = (value >> 6) & 1;
            a.byte_irq = (value >> 7) & 1;
            hw_cart.mirroring = (value & 8) ? 0 : 1;
            ack(address, 2);
            if (changed) cyc_ring_push(RING_FDS_MOTOR, 0, motor);
        } else {
            a.ext_out = value;
        }
        return;
    }
    if (address >= 0x4040 && a.sound_regs) fds_audio_write(address, value);
}

// On entry *value holds the open-bus byte, and registers with unused bits keep some of it. False
// means the address is not served here and *value is left alone.
bool fds_cpu_read(uint16_t address, uint8_t* value) {
    fds_adapter& a = A();
    if (address >= 0x6000) {
        if (address >= 0x8000) return false;  // the page map serves $8000 up
        *value = hw_cart.wram[address - 0x6000];
        return true;
    }
    uint8_t v = *value;
    if (address >= 0x4030 && address <= 0x4033) {
        if (!a.disk_regs) return false;
        const int p = profile();
        const fds_media& m = fds_media_live();
        switch (address) {
        case 0x4030: {
            v = uint8_t(v & PROFILES[p].open_bus_mask);
            v |= a.timer_irq ? 1 : 0;
            v |= a.transfer ? 2 : 0;
            if (p != 0 && hw_cart.mirroring == 0) v |= 8;
            if (crc_reported() && a.bad_crc) v |= 0x10;
            if (p == 2 && a.at_end) v |= 0x40;
            // Cleared only after v was built, so the program sees the flags once. This read
            // acknowledges both IRQs, while $4031 acknowledges only the disk one.
            a.transfer = 0;
            ack(address, 3);
            break;
        }
        case 0x4031:
            fds_hle_data();
            v = a.read_data;
            a.transfer = 0;
            ack(address, 2);
            break;
        case 0x4032: {
            fds_hle_status_read();
            // The low three bits are negative: no disk, not ready, not writable. An empty drive
            // sets them all, giving 7.
            const bool empty = m.drive_side < 0;
            v = uint8_t(v & 0xF8);
            if (empty) v |= 1;
            if (empty || !a.scanning) v |= 2;
            if (empty || m.options.write_protect) v |= 4;
            break;
        }
        default:
            v = a.ext_out;
            if (p == 2) v = uint8_t((v & 0x7F) | (a.transfer_reset ? 0 : 0x80));
            break;
        }
    } else if (address >= 0x4040 && address <= 0x4092) {
        if (!a.sound_regs || !fds_audio_read(address, &v)) return false;
    } else {
        return false;
    }
    *value = v;
    cyc_ring_push(RING_FDS_READ, address, v);
    return true;
}

// One CPU cycle. The timer fires on the call that finds the counter at zero, so the period is the
// reload value plus one: a reload of 2 fires on every third call. A one-shot timer disables
// itself, but its IRQ stays up until acknowledged.
void fds_cpu_clock() {
    fds_adapter& a = A();
    if (a.irq_enabled) {
        if (a.irq_counter) {
            a.irq_counter--;
        } else {
            raise_timer();
            a.irq_counter = a.irq_reload;
            if (!a.irq_repeat) a.irq_enabled = 0;
        }
    }
    fds_audio_clock();
    drive_step();
}

bool fds_irq() { return A().timer_irq || A().disk_irq; }

// Two runs give the same hash only if they folded the same fields in the same order. The third
// fold covers the whole byte range from irq_enabled up to crc, so moving or adding fields in the
// struct changes the result.
uint64_t fds_state_hash(uint64_t h) {
    const fds_adapter& a = A();
    auto fold = [&h](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = h * 131 + b[i];
    };
    // Field order, audio included; the padding bytes are left out.
    fold(&a.irq_reload, 2);
    fold(&a.irq_counter, 2);
    fold(&a.irq_enabled, offsetof(fds_adapter, crc) - offsetof(fds_adapter, irq_enabled) - 1);
    fold(&a.crc, 2);
    fold(&a.delay, 4);
    fold(&a.position, 4);
    fold(&a.audio, sizeof a.audio);
    const fds_media& m = fds_media_live();
    h = h * 131 + uint64_t(int64_t(m.drive_side));
    h = h * 131 + uint64_t(int64_t(m.options.profile));
    h = h * 131 + uint64_t(int64_t(m.options.write_at));
    return fds_hle_state_hash(h + 17161);
}

void fds_state_dump(FILE* out) {
    const fds_adapter& a = A();
    std::fprintf(out,
                 "fds.side %d\nfds.profile %d\nfds.irq_reload %04X\nfds.irq_counter %04X\nfds.irq_enabled %u\n"
                 "fds.irq_repeat %u\nfds.disk_regs %u\nfds.sound_regs %u\nfds.write_data %02X\nfds.ctrl %02X\n"
                 "fds.ext_out %02X\nfds.timer_irq %u\nfds.disk_irq %u\nfds.transfer %u\nfds.read_data %02X\n"
                 "fds.bad_crc %u\nfds.end_of_head %u\nfds.gap_ended %u\nfds.scanning %u\n"
                 "fds.prev_crc_control %u\nfds.at_end %u\nfds.crc %04X\nfds.delay %u\nfds.position %u\n"
                 "fds.disk_writes %u\n",
                 cyc_fds_side(), cyc_fds_media_options()->profile, a.irq_reload, a.irq_counter, a.irq_enabled,
                 a.irq_repeat, a.disk_regs, a.sound_regs, a.write_data, a.ctrl, a.ext_out, a.timer_irq,
                 a.disk_irq, a.transfer, a.read_data, a.bad_crc, a.end_of_head, a.gap_ended, a.scanning,
                 a.prev_crc_control, a.at_end, a.crc, a.delay, a.position, cyc_fds_disk_writes());
}
