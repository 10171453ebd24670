#include "tests/seam/cpu/fakes.h"

#include <cstring>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/trace.h"

namespace cpufake {
uint8_t mem[0x10000];
std::vector<cycle> cycles;
int irq_from, irq_until, nmi_from, stall_at;
bool probe;
std::vector<trace_call> traces;
int cycle_number;
int violations;

namespace {
bool open;  // a cycle was started and not finished
bool traced;
bool moved;  // the open cycle made its data transfer
struct saved_irq {
    uint8_t nmi_pending, nmi_latched, irq_pending, irq_line;
} saved;

// Probe restore at the data transfer: read off what the poll did, put the
// CPU's own interrupt bytes back.
char probe_result() {
    if (!probe) return 0;
    char r = 0;
    if (cpu.nmi_latched) r = cpu.irq_pending ? 'k' : 'p';
    cpu.nmi_pending = saved.nmi_pending;
    cpu.nmi_latched = saved.nmi_latched;
    cpu.irq_pending = saved.irq_pending;
    hw.irq_line = saved.irq_line;
    return r;
}
}  // namespace

void reset() {
    std::memset(mem, 0, sizeof mem);
    cycles.clear();
    traces.clear();
    irq_from = irq_until = nmi_from = stall_at = 0;
    probe = false;
    cycle_number = 0;
    open = false;
    hw = hw_state{};
    hw_dma_stalls = 0;
    cyc_trace_enabled = 0;
}

std::string render() {
    std::string out;
    char buf[32];
    for (const cycle& c : cycles) {
        if (!out.empty()) out += ' ';
        if (c.kind == 'W')
            std::snprintf(buf, sizeof buf, "W%04X=%02X", c.addr, c.value);
        else
            std::snprintf(buf, sizeof buf, "%c%04X", c.kind, c.addr);
        out += buf;
        if (c.poll) out += c.poll;
        if (c.last) out += '!';
    }
    return out;
}
}  // namespace cpufake

using namespace cpufake;

hw_state hw;
uint32_t hw_dma_stalls;
uint8_t cyc_trace_enabled;

void hw_cycle_start(uint16_t address, cycle_kind kind) {
    if (open) ++violations;  // a cycle started inside another
    open = true;
    traced = false;
    moved = false;
    static const char kinds[4] = {'I', 'R', 'W', 'F'};
    cycles.push_back(cycle{kinds[kind], address, 0, 0, false, false});
    int n = ++cycle_number;
    hw.cpu_addr = address;
    hw.cpu_reading = kind == CYCLE_READ || kind == CYCLE_FETCH;
    hw_dma_stalls = (stall_at == n) ? 1 : 0;
    // The clock samples both interrupt inputs inside the cycle's ticks, before
    // the CPU's poll of the same cycle.
    cpu_nmi_input(nmi_from && n >= nmi_from ? 1 : 0);
    hw.irq_line = irq_from && n >= irq_from && !(irq_until && n >= irq_until);
    if (probe) {
        saved = {cpu.nmi_pending, cpu.nmi_latched, cpu.irq_pending, hw.irq_line};
        cpu.nmi_pending = 1;
        cpu.nmi_latched = 0;
        cpu.irq_pending = 1;
        hw.irq_line = 0;
    }
}


uint8_t hw_read_rom(uint16_t address, uint8_t value) {
    (void)address;
    hw.data_bus = hw.internal_bus = value;
    return value;
}

void hw_bus_write(uint16_t address, uint8_t value) {
    mem[address] = value;
    hw.data_bus = hw.internal_bus = value;
}

// The CPU's data transfers: recorded against the open cycle.
static void transfer(uint16_t address, uint8_t value) {
    cycle& c = cycles.back();
    if (!open || moved || c.addr != address || c.kind == 'I') ++violations;
    moved = true;
    c.value = value;
    c.poll = probe_result();
    c.traced = traced;
}

// hw_read is hw_bus_read (machine/bus.h); the CPU makes no other reads here.
uint8_t hw_bus_read(uint16_t address) {
    transfer(address, mem[address]);
    hw.data_bus = hw.internal_bus = mem[address];
    return hw.data_bus;
}

void hw_write(uint16_t address, uint8_t value) {
    transfer(address, value);
    hw_bus_write(address, value);
}

void hw_cycle_finish(uint8_t last) {
    if (!open) ++violations;
    cycle& c = cycles.back();
    if (c.kind == 'I') c.poll = probe_result();
    c.last = last != 0;
    open = false;
    hw.cycles++;
}

void hw_clock_run_ticks(int) {}

void cyc_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p) {
    traced = true;
    traces.push_back({pc, a, x, y, s, p});
}
void cyc_trace_access(uint16_t, uint8_t, uint8_t) {}
void cyc_trace_cycle_end(uint8_t, uint8_t) {}
