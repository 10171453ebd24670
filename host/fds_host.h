// The host's disk path: start-up of a disk image (BIOS, load, disk save) and
// the disk lines at exit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/options.h"
#include "machine/ines.h"

// Loads the disk image with its BIOS and opens the disk save; fills the
// made-up cartridge record. False after the message was printed.
bool fds_host_startup(host_options& o, const char* rom, bool window, const uint8_t* image, size_t image_size,
                      cart_info* info);
// The disk-save path in force (null when saving is off).
const char* fds_host_save_path();
// The headless exit line of a disk program.
void fds_host_exit_line();
// The headless run's line on the loading assist: its status, its counters
// and the disk-load frames and time.
void fds_host_hle_line(long load_frames, double load_seconds, bool realtime, double run_seconds);
