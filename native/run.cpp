// The run loop and dispatch.
#include "native/run.h"

#include <limits>

#include "cart/cart.h"
#include "cart/fds_frame.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/ring.h"
#include "native/module.h"
#include "native/ramview.h"

uint8_t cyc_run_native = 1;
uint64_t cyc_run_native_cycles;
uint64_t cyc_run_interp_rom_cycles;
uint64_t cyc_run_interp_ram_cycles;
uint64_t cyc_run_interp_other_cycles;
uint64_t cyc_run_interp_prg_ram_cycles;
uint32_t* cyc_run_miss;
uint32_t* cyc_run_ram_miss;
uint8_t (*cyc_run_ram_opcodes)[32];
void (*cyc_run_observer)();
uint8_t cyc_hooks_armed;
uint8_t cyc_hook_hit;
int32_t cyc_hook_passed = -1;
cyc_run_hooks cyc_run_hook_calls;

namespace {

inline void count_up(uint32_t& counter) {
    if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}

// Bus cycles made so far, isolated-mode cycles included: a native run that
// made none executed nothing.
inline uint64_t cycle_mark() { return hw.cycles + hw_isolated_cycles; }

// The cycles of an instruction interpreted at pc, by where pc lies, judged
// with the mapping after the step (the step may have switched it).
inline void count_interp_cycles(uint16_t pc, uint64_t spent) {
    if (pc <= 0x1FFF)
        cyc_run_interp_ram_cycles += spent;
    else if (hw_prg_is_rom(pc))
        cyc_run_interp_rom_cycles += spent;
    else if (pc < 0x6000)
        cyc_run_interp_other_cycles += spent;
    else
        cyc_run_interp_prg_ram_cycles += spent;
}

// One interpreted instruction at pc (rom: pc lies in mapped PRG ROM), with
// the miss and RAM-code bookkeeping and the per-region cycle counts.
void interpret_one(uint16_t pc, bool rom) {
    if (rom) {
        if (cyc_run_miss) {
            uint32_t index = cyc_run_miss_index(pc);
            if (index < cyc_run_miss_slots()) count_up(cyc_run_miss[index]);
        }
    } else if (pc < 0x2000 || pc >= 0x6000) {
        if (cyc_run_ram_miss) {
            count_up(cyc_run_ram_miss[pc]);
            uint8_t op;
            if (cyc_run_ram_opcodes && cyc_debug_peek(pc, &op))
                cyc_run_ram_opcodes[pc][op >> 3] |= uint8_t(1u << (op & 7));
        }
        cyc_ramview_interp(pc);
    }
    const uint64_t before = hw.cycles;
    cpu_interp_step();
    count_interp_cycles(pc, hw.cycles - before);
}

// RAM views cover only code in CPU RAM and in the disk system's RAM at
// $6000-$DFFF, which is never mapped as ROM (rom: pc lies in mapped PRG ROM).
inline bool ram_view_address(uint16_t pc, bool rom) {
    return pc < 0x0800 || (pc >= 0x6000 && pc <= 0xDFFF && !rom);
}

// Whether the module has anything to run natively: a translated page or a
// RAM view (the module that names no program has neither). Without, every
// instruction goes straight to the interpreter.
bool s_module_has_code = false;

bool module_has_code() {
    if (cyc_native_ram_view_count) return true;
    for (const auto& page : VIEWS)
        for (const cyc_native_view& row : page)
            if (row.bits) return true;
    return false;
}

// Whether dispatch may find native code to run: native runs on, the module
// has some, and program ROM is as the module was made from.
inline bool native_code_possible() { return cyc_run_native && s_module_has_code && !hw_prg_modified; }

// One step: a jam cycle, a run of page functions, a run of RAM views, or one
// interpreted instruction.
void dispatch() {
    if (cpu.jammed) {
        cpu_jam_cycle();
        return;
    }
    const uint16_t pc = cpu.pc;
    const bool rom = hw_prg_is_rom(pc);
    if (native_code_possible()) {
        if (rom && cyc_native_has(pc)) {
            uint64_t before = cyc_cycle_count();
            uint64_t mark = cycle_mark();
            cyc_native_run();
            cyc_run_native_cycles += cyc_cycle_count() - before;
            // A run that executed nothing (a hook flag left set, a bitmap bit
            // without a page function) must not leave the loop spinning.
            if (cycle_mark() != mark || cpu.jammed || hw_frame_done) return;
        } else if (ram_view_address(pc, rom)) {
            int view = cyc_ramview_find(pc);
            if (view >= 0) {
                uint64_t before = cyc_cycle_count();
                uint64_t mark = cycle_mark();
                cyc_ramview_run(view);
                uint64_t spent = cyc_cycle_count() - before;
                cyc_run_native_cycles += spent;
                cyc_ramview_stats[RAMVIEW_CYCLES] += spent;
                if (cycle_mark() != mark || cpu.jammed || hw_frame_done) return;
            }
        }
    }
    // A run that executed nothing left the pc (and the mapping) as they were.
    interpret_one(cpu.pc, cpu.pc == pc ? rom : hw_prg_is_rom(cpu.pc));
}

// One step of either loop: a due hook site, or dispatch.
inline void step() {
    if (cyc_hooks_armed) {
        cyc_hook_hit = 0;
        uint16_t pc = cpu.pc;
        if (cyc_hooks_due(pc)) {
            hw_ppu_sync();
            cyc_run_hook_calls.fire(pc);
            if (cpu.pc == pc) cyc_hook_passed = pc;
            return;
        }
    }
    dispatch();
    cyc_hook_passed = -1;
}

// Instructions in program ROM one after another while nothing but the
// interpreter would run them: no hook site armed, no native code to look
// for, no miss counts kept (what step and dispatch would do for each, with
// the same cycle counts).
void interpret_rom_run() {
    bool ran = false;
    // The cycles of the steps whose pc still lies in program ROM after them
    // (nearly all) are added up at the end: those since `counted`.
    uint64_t counted = hw.cycles;
    while (!(hw_frame_done | cpu.jammed | cyc_hooks_armed) && !cyc_run_miss &&
           !native_code_possible()) {
        if (!hw_prg_is_rom(cpu.pc)) break;
        // Instructions the interpreter can run one after another without
        // coming back here change nothing this loop looks at, and their pcs
        // and the mapping stay in program ROM: only the last one needs its
        // cycles looked at.
        uint64_t before;
        const uint16_t pc = cpu_interp_rom_run(&before);
        ran = true;
        if (hw_prg_is_rom(pc)) continue;
        cyc_run_interp_rom_cycles += before - counted;
        count_interp_cycles(pc, hw.cycles - before);
        counted = hw.cycles;
    }
    cyc_run_interp_rom_cycles += hw.cycles - counted;
    if (ran) cyc_hook_passed = -1;
}

// Instructions in CPU RAM one after another while nothing but the
// interpreter would run them, as interpret_one would (no native code to look
// for, no RAM miss counts or capture kept): each is counted and pushed to the
// event ring before it runs, and every cycle counts as RAM code's. Whether
// any ran. The reference run (every shortcut off) takes them one by one
// through dispatch.
bool interpret_ram_run() {
    const uint64_t start = hw.cycles;
    bool ran = false;
    while (!(hw_frame_done | cpu.jammed | cyc_hooks_armed | hw_shortcuts_off) && cpu.pc < 0x2000 &&
           !cyc_run_ram_miss && !cyc_ramview_capturing() && !native_code_possible()) {
        cpu_interp_ram_run(cyc_ramview_interp_at);
        ran = true;
    }
    if (!ran) return false;
    cyc_run_interp_ram_cycles += hw.cycles - start;
    cyc_hook_passed = -1;
    return true;
}

// The interpreter may pass the instructions of a loop or a run of NOPs at
// first to last only where this loop would just interpret them: no hook site
// armed, no miss counts kept, and no native code for any of the addresses.
bool loop_pass_allowed(uint16_t first, uint16_t last) {
    if (cyc_hooks_armed || cyc_run_miss) return false;
    if (!native_code_possible()) return true;
    for (uint32_t k = 0, span = uint16_t(last - first); k <= span; ++k)
        if (cyc_native_has(uint16_t(first + k))) return false;
    return true;
}

}  // namespace

void cyc_run_power_on() {
    s_module_has_code = module_has_code();
    cpu_power_on();
    cpu_loop_pass_allowed = loop_pass_allowed;
    cyc_ramview_power_on();
}

void cyc_run_frame() {
    hw_frame_end_hit = 0;
    hw_frame_done = 0;
    if (cpu.power_on_pending) cpu_power_on_sequence();
    for (;;) {
        while (!hw_frame_done) {
            interpret_rom_run();
            if (!hw_frame_done && !interpret_ram_run()) step();
        }
        hw_ppu_sync();
        // Paused at the observed scanline: run the observer at this
        // instruction boundary, then finish the frame unless it ended too.
        if (hw_observe_hit != 1) break;
        hw_observe_hit = 0;
        if (cyc_run_observer) cyc_run_observer();
        if (hw_frame_end_hit) break;
        hw_frame_done = 0;
    }
    cyc_ramview_frame_end();
    if (cyc_run_hook_calls.sites_frame_end) cyc_run_hook_calls.sites_frame_end();
    if (cyc_run_hook_calls.mods_frame_end) cyc_run_hook_calls.mods_frame_end();
    if (cyc_is_fds()) {
        fds_audio_frame_end();
        fds_hle_frame_end();
    }
    cyc_ring_frame++;
}

int cyc_run_isolated(uint16_t target_pc, uint8_t target_s) {
    for (;;) {
        hw_ppu_sync();
        if (cpu.pc == target_pc && cpu.s == target_s) return 0;
        if (hw_frame_done) return 1;
        if (cpu.jammed) return 3;
        if (int8_t(uint8_t(cpu.s - target_s)) > 0) return 2;
        step();
    }
}

void cyc_cpu_state(cyc_cpu_info* out) {
    out->pc = cpu.pc;
    out->a = cpu.a;
    out->x = cpu.x;
    out->y = cpu.y;
    out->s = cpu.s;
    out->p = uint8_t(cpu.n << 7 | cpu.v << 6 | cpu.d << 3 | cpu.i << 2 | cpu.z << 1 | cpu.c);
    out->nmi_request = cpu.nmi_latched;
    out->irq_request = cpu.irq_pending;
}

uint64_t cyc_run_miss_slots() { return uint64_t(hw_cart.prg_pages) * 32768u; }

uint32_t cyc_run_miss_index(uint16_t address) {
    return (hw_prg_bank4(address) << 15) | (address & 0x7FFFu);
}

void cyc_run_miss_decode(uint32_t index, uint32_t* page, uint16_t* address) {
    *page = index >> 15;
    *address = uint16_t((index & 0x7FFF) | 0x8000);
}
