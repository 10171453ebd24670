// The audio output stage. One mixer value per APU step (the 2A03's nonlinear
// pulse and triangle/noise/DMC mixers plus the cartridge's expansion audio),
// averaged over each output sample period, then the analogue output filters of
// the console: an NES has high-passes at 90 Hz and 440 Hz and a 14 kHz
// low-pass, a Famicom a single 37 Hz high-pass.
#include <bit>
#include <cstdint>
#include <cstring>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/bus.h"

float pulse_table[31];
float tnd_table[203];
void (*apu_debug_mix_tap)(double value);

namespace {

constexpr uint32_t RING_MASK = AUDIO_RING_SIZE - 1;
constexpr double CPU_HZ[2] = {1789772.6666666667, 1662607.03125};  // NTSC, PAL

// RC time constants 1 / (2 pi f) of the filter corners.
constexpr double RC_HP90 = 0.0017683882565766166;
constexpr double RC_HP440 = 0.0003617157797543079;
constexpr double RC_LP14K = 1.1368210220849678e-05;
constexpr double RC_HP37 = 0.004301484948429608;

struct audio_output {
    uint8_t enabled;
    int32_t console;  // 1 NES, 2 Famicom
    double cycles_per_sample;
    // The sample being summed: its steps so far and their sum.
    double sum;
    uint32_t count;
    // The phase as it was when `anchor` of the sample's steps were made.
    double phase;
    uint32_t anchor;
    // When `planned`: the steps left before the phase reaches a sample period
    // (the one that reaches it included) and the phase once that sample is out.
    uint8_t planned;
    uint32_t left;
    double next_phase;
    // Runs of mixer values on the 2^-31 grid may be summed by one multiply
    // (`grid_sums`), and `sum_on_grid` tells the sum is on it too.
    uint8_t grid_sums, sum_on_grid;
    // NES chain
    double x1, hp1, hp1_prev, hp2, lp;
    double a1, a2, a3;
    // Famicom chain
    double x3, hp3;
    double a4;
    int16_t ring[AUDIO_RING_SIZE];
    uint32_t write_index, read_index;
};

audio_output audio;
int32_t console_request;

int automatic_console() { return hw_cart_famicom_only() ? 2 : 1; }

// The phase now: the anchored phase advanced by the steps made since, one
// add of 1.0 each as the per-step way makes them.
double phase_now() {
    double phase = audio.phase;
    for (uint32_t i = audio.anchor; i < audio.count; ++i) phase += 1.0;
    return phase;
}

// From the phase now: the steps to the end of the sample period and the phase
// after it, as the per-step way gets them by adding 1.0 at each step and
// taking the period off at the step that reaches it.
void plan_sample(double phase) {
    double v = phase;
    audio.left = apu_audio_steps_to_reach(v, audio.cycles_per_sample);
    audio.next_phase = v - audio.cycles_per_sample;
    audio.planned = 1;
}

// Sums of a mixer value off the grid from a sample period's start, step by
// step as the per-step way makes them (row.s[j] = row.s[j - 1] + m, from
// 0.0), kept for the few values a channel's waveform goes through, each
// filled as far as it has been needed.
constexpr int SUM_ROWS = 8;
constexpr uint32_t SUM_ROW_STEPS = 128;
struct sum_row {
    uint64_t key;  // the value's bits
    uint32_t filled;
    double s[SUM_ROW_STEPS + 1];
};
sum_row sum_rows[SUM_ROWS];
uint32_t sum_row_victim;

double sum_from_zero(double m, uint32_t steps) {
    const uint64_t key = std::bit_cast<uint64_t>(m);
    sum_row* row = nullptr;
    for (sum_row& r : sum_rows)
        if (r.key == key) {
            row = &r;
            break;
        }
    if (!row) {
        row = &sum_rows[sum_row_victim];
        sum_row_victim = (sum_row_victim + 1) % SUM_ROWS;
        row->key = key;
        row->filled = 0;
    }
    for (uint32_t j = row->filled; j < steps; ++j) row->s[j + 1] = row->s[j] + m;
    if (steps > row->filled) row->filled = steps;
    return row->s[steps];
}

// Whether x is a whole multiple of 2^-31 smaller than `bound` in magnitude.
bool on_grid(double x, double bound) {
    if (!(x > -bound && x < bound)) return false;
    const double scaled = x * 0x1p31;  // exact: a power of two
    return double(int64_t(scaled)) == scaled;
}

void emit(double x) {
    if (apu_debug_mix_tap) apu_debug_mix_tap(x);
    audio.hp1 = (audio.hp1 + x - audio.x1) * audio.a1;
    audio.x1 = x;
    audio.hp2 = (audio.hp2 + audio.hp1 - audio.hp1_prev) * audio.a2;
    audio.hp1_prev = audio.hp1;
    audio.lp = (audio.hp2 - audio.lp) * audio.a3 + audio.lp;
    audio.hp3 = (audio.hp3 + x - audio.x3) * audio.a4;
    audio.x3 = x;
    const double y = audio.console == 2 ? audio.hp3 : audio.lp;

    // A full ring drops its oldest sample.
    if (((audio.write_index + 1) & RING_MASK) == audio.read_index)
        audio.read_index = (audio.write_index + 2) & RING_MASK;
    double s = y * 30000.0;
    if (s > 32767.0) s = 32767.0;
    if (s < -32768.0) s = -32768.0;
    audio.ring[audio.write_index] = int16_t(s);  // truncates toward zero
    audio.write_index = (audio.write_index + 1) & RING_MASK;
}

}  // namespace

bool apu_audio_enable(bool on, int rate) {
    // The owed steps are made under the old setting.
    apu_sync();
    apu.quiet_steps = 0;
    audio.enabled = on && rate > 0;
    if (!audio.enabled) return false;
    const double dt = 1.0 / rate;
    audio.cycles_per_sample = CPU_HZ[hw_region_timing.pal & 1] / rate;
    audio.phase = audio.sum = 0.0;
    audio.count = audio.anchor = 0;
    audio.planned = 0;
    audio.grid_sums = audio.cycles_per_sample < 0x1p15;
    audio.sum_on_grid = 1;
    audio.console = console_request ? console_request : automatic_console();
    audio.a1 = RC_HP90 / (RC_HP90 + dt);
    audio.a2 = RC_HP440 / (RC_HP440 + dt);
    audio.a3 = dt / (dt + RC_LP14K);
    audio.a4 = RC_HP37 / (dt + RC_HP37);
    pulse_table[0] = 0.0f;
    for (int n = 1; n < 31; ++n) pulse_table[n] = float(95.52 / (8128.0 / n + 100.0));
    tnd_table[0] = 0.0f;
    for (int n = 1; n < 203; ++n) tnd_table[n] = float(163.67 / (24329.0 / n + 100.0));
    return true;
}

bool apu_audio_on() { return audio.enabled != 0; }

int apu_audio_read(int16_t* buffer, int n) {
    // The APU's owed steps make their samples first.
    apu_sync();
    int copied = 0;
    while (copied < n && audio.read_index != audio.write_index) {
        buffer[copied++] = audio.ring[audio.read_index];
        audio.read_index = (audio.read_index + 1) & RING_MASK;
    }
    return copied;
}

int cyc_audio_read(int16_t* buffer, int n) { return apu_audio_read(buffer, n); }

void apu_set_console(int type) {
    apu_sync();
    console_request = type;
    if (audio.enabled) audio.console = type ? type : automatic_console();
}

int apu_console() { return console_request ? console_request : automatic_console(); }

void apu_audio_mix() {
    uint8_t l[5];
    apu_channel_levels(l);
    apu_audio_mix_steps(l, hw_cart_audio_level(), 1);
}

// Adding 1.0 to a value of at least 1 is exact as long as the sum stays at or
// below the next power of two, so the steps inside one binade are one add of
// their count; only the step into each binade (and every step below 1) is
// rounded on its own, the same rounding the per-step way meets there.
uint32_t apu_audio_steps_to_reach(double& v, double limit) {
    const uint64_t limit_bits = std::bit_cast<uint64_t>(limit);
    const int limit_exponent = int(limit_bits >> 52) - 1023;
    if (v >= 0.0 && v < 1.0 && limit_exponent >= 1 && limit_exponent <= 30 && (limit_bits & 0x000FFFFFFFFFFFFFull)) {
        // From below 1 (a sample period's start) to a limit that is no power
        // of two: the value at step k is k plus a fraction r that each step
        // into binade e rounds to that binade's grid, the rounding of 2^e + r.
        // Once in the limit's binade, 2^E, the steps are exact, so the one
        // reaching the limit is the first k with k + r >= limit (k >= 2^E as
        // the limit is above 2^E); that step is made as the per-step way
        // makes it, rounded where it would pass 2^(E+1).
        // A start on the limit binade's grid (every period's start after
        // the first: the steps and the period are on it) is already rounded.
        double r = v;
        const double scaled = v * std::bit_cast<double>(uint64_t(1023 + 52 - limit_exponent) << 52);
        if (double(int64_t(scaled)) != scaled) {
            r = (v + 1.0) - 1.0;
            double top = 2.0;
            for (int e = 1; e <= limit_exponent; ++e, top *= 2.0) r = (top + r) - top;
        }
        const double d = limit - r;  // exact: both on the grid of 2^E, d >= 2^E - 1
        uint32_t k = uint32_t(d);
        if (double(k) < d) ++k;
        v = (double(k - 1) + r) + 1.0;
        return k;
    }
    uint32_t k = 0;
    for (;;) {
        if (!(v >= 1.0)) {
            v += 1.0;
            ++k;
        } else {
            // The power of two above v (v is normal and finite here).
            const double top = std::bit_cast<double>((std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) + 0x0010000000000000ull);
            const double target = limit < top ? limit : top;
            const double d = target - v;  // exact: target within a factor 2 of v
            uint32_t j = 1;
            if (d > 1.0) {
                j = uint32_t(d);
                if (double(j) < d) ++j;
            }
            v = (v + double(j - 1)) + 1.0;
            k += j;
        }
        if (v >= limit) return k;
    }
}

// The mixer value is worked out once for the run. The reference way adds it
// to the box filter's sum step by step and advances the phase by 1.0 at each
// step; the short way takes each sample period's step count from its plan
// and, when the values summed are on the 2^-31 grid (the 2A03's tables, and
// a board's levels often too), sums a run by one multiply, which is exact
// there and so equal to the additions one by one; off the grid, a run from a
// period's start takes its sum from the rows of sums. Each completed sample
// goes through the filters.
namespace {

// The short way's sum under way: the sample's steps so far and their sum,
// whether the sum is on the grid, and the steps left in the sample period
// (planned).
struct mix_sum {
    double sum;
    uint32_t count, left;
    bool on_grid;
};

mix_sum mix_begin() {
    if (!audio.planned) plan_sample(phase_now());
    return mix_sum{audio.sum, audio.count, audio.left, audio.sum_on_grid != 0};
}

void mix_end(const mix_sum& t) {
    audio.sum = t.sum;
    audio.sum_on_grid = t.on_grid;
    audio.count = t.count;
    audio.left = t.left;
}

// Whether runs of m may be summed by one multiply. Partial sums then stay
// below 2^21, where the grid needs at most 52 bits (a sample period has at
// most 2^15 + 1 steps).
bool mix_on_grid(double m) { return audio.grid_sums && on_grid(m, 0x1p4); }

// `steps` steps at mixer value m, each finished sample period sent out.
inline void mix_run(mix_sum& t, double m, bool m_on_grid, uint32_t steps) {
    bool by_multiply = m_on_grid && t.on_grid;
    for (;;) {
        const uint32_t run = steps < t.left ? steps : t.left;
        if (by_multiply) {
            t.sum += double(run) * m;
        } else if (t.count == 0 && run <= SUM_ROW_STEPS) {
            t.sum = sum_from_zero(m, run);
        } else {
            for (uint32_t i = 0; i < run; ++i) t.sum += m;
        }
        t.count += run;
        steps -= run;
        t.left -= run;
        if (t.left) break;
        emit(t.sum / t.count);
        t.sum = 0.0;
        t.count = 0;
        by_multiply = m_on_grid;
        audio.phase = audio.next_phase;
        audio.anchor = 0;
        plan_sample(audio.phase);
        t.left = audio.left;
    }
    t.on_grid = by_multiply;
}

// The reference way: the steps one by one, the phase advanced at each.
void mix_steps_one_by_one(double m, uint32_t steps) {
    double sum = audio.sum;
    uint32_t count = audio.count;
    const double cycles_per_sample = audio.cycles_per_sample;
    double phase = phase_now();
    for (; steps; --steps) {
        count++;
        phase += 1.0;
        sum += m;
        if (phase >= cycles_per_sample) {
            phase -= cycles_per_sample;
            emit(sum / count);
            sum = 0.0;
            count = 0;
        }
    }
    audio.phase = phase;
    audio.anchor = audio.count = count;
    audio.sum = sum;
    audio.sum_on_grid = on_grid(sum, 0x1p20);
    audio.planned = 0;
}

double mixer_value(const uint8_t levels[5]) {
    return double(pulse_table[levels[0] + levels[1]] + tnd_table[3 * levels[2] + 2 * levels[3] + levels[4]]);
}

}  // namespace

void apu_audio_mix_steps(const uint8_t levels[5], double cart_level, uint32_t steps) {
    const double m = mixer_value(levels) + cart_level;
    if (hw_shortcuts_off) {
        mix_steps_one_by_one(m, steps);
        return;
    }
    mix_sum t = mix_begin();
    mix_run(t, m, mix_on_grid(m), steps);
    mix_end(t);
}

void apu_audio_mix_noise_runs(const uint8_t levels[5], const uint8_t* noise, const uint32_t* steps, uint32_t runs) {
    uint8_t l[5] = {levels[0], levels[1], levels[2], levels[3], levels[4]};
    if (hw_shortcuts_off) {
        for (uint32_t i = 0; i < runs; ++i) {
            l[3] = noise[i];
            mix_steps_one_by_one(mixer_value(l), steps[i]);
        }
        return;
    }
    // The noise takes at most two levels in a stretch: each one's mixer
    // value is worked out once.
    int known[2] = {-1, -1};
    double m[2] = {0.0, 0.0};
    bool grid[2] = {false, false};
    mix_sum t = mix_begin();
    for (uint32_t i = 0; i < runs; ++i) {
        int k = known[0] == noise[i] ? 0 : known[1] == noise[i] ? 1 : -1;
        if (k < 0) {
            k = known[0] < 0 ? 0 : 1;
            known[k] = noise[i];
            l[3] = noise[i];
            m[k] = mixer_value(l);
            grid[k] = mix_on_grid(m[k]);
        }
        mix_run(t, m[k], grid[k], steps[i]);
    }
    mix_end(t);
}

void apu_debug_emit(double value) {
    apu_sync();
    emit(value);
}
