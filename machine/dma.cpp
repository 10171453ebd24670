// The 2A03's two DMA engines share the bus on the CPU's read cycles. Each
// stolen cycle is a get or a put cycle of the APU: reads (OAM source bytes, DMC
// sample bytes, dummy reads) want get cycles, the OAM writes to $2004 put
// cycles. A halted CPU keeps its address on the bus, so dummy reads repeat the
// read it was about to make, side effects included.
#include "machine/apu_internal.h"
#include "machine/bus.h"
#include "machine/dma.h"
#include "machine/trace.h"

namespace {

enum class dma_op { dummy, oam_read, oam_write, dmc_fetch };

inline void mark(bool halt) {
    if (cyc_trace_enabled == 1) cyc_trace_dma(halt ? 1 : 0);
}

void dummy_read(bool get) {
    mark(true);
    hw_bus_read(hw.cpu_addr);
    if (get) apu.oam_dma_halt = apu.dmc_dma_halt = 0;
}

void oam_read() {
    mark(false);
    apu.oam_dma_aligned = 1;
    apu.oam_dma_value = hw_bus_read(uint16_t(apu.oam_dma_page << 8 | apu.oam_dma_index));
    apu.oam_dma_halt = apu.dmc_dma_halt = 0;
}

void oam_write() {
    mark(false);
    hw_bus_write(0x2004, apu.oam_dma_value);
    if (++apu.oam_dma_index == 0) apu.oam_dma = apu.oam_dma_aligned = 0;
}

void dmc_fetch() {
    mark(false);
    apu.dmc_buffer = hw_bus_read(apu.dmc_addr);
    apu.dmc_have_buffer = 1;
    apu.dmc_addr = apu.dmc_addr == 0xFFFF ? 0x8000 : uint16_t(apu.dmc_addr + 1);
    if (apu.dmc_bytes) apu.dmc_bytes--;
    if (apu.dmc_bytes == 0) {
        if (apu.dmc_loop) {
            apu.dmc_addr = apu.dmc_sample_addr;
            apu.dmc_bytes = apu.dmc_sample_len;
        } else {
            apu.dmc_playing = 0;
            if (apu.dmc_irq_enable) apu.dmc_irq = 1;
        }
    }
    apu.dmc_dma = 0;
    // An interrupted OAM DMA reads its current byte again.
    apu.oam_dma_aligned = 0;
    apu.dmc_dma_cooldown = 2;
    apu.quiet_steps = 0;
    apu.oam_dma_halt = apu.dmc_dma_halt = 0;
}

dma_op choose(bool get) {
    const bool oam = apu.oam_dma, dmc = apu.dmc_dma;
    if (get) {
        if (oam && dmc) {
            if (apu.oam_dma_halt && apu.dmc_dma_halt) return dma_op::dummy;
            if (apu.dmc_dma_halt) return dma_op::oam_read;
            return dma_op::dmc_fetch;
        }
        if (dmc) return apu.dmc_dma_halt ? dma_op::dummy : dma_op::dmc_fetch;
        return apu.oam_dma_halt ? dma_op::dummy : dma_op::oam_read;
    }
    if (dmc && !oam) return dma_op::dummy;
    if (oam && dmc && apu.oam_dma_halt) return dma_op::dummy;
    return apu.oam_dma_aligned ? dma_op::oam_write : dma_op::dummy;
}

}  // namespace

bool dma_wants_cycle() {
    if (!hw.cpu_reading) return false;
    return apu.oam_dma || (apu.dmc_dma && (apu.dmc_playing || apu.implicit_abort));
}

void dma_cycle() {
    // The APU's owed quiet steps change neither engine's flags nor the DMC's
    // sample state; they only alternate the get/put phase, which is taken from
    // their count. So they stay owed (and are made in one batch later), but
    // for a sample byte's fetch, which changes the DMC's record.
    // While an extra scanline repeats, the APU is not stepped and its phase
    // stands still: the cycle count's parity decides instead.
    bool get = hw_extra_timing.active ? (hw.cycles & 1) == 0 : apu_put_after_owed() == 0;
    if (apu.oam_dma && apu.oam_dma_first) {
        apu.oam_dma_first = 0;
        if (get) apu.oam_dma_halt = 1;
    }
    switch (choose(get)) {
        case dma_op::dummy: dummy_read(get); break;
        case dma_op::oam_read: oam_read(); break;
        case dma_op::oam_write: oam_write(); break;
        case dma_op::dmc_fetch:
            apu_sync();
            dmc_fetch();
            break;
    }
}

void dma_end_of_cycle() {
    if (apu.dmc_dma && apu.implicit_abort) apu.implicit_abort = 0;
}

bool hw_oam_dma_active() { return apu.oam_dma != 0; }
