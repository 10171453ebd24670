// The executors compared on CPU-bound code: the routine `work` of the test
// program bench_cpu (tests/asm/bench_cpu.s), translated into this binary's
// generated module at build time, run natively and on the interpreter.
//
//   isolated: `work` called as a mod's isolated call makes it (the clock stands
//             still, no PPU or APU): the executor's own cost.
//   machine:  whole frames of the program's main loop, which calls `work`
//             forever, with the PPU, APU and board ticking every cycle.
//
// Each benchmark reports CPU cycles per host second; the table at the end
// gives native / interpreter per mode. With --benchmark_repetitions=N the table
// keeps each benchmark's best repetition, which other load on the host
// disturbs least (--benchmark_enable_random_interleaving=true also alternates
// the modes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/loader.h"
#include "native/run.h"

namespace {

bool s_loaded;
uint16_t s_work;  // address of `work`
// What `work` returned (A, X, Y) per isolated run, to check both executors agree.
std::map<std::string, uint32_t> s_results;

bool load_program() {
    if (s_loaded) return true;
    std::FILE* f = std::fopen(FERL_BENCH_PROGRAM, "rb");
    if (!f) return false;
    std::vector<uint8_t> image;
    for (int c; (c = std::fgetc(f)) != EOF;) image.push_back(uint8_t(c));
    std::fclose(f);
    if (!cyc_load_ines(image.data(), image.size())) return false;
    uint8_t lo, hi;
    if (!cyc_debug_peek(0x8000, &lo) || !cyc_debug_peek(0x8001, &hi)) return false;
    s_work = uint16_t(lo | hi << 8);
    s_loaded = true;
    return true;
}

// Power-on and the first frame (power-on and reset sequences, the program's
// start-up), with the executor chosen.
void start_machine(bool native) {
    cyc_power_on(0);
    cyc_run_power_on();
    cyc_run_native = native ? 1 : 0;
    cyc_run_frame();
}

// One call of `work` the way an isolated mod call makes it: the return
// sentinel $5FFF on the stack, the clock standing still, pending interrupt
// requests cleared, a cycle budget. Returns the result of the run and leaves
// the cycles in hw_isolated_cycles.
int isolated_call(uint16_t address) {
    cpu.nmi_pending = cpu.nmi_latched = cpu.irq_pending = cpu.reset = 0;
    hw.irq_line = 0;
    const uint8_t s = cpu.s;
    hw.ram[0x100 + s] = 0x5F;
    hw.ram[0x100 + uint8_t(s - 1)] = 0xFE;
    cpu.s = uint8_t(s - 2);
    cpu.pc = address;
    cpu.jammed = 0;
    hw_isolated_cycles = 0;
    hw_isolated_budget = 2'000'000;
    hw_frame_done = 0;
    int result = cyc_run_isolated(0x5FFF, s);
    hw_frame_done = 0;
    return result;
}

void BM_Isolated(benchmark::State& state, bool native) {
    if (!load_program()) {
        state.SkipWithError("cannot load " FERL_BENCH_PROGRAM);
        return;
    }
    start_machine(native);
    hw_isolated = 1;
    uint64_t cycles = 0;
    uint8_t a = 0, x = 0, y = 0;
    bool failed = false;
    for (auto _ : state) {
        failed |= isolated_call(s_work) != 0;
        cycles += hw_isolated_cycles;
        a = cpu.a;
        x = cpu.x;
        y = cpu.y;
    }
    hw_isolated = 0;
    if (failed) state.SkipWithError("the isolated call of work did not return");
    state.counters["cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["cycles_per_call"] = double(hw_isolated_cycles);
    s_results[native ? "native" : "interp"] = uint32_t(a | x << 8 | y << 16);
}
BENCHMARK_CAPTURE(BM_Isolated, native, true);
BENCHMARK_CAPTURE(BM_Isolated, interp, false);

void BM_Machine(benchmark::State& state, bool native) {
    if (!load_program()) {
        state.SkipWithError("cannot load " FERL_BENCH_PROGRAM);
        return;
    }
    start_machine(native);
    const uint64_t native_before = cyc_run_native_cycles;
    const uint64_t before = hw.cycles;
    for (auto _ : state) cyc_run_frame();
    const uint64_t cycles = hw.cycles - before;
    if (cpu.jammed) state.SkipWithError("the program jammed");
    state.counters["cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["native_share"] = cycles ? double(cyc_run_native_cycles - native_before) / double(cycles) : 0.0;
}
BENCHMARK_CAPTURE(BM_Machine, native, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Machine, interp, false)->Unit(benchmark::kMillisecond);

// The console table as usual, plus the best cycle rate of every benchmark
// kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("cycles_per_s");
            if (it == run.counters.end()) continue;
            double& best = rates[run.benchmark_name()];
            if (it->second.value > best) best = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-10s %18s %18s %8s\n", "mode", "native cycles/s", "interp cycles/s", "ratio");
    for (const char* mode : {"BM_Isolated", "BM_Machine"}) {
        auto n = reporter.rates.find(std::string(mode) + "/native");
        auto i = reporter.rates.find(std::string(mode) + "/interp");
        if (n == reporter.rates.end() || i == reporter.rates.end() || i->second <= 0) continue;
        std::printf("%-10s %18.0f %18.0f %7.2fx\n", mode + 3, n->second, i->second, n->second / i->second);
    }
    if (s_results.size() == 2 && s_results["native"] != s_results["interp"]) {
        std::fprintf(stderr, "work returned %06X natively but %06X on the interpreter\n", s_results["native"],
                     s_results["interp"]);
        return 1;
    }
    return 0;
}
