// The ticks around a PPU register access: the straight-line run-ahead and
// the lazy run that starts again in the cycle after the access must give
// exactly what the general tick-by-tick way gives (hw_shortcuts_off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"
#include "tests/unit/ppu_rig.h"
#include "tests/unit/timings.h"

namespace clock_access_test {

namespace {

struct access_run {
    std::vector<uint64_t> record;  // values read, NMI edges, state hashes
    int lazy_after_access = 0;     // cycles after an access that found the PPU behind
    int lazy_after_write = 0;      // $2005/$2006 writes whose cycle end left a step owed
    int behind_after_copy = 0;     // $2000 writes that found a $2006 copy owed and stayed behind
    int nmi_edges = 0;
};

// CPU bus cycles as the CPU makes them, with nothing catching the PPU up in
// between (unlike ppu_rig's): lazy runs last until something looks.
struct machine_cpu {
    access_run& out;
    bool after_access = false;
    int nmi_edges = 0;

    void cycle_end() {
        if (cpu.nmi_pending) {
            out.record.push_back(0xAA00000000000000ull | hw.cycles);
            cpu.nmi_pending = 0;
            ++nmi_edges;
        }
    }
    void start(uint16_t a, cycle_kind kind) {
        hw_cycle_start(a, kind);
        if (after_access && hw_ppu_lazy) ++out.lazy_after_access;
        after_access = a >= 0x2000 && a < 0x4000;
    }
    uint8_t read(uint16_t a, cycle_kind kind = CYCLE_READ) {
        start(a, kind);
        uint8_t v = hw_read(a);
        hw_cycle_finish(0);
        cycle_end();
        return v;
    }
    void write(uint16_t a, uint8_t v) {
        start(a, CYCLE_WRITE);
        hw_write(a, v);
        hw_cycle_finish(0);
        // The write caught the PPU up; the step of the tick 0 after it (at
        // an even alignment) may already be owed.
        if ((a == 0x2005 || a == 0x2006) && hw_ppu_lazy && hw_ppu_owed) ++out.lazy_after_write;
        cycle_end();
    }
    uint8_t lda(uint16_t a) {
        read(0x8000, CYCLE_FETCH);
        read(0x8001);
        read(0x8002);
        uint8_t v = read(a);
        out.record.push_back(uint64_t(a) << 8 | v);
        return v;
    }
    void sta(uint16_t a, uint8_t v) {
        read(0x8000, CYCLE_FETCH);
        read(0x8001);
        read(0x8002);
        write(a, v);
    }
    // The same with `bus` on the data bus before the write (the operand's
    // high byte read from RAM).
    void sta_bus(uint16_t a, uint8_t v, uint8_t bus) {
        hw.ram[0x11] = bus;
        read(0x8000, CYCLE_FETCH);
        read(0x0010);
        read(0x0011);
        write(a, v);
    }
    // A branch back, taken: opcode, operand, one more cycle.
    void branch() {
        read(0x8003, CYCLE_FETCH);
        read(0x8004);
        read(0x8005);
    }
    void nops(int n) {
        for (int i = 0; i < n; ++i) {
            read(0x8000, CYCLE_FETCH);
            read(0x8001);
        }
    }
    void snapshot() {
        uint64_t h = ppu_rig::full_hash(false);
        out.record.push_back(h ^ hw.cycles ^ uint64_t(hw.irq_line) << 40 ^
                             uint64_t(cpu.nmi_line) << 41);
    }
};

// Tile 1 opaque in both tables, rows 4-11 of the first nametable made of it,
// sprite 0 (tile 1) over them: a sprite-0 hit every frame with rendering on.
void build_scene() {
    std::vector<uint8_t> tile(16, 0);
    for (int i = 0; i < 8; ++i) tile[i] = 0xFF;
    ppu_rig::vram_write(0x0010, tile.data(), 16);
    ppu_rig::vram_write(0x1010, tile.data(), 16);
    ppu_rig::vram_fill(0x2080, 0x01, 8 * 32);
    uint8_t pal[32];
    for (int i = 0; i < 32; ++i) pal[i] = uint8_t(i * 3 + 1);
    ppu_rig::vram_write(0x3F00, pal, 32);
    ppu.oam[0] = 40;
    ppu.oam[1] = 1;
    ppu.oam[2] = 0;
    ppu.oam[3] = 100;
}

// Three frames of $2002 polling (for the vertical blank and for the sprite-0
// hit), NMI enable toggled inside the vertical blank (the flag left up),
// $2007 and $2004 traffic, and stretches of plain cycles between.
access_run scripted_accesses(bool exact, uint8_t align, uint8_t pal) {
    access_run run;
    ppu_rig::power_on(align, pal);
    apu_power_on();  // the rig leaves the APU (and its frame interrupt) as it was
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    hw_shortcuts_off = exact ? 1 : 0;
    machine_cpu m{run};
    for (int frame = 0; frame < 3; ++frame) {
        m.sta(0x2000, 0x80);
        if (frame == 0) {
            // Wait for the vertical blank by polling the flag (which the
            // read that sees it clears).
            for (int i = 0; i < 20000 && !(m.lda(0x2002) & 0x80); ++i) m.branch();
        } else {
            // Wait for the NMI, leaving the flag up.
            const int edges = m.nmi_edges;
            for (int i = 0; i < 20000 && m.nmi_edges == edges; ++i) m.nops(1);
        }
        m.snapshot();
        // NMI enable off and on again while the flag is up: each rise is an
        // edge the CPU must see at its next sample.
        for (int i = 0; i < 6; ++i) {
            m.sta(0x2000, 0x00);
            m.nops(i);
            m.sta(0x2000, 0x80);
            m.nops(3 + frame);
        }
        m.snapshot();
        m.sta(0x2006, 0x20);
        m.sta(0x2006, uint8_t(0x80 + frame));
        m.lda(0x2007);
        m.lda(0x2007);
        m.sta(0x2007, uint8_t(0x40 + frame));
        m.sta(0x2003, 0x00);
        m.lda(0x2004);
        m.sta(0x2005, 0);
        m.sta(0x2005, 0);
        m.sta(0x2006, 0x00);
        m.sta(0x2006, 0x00);
        m.sta(0x2001, uint8_t(frame == 1 ? 0x08 : 0x1E));
        m.snapshot();
        // Wait for the end of the vertical blank, then for the sprite-0 hit,
        // with a few plain cycles in the loop on some frames.
        for (int i = 0; i < 20000 && (m.lda(0x2002) & 0x40); ++i) m.nops(frame);
        for (int i = 0; i < 3000 && !(m.lda(0x2002) & 0x40); ++i) m.branch();
        m.snapshot();
        for (int i = 0; i < 400; ++i) {
            m.lda(0x2002);
            m.nops(i % 5);
            if (i % 40 == 0) m.snapshot();
        }
        m.sta(0x2001, 0x00);
        m.nops(500);
        m.snapshot();
    }
    hw_shortcuts_off = 0;
    run.nmi_edges = m.nmi_edges;
    ppu_rig::release();
    return run;
}

// One case per timing.
class ClockAccess : public testing::TestWithParam<console_timing> {};

void expect_same_records(const access_run& fast, const access_run& exact) {
    ASSERT_EQ(fast.record.size(), exact.record.size());
    for (size_t i = 0; i < fast.record.size(); ++i) ASSERT_EQ(fast.record[i], exact.record[i]) << "record " << i;
}

TEST_P(ClockAccess, RunAheadAndEarlyLazyRunMatchTheTickByTickWay) {
    const console_timing t = GetParam();
    SCOPED_TRACE(testing::Message() << "align " << t.align << " pal " << t.region);
    access_run fast = scripted_accesses(false, uint8_t(t.align), uint8_t(t.region));
    access_run exact = scripted_accesses(true, uint8_t(t.align), uint8_t(t.region));
    ASSERT_GT(exact.record.size(), 2000u);
    ASSERT_GE(exact.nmi_edges, 2 + 2 * 6);
    expect_same_records(fast, exact);
    // The exact way keeps the PPU in step until tick 0 after an access
    // that ran ticks ahead; the other way lets it fall behind at once
    // (NTSC and PAL), and after a write that ran no ticks ahead from that
    // tick 0 on.
    EXPECT_EQ(exact.lazy_after_write, 0);
    EXPECT_EQ(exact.lazy_after_access, 0);
    EXPECT_GT(fast.lazy_after_access, exact.lazy_after_access + 1000);
    // (On PAL tick 0 makes a step at two of the five dot phases.)
    if (t.region) {
        EXPECT_GE(fast.lazy_after_write, 4);
    } else if (t.align % 2 == 0) {
        EXPECT_GE(fast.lazy_after_write, 6);
    }
}

// OAM DMA from a page of mixed bytes (zeros among them) at many points of the
// vertical blank, up to across its end, and once on rendered lines, with the
// I/O latch's bits due to decay at spread dots around the transfer (and once
// with the latch clear): the state after each transfer, what $2004 and the
// latch read back, and where the next vertical blank starts must match the
// tick-by-tick way.
access_run oam_dma_transfers(bool exact, uint8_t align, uint8_t pal, uint64_t* writes_behind) {
    access_run run;
    ppu_rig::power_on(align, pal);
    apu_power_on();
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    for (int i = 0; i < 256; ++i) hw.ram[0x200 + i] = uint8_t(i % 5 == 0 ? 0 : i * 7 + 1);
    hw_shortcuts_off = exact ? 1 : 0;
    const uint64_t behind_before = ppu_oam_writes_behind;
    machine_cpu m{run};
    m.sta(0x2001, 0x1E);
    for (int round = 0; round < 14; ++round) {
        for (int i = 0; i < 20000 && !(m.lda(0x2002) & 0x80); ++i) m.branch();
        // Round 13 transfers on the rendered lines (the vertical blank over).
        m.nops(round == 13 ? 2400 : round * 85);
        // The latch's bits due at dots spread over the transfer's span (all
        // clear in round 5); the same in both ways, the PPU in step here.
        hw_ppu_sync();
        const uint64_t clock = ppu.io_decay_clock;
        ppu.io_bus = round == 5 ? 0 : uint8_t(0xFF ^ round);
        ppu.io_decay_next = ~0ull;
        for (int b = 0; b < 8; ++b) {
            ppu.io_decay_deadline[b] = clock + 1 + uint64_t((b * 211 + round * 37) % 1700);
            ppu.io_decay_next = std::min(ppu.io_decay_next, ppu.io_decay_deadline[b]);
        }
        m.sta(0x2003, uint8_t(round * 3));
        m.sta(0x4014, 0x02);
        m.nops(2);
        m.snapshot();
        m.lda(0x2000);
        m.lda(0x2004);
        m.snapshot();
    }
    hw_shortcuts_off = 0;
    *writes_behind = ppu_oam_writes_behind - behind_before;
    ppu_rig::release();
    return run;
}

TEST_P(ClockAccess, OamDmaWithThePpuBehindMatchesTheTickByTickWay) {
    const console_timing t = GetParam();
    SCOPED_TRACE(testing::Message() << "align " << t.align << " pal " << t.region);
    uint64_t fast_behind = 0, exact_behind = 0;
    access_run fast = oam_dma_transfers(false, uint8_t(t.align), uint8_t(t.region), &fast_behind);
    access_run exact = oam_dma_transfers(true, uint8_t(t.align), uint8_t(t.region), &exact_behind);
    expect_same_records(fast, exact);
    EXPECT_EQ(exact_behind, 0u);
    // Most of the transfers' writes find the PPU behind.
    EXPECT_GT(fast_behind, 256u * 6);
}

// Scroll splits written at every point of the line: a first $2006 write, two
// $2005 writes and $2000, each changing t's bits read by the copies into v or
// not, $2005 changing fine X or not (through the early bus byte too), $2000
// changing another bit now and then, most sequences closed by the second
// $2006 write, some left open so the next horizontal or vertical copy takes
// what they left in t. Writes land on drawn dots, around dot 257, in the
// sprite fetches, on the pre-render line's vertical copies and in the
// vertical blank. The state and the I/O latch after each sequence and the
// pictures must match the tick-by-tick way.
access_run scroll_split_writes(bool exact, uint8_t align, uint8_t pal, uint64_t* writes_behind) {
    access_run run;
    ppu_rig::power_on(align, pal);
    apu_power_on();
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    for (int i = 0; i < 64; ++i) ppu.oam[4 + i] = uint8_t(i * 37 + 11);
    hw_shortcuts_off = exact ? 1 : 0;
    const uint64_t behind_before = ppu_scroll_writes_behind;
    machine_cpu m{run};
    m.sta(0x2001, 0x1E);
    m.sta(0x2000, 0x80);
    unsigned seed = 1;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int frame = 0; frame < 4; ++frame) {
        for (int k = 0; k < 330; ++k) {
            // About a line and a half between sequences, varied so that
            // writes drift over every dot of the lines and the frame.
            m.nops(int(next(70)));
            const uint8_t ctrl = uint8_t(0x80 | (next(4) == 0 ? 0x10 : 0) | (next(3) == 0 ? 0x04 : 0) |
                                         (next(2) ? next(4) : 0));
            m.sta_bus(0x2006, uint8_t(next(3) == 0 ? next(256) : 0x20 | (next(2) << 2)), uint8_t(next(256)));
            m.nops(int(next(3)));
            m.sta_bus(0x2005, uint8_t(next(256)), uint8_t(next(256)));
            const uint8_t x = uint8_t(next(2) ? next(32) << 3 : next(256));
            m.sta_bus(0x2005, x, uint8_t(next(2) ? (x & 7) | 0x20 : next(256)));
            if (next(3) != 0) m.sta(0x2006, uint8_t(next(256)));
            m.nops(int(next(4)));
            m.sta_bus(0x2000, ctrl, uint8_t(next(256)));
            if (k % 9 == 0) m.lda(0x2000);
            if (k % 23 == 0) m.lda(0x2002);
            // (Not on the cycle after the $2000 write: the tick-by-tick way
            // has run ticks of the next cycle ahead there.)
            m.nops(1);
            m.snapshot();
        }
        hw_ppu_sync();
        run.record.push_back(ppu_rig::full_hash(true));
    }
    // Writes left open around the pre-render line's vertical copies, a dot
    // or so later each frame.
    for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < 20000 && !(m.lda(0x2002) & 0x80); ++i) m.branch();
        m.nops(1175 + frame / 3);
        for (int i = 0; i < 8; ++i) {
            if (i % 4 == 3) m.sta_bus(0x2000, uint8_t(0x80 | (i & 3)), uint8_t(i));
            else m.sta_bus(uint16_t(i % 2 ? 0x2005 : 0x2006), uint8_t(0x5A ^ (frame * 16 + i)), uint8_t(i * 9));
        }
        m.nops(1);
        m.snapshot();
    }
    // A split closed by the second $2006 write on the last visible lines,
    // then a $2000 write a few cycles later: the PPU fell behind after the
    // $2006 write with its copy still owed, and the $2000 write runs the owed
    // dots through the copy before it lands behind. The run then goes on to
    // its limit before the vertical blank, where the NMI must come on its
    // cycle.
    // From the vertical blank's start to line 238, then a dot or so later
    // each frame (two cycles a NOP, three dots a cycle, 3.2 on PAL).
    const int dots = ((pal ? 312 : 262) - 241 + 238) * 341;
    const int cycles = pal ? dots * 5 / 16 : dots / 3;
    for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < 20000 && !(m.lda(0x2002) & 0x80); ++i) m.branch();
        m.nops(cycles / 2 + frame * 4);
        m.sta_bus(0x2006, uint8_t(0x20 | (frame & 4)), uint8_t(frame * 5));
        m.sta_bus(0x2006, uint8_t(frame * 8 + 3), uint8_t(frame * 3));
        m.nops(frame % 3);
        const uint64_t behind = ppu_scroll_writes_behind;
        m.sta_bus(0x2000, uint8_t(0x80 | (frame & 1)), uint8_t(frame));
        if (ppu_scroll_writes_behind != behind) ++run.behind_after_copy;
        const int edges = m.nmi_edges;
        for (int i = 0; i < 2000 && m.nmi_edges == edges; ++i) m.nops(1);
        m.snapshot();
    }
    hw_shortcuts_off = 0;
    *writes_behind = ppu_scroll_writes_behind - behind_before;
    ppu_rig::release();
    return run;
}

TEST_P(ClockAccess, ScrollWritesWithThePpuBehindMatchTheTickByTickWay) {
    const console_timing t = GetParam();
    SCOPED_TRACE(testing::Message() << "align " << t.align << " pal " << t.region);
    uint64_t fast_behind = 0, exact_behind = 0;
    access_run fast = scroll_split_writes(false, uint8_t(t.align), uint8_t(t.region), &fast_behind);
    access_run exact = scroll_split_writes(true, uint8_t(t.align), uint8_t(t.region), &exact_behind);
    expect_same_records(fast, exact);
    EXPECT_EQ(exact_behind, 0u);
    EXPECT_GT(fast_behind, 4u * 330);
    EXPECT_EQ(exact.behind_after_copy, 0);
    EXPECT_GT(fast.behind_after_copy, 20);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, ClockAccess, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace clock_access_test
