// The audio output stage. One mixer value per APU step (the 2A03's nonlinear
// pulse and triangle/noise/DMC mixers plus the cartridge's expansion audio),
// averaged over each output sample period, then the analogue output filters of
// the console: an NES has high-passes at 90 Hz and 440 Hz and a 14 kHz
// low-pass, a Famicom a single 37 Hz high-pass.
#include <cstring>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/bus.h"

float pulse_table[31];
float tnd_table[203];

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
    double phase, sum;
    uint32_t count;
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

void emit(double x) {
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
    audio.count = 0;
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

// The mixer value is worked out once for the run; each step then only adds it
// to the box filter's sum (the same additions, in the same order, as one step
// at a time), and each sample completed goes through the filters.
void apu_audio_mix_steps(const uint8_t levels[5], double cart_level, uint32_t steps) {
    const float mixed = pulse_table[levels[0] + levels[1]] + tnd_table[3 * levels[2] + 2 * levels[3] + levels[4]];
    const double m = double(mixed) + cart_level;
    const double cycles_per_sample = audio.cycles_per_sample;
    double phase = audio.phase, sum = audio.sum;
    uint32_t count = audio.count;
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
    audio.sum = sum;
    audio.count = count;
}

void apu_debug_emit(double value) {
    apu_sync();
    emit(value);
}
