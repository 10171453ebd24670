// The console API: the machine's face towards the hosts, the session and
// extras layer, states, mods and tools. Power-on and settings, the memories,
// the frame and the audio, the save slots, side-effect-free reads, and the
// determinism hashes and text dumps. Every call runs on the emulation thread
// between frames or before the first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Power and settings.
// CPU RAM fill at power-on: 0 pattern, 1 zeros, 2 $FF.
extern uint32_t region_request;  // region for the next power-on: 0 NTSC, 1 PAL
extern uint32_t cyc_ram_init;    // CPU RAM fill at power-on: 0 pattern, 1 zeros, 2 $FF
void cyc_power_on(unsigned align);
// Region of the next power-on, 0 NTSC or 1 PAL; false above 1 and for PAL
// while the disk system is loaded.
bool cyc_set_region(unsigned region);
unsigned cyc_region();
// True when the image is NES 2.0 and asks for PAL timing.
bool cyc_cart_region();
double cyc_cpu_hz();
double cyc_frame_seconds();
bool cyc_set_extra_scanlines(unsigned count);
unsigned cyc_extra_scanlines();
bool cyc_extra_scanlines_supported();
// Console type of the audio output filter: 0 default, 1 NES, 2 Famicom.
void cyc_set_console(int type);
int cyc_console();
const char* cyc_console_name(int type);
const char* cyc_hw_name();
bool cyc_is_fds();

// Memories; pointers stay valid until the next load.
uint8_t* cyc_cpu_ram();
uint8_t* cyc_cart_ram(size_t* size);
uint8_t* cyc_chr_ram(size_t* size);
uint8_t* cyc_ppu_ciram(size_t* size);
uint8_t* cyc_ppu_palette();
uint8_t* cyc_ppu_oam();
// 256 x 240 colour indices with emphasis bits.
const uint16_t* cyc_frame_index();
// The frame converted through the palette: 256 x 240 ARGB pixels.
const uint32_t* cyc_frame_argb();
bool cyc_debug_peek(uint16_t address, uint8_t* out);
uint64_t cyc_cycle_count();
// FNV-1a 32 of the PRG ROM bytes.
uint32_t cyc_prg_hash();

// Input and audio.
void cyc_set_controller(int port, uint8_t buttons);
bool cyc_audio_enable(int rate);
int cyc_audio_read(int16_t* buffer, int n);

// Save slots: 0 the cartridge's non-volatile memory, 1 the Datach EEPROM.
// Size in bytes (0: none); export and import need exactly that size.
size_t cyc_nvram_size(unsigned slot);
bool cyc_nvram_export(unsigned slot, uint8_t* data, size_t size);
bool cyc_nvram_import(unsigned slot, const uint8_t* data, size_t size);

// Hashes and dumps.
uint64_t cyc_mem_state_hash();
void cyc_mem_state_dump(FILE* out);
uint64_t cyc_hw_state_hash();
void cyc_hw_state_dump(FILE* out);
