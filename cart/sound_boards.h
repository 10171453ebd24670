// Entry points of the boards that carry expansion sound: MMC5 (5), Konami
// VRC6 (24, 26) and VRC7 (85), Namco 163 (19) with its sound-less relatives
// 175/340 (210), and Sunsoft FME-7 / 5B (69). The framework's hooks switch on
// the board number and call these.
#pragma once
#include <cstdint>

#include "cart/boards.h"
#include "cart/cart.h"
#include "cart/fm_opll.h"

// 8 KB PRG window `slot` (0-3: $8000, $A000, $C000, $E000) = 8 KB bank, and
// 1 KB CHR page = 1 KB bank, both masked by the page count.
inline void board_map_prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}
inline void board_map_chr1(uint32_t page, uint32_t bank) {
    hw_cart.chr_off[page] = (bank & (hw_cart.chr_pages - 1)) << 10;
}
// The last 8 KB bank of the PRG buffer.
inline uint32_t board_last_prg8() { return hw_cart.prg_pages / 2 - 1; }

// ---- MMC5 (board 5) ----
void mmc5_reset();
void mmc5_prg_apply();
void mmc5_write(uint16_t address, uint8_t value);
bool mmc5_read(uint16_t address, uint8_t* value);
void mmc5_read_snoop(uint16_t address, uint8_t value);
void mmc5_cpu_clock();
bool mmc5_irq();
uint8_t mmc5_chr_read(uint16_t address);
void mmc5_ppu_rd(uint8_t active);
bool mmc5_rd_timed();
void mmc5_catch_up_begin();
void mmc5_batch_begin();
void mmc5_batch_end(bool ran, bool reads, uint64_t last_read_cycle, bool last_dot_reads);
void mmc5_catch_up_end();
uint32_t mmc5_quiet_dots();
bool mmc5_access_sees_ppu(uint16_t address, bool write);
uint32_t mmc5_chr_index(uint16_t address);
bool mmc5_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool mmc5_nt_write(uint16_t address, uint8_t value);
void mmc5_bg_fetch_group(uint16_t nt_address, uint16_t attr_address, uint16_t pattern_base, uint8_t out[4]);
void mmc5_bg_fetch_run(uint16_t v, unsigned groups, uint16_t pattern_base, uint8_t (*out)[4]);
uint8_t mmc5_nt_fetch(uint16_t address);
void mmc5_pattern_fetch_pair(uint16_t pattern, uint8_t out[2]);
// MMC5 sound: two pulses and the PCM channel.
void mmc5_audio_write(uint16_t address, uint8_t value);
uint8_t mmc5_audio_read(uint16_t address);  // $5010 and $5015
void mmc5_audio_snoop(uint16_t address, uint8_t value);
// The length counters and envelopes of both pulses, every 7457 CPU cycles.
void mmc5_audio_quarter();
// One CPU cycle of the sound: the pulse timers step their sequences, the
// divider counts towards the next quarter step (the two touch different
// fields, so their order within the cycle does not matter).
inline void mmc5_pulse_timer(mmc5_pulse& p) {
    if (p.timer == 0) {
        p.timer = uint16_t(((((p.reg3 & 7u) << 8) | p.reg2) * 2) + 1);
        p.step = (p.step + 1) & 7;
    } else {
        --p.timer;
    }
}
inline void mmc5_audio_step() {
    mmc5_state& m = hw_cart.mmc5;
    mmc5_pulse_timer(m.pulse[0]);
    mmc5_pulse_timer(m.pulse[1]);
    if (++m.divider >= 7457) {
        m.divider = 0;
        mmc5_audio_quarter();
    }
}
double mmc5_audio_level();
bool mmc5_pcm_irq();

// The batched ways of the boards' sounds (cart/sound_batch.h).
struct cart_sound_ops;
extern const cart_sound_ops mmc5_sound_ops, vrc6_sound_ops, namco_sound_ops, s5b_sound_ops;

// ---- Konami VRC6 (boards 24, 26) ----
void vrc6_power_on();
void vrc6_write(uint16_t address, uint8_t value);
void vrc6_apply();
void vrc6_cpu_clock();
double vrc6_audio_level();
uint16_t vrc6_nt_a10(uint16_t address);
bool vrc6_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool vrc6_nt_write(uint16_t address, uint8_t value);

// ---- Konami VRC7 (board 85) ----
// The FM core instance: set only while the board is 85.
extern OPLL* vrc7_opll;
void vrc7_power_on();
void vrc7_write(uint16_t address, uint8_t value);
void vrc7_apply();
void vrc7_sound_reset(int full);
void vrc7_cpu_clock();
double vrc7_audio_level();

// ---- Namco 163 (19) and 175 / 340 (210) ----
void namco_power_on();
void namco_cpu_write(uint16_t address, uint8_t value);  // $4020-$FFFF
void namco_write(uint16_t address, uint8_t value);      // $8000-$FFFF registers
void namco_low_write(uint16_t address, uint8_t value);  // $4800-$5FFF
uint8_t namco_low_read(uint16_t address);
void namco_apply();
void namco_cpu_clock();
double namco_audio_level();
uint16_t namco_nt_a10(uint16_t address);
bool namco_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool namco_nt_write(uint16_t address, uint8_t value);

// ---- Sunsoft FME-7 and 5B (board 69) ----
void fme7_power_on();
void fme7_write(uint16_t address, uint8_t value);
bool fme7_read(uint16_t address, uint8_t* value);
void fme7_apply();
void fme7_cpu_clock();
// 5B synthesizer.
void s5b_power_on();
void s5b_write_reg(uint8_t value);
void s5b_clock();
double s5b_audio_level();
