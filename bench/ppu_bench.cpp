// PPU dots per second: a rendering frame (full path: background, sprites,
// evaluation) and a blank one (idle path).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"

namespace {

// Shared by both benchmarks and refilled by setup; hw_cart only borrows a pointer to it.
std::vector<uint8_t> s_chr(8192);

void setup(bool rendering) {
    hw_clock_power_on(0, 0, 0);
    hw_isolated = 1;  // register writes below run no ticks
    // The i >> 5 term shifts the sequence every 32 bytes: byte 1 is 37, while byte 32 is 1184 + 1
    // = 1185, stored as 161.
    for (size_t i = 0; i < s_chr.size(); ++i) s_chr[i] = uint8_t(i * 37 + (i >> 5));
    hw_cart.chr_data = s_chr.data();
    hw_cart.chr_size = 8192;
    hw_cart.chr_pages = 8;
    hw_cart.chr_is_ram = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        hw_cart.chr_off[i] = i * 0x400;
        hw_cart.chr_writable[i] = 1;
    }
    hw_cart.mirroring = 1;
    ppu_power_on();
    for (int i = 0; i < 4096; ++i) ppu.nametable[i] = uint8_t(i * 13);
    for (int i = 0; i < 32; ++i) ppu.palette[i] = uint8_t(i * 2 & 0x3F);
    for (int i = 0; i < 256; ++i) ppu.oam[i] = uint8_t(i * 29 + 7);
    if (rendering) {
        // $08 takes sprites from the pattern table at $1000 and the background from $0000, with
        // NMI off; $1E shows both, left eight columns included.
        ppu_write(0x2000, 0x08);
        ppu_write(0x2001, 0x1E);
    }
}

void run(benchmark::State& state, bool rendering) {
    setup(rendering);
    // One iteration is one NTSC frame's worth of dots, 341 * 262 = 89,342.
    constexpr int DOTS = 341 * 262;
    for (auto _ : state) {
        for (int i = 0; i < DOTS; ++i) {
            ppu_dot();
            ppu_half_dot();
        }
        // Naming one output pixel as used keeps the compiler from treating the drawing as dead
        // work.
        benchmark::DoNotOptimize(hw_frame_index[1000]);
    }
    state.counters["dots/s"] = benchmark::Counter(double(state.iterations()) * DOTS,
                                                  benchmark::Counter::kIsRate);
    // Puts back the global state that setup changed.
    hw_isolated = 0;
    hw_cart.chr_data = nullptr;
}

void BM_PpuRenderingFrame(benchmark::State& state) { run(state, true); }
void BM_PpuBlankFrame(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_PpuRenderingFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpuBlankFrame)->Unit(benchmark::kMillisecond);
