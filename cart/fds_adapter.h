// The disk RAM adapter (board 20) and its drive, and the disk sound channel
// behind it. The board framework calls these while the board is 20.
#pragma once
#include <cstdint>
#include <cstdio>

void fds_power_on();
void fds_cpu_write(uint16_t address, uint8_t value);
bool fds_cpu_read(uint16_t address, uint8_t* value);
void fds_cpu_clock();
bool fds_irq();
uint64_t fds_state_hash(uint64_t h);
void fds_state_dump(FILE* out);

// Disk audio.
void fds_audio_set_profile(int profile);
void fds_audio_power_on();
void fds_audio_write(uint16_t address, uint8_t value);
bool fds_audio_read(uint16_t address, uint8_t* value);
void fds_audio_clock();
double fds_audio_level();
void fds_audio_state_dump(FILE* out);

// The packed copy of the audio block stored in the frame log.
constexpr unsigned FDS_AUDIO_RECORD_SIZE = 171;
struct cyc_fds_audio_record {
    uint8_t bytes[FDS_AUDIO_RECORD_SIZE];
};
unsigned cyc_fds_audio_state(cyc_fds_audio_record* record);
