// Interpreted instructions per second on a loop of everyday code (loads,
// stores, indexed and indirect modes, a JSR/RTS pair, branches), running on
// the machine's real clock and bus.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"

namespace {

// The loop program, assembled by hand at $8000.
std::vector<uint8_t> make_prg() {
    std::vector<uint8_t> prg(0x8000, 0xEA);
    size_t at = 0;
    auto emit = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) prg[at++] = b;
    };
    auto here = [&] { return uint16_t(0x8000 + at); };

    emit({0xA2, 0xFF, 0x9A});              // ldx #$FF; txs
    emit({0xA9, 0x00, 0x85, 0x20});        // lda #$00; sta $20
    emit({0xA9, 0x03, 0x85, 0x21});        // lda #$03; sta $21    ($20) -> $0300
    const uint16_t loop = here();
    emit({0xA5, 0x10, 0x18, 0x69, 0x03, 0x85, 0x10});  // lda $10; clc; adc #3; sta $10
    emit({0xA0, 0x00});                                // ldy #0
    const uint16_t inner = here();
    emit({0xB1, 0x20});                    // lda ($20),y
    emit({0x59, 0x00, 0x05});              // eor $0500,y
    emit({0x99, 0x00, 0x04});              // sta $0400,y
    emit({0xC8, 0xC0, 0x10});              // iny; cpy #$10
    emit({0xD0, uint8_t(inner - (here() + 2))});  // bne inner
    const size_t jsr_at = at;
    emit({0x20, 0x00, 0x00});              // jsr sub (patched)
    emit({0xE6, 0x11});                    // inc $11
    emit({0x4C, uint8_t(loop), uint8_t(loop >> 8)});  // jmp loop
    const uint16_t sub = here();
    emit({0x48, 0x68, 0x60});              // pha; pla; rts
    prg[jsr_at + 1] = uint8_t(sub);
    prg[jsr_at + 2] = uint8_t(sub >> 8);

    prg[0x7FFC] = 0x00;  // reset vector -> $8000
    prg[0x7FFD] = 0x80;
    return prg;
}

void BM_InterpretedInstructions(benchmark::State& state) {
    std::vector<uint8_t> prg = make_prg();
    hw_cart.prg_data = prg.data();
    hw_cart.prg_size = uint32_t(prg.size());
    hw_cart.board = 0;
    for (uint32_t i = 0; i < 8; ++i) hw_cart.prg_off[i] = i * 0x1000;
    hw_clock_power_on(0, 0, 0);
    ppu_power_on();
    apu_power_on();
    hw_clock_first_tick();
    cpu_power_on();
    cpu_power_on_sequence();

    constexpr int STEPS = 1000;
    uint64_t cycles_before = hw.cycles;
    for (auto _ : state) {
        for (int i = 0; i < STEPS; ++i) cpu_interp_step();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * STEPS);
    state.counters["cpu_cycles_per_s"] =
        benchmark::Counter(double(hw.cycles - cycles_before), benchmark::Counter::kIsRate);
    if (cpu.jammed || cpu.pc < 0x8000) state.SkipWithError("the loop program left its loop");
    hw_cart.prg_data = nullptr;
}
BENCHMARK(BM_InterpretedInstructions);

}  // namespace
