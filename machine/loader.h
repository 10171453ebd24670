// The image loaders: turn an image in memory into the machine's cartridge.
// A failed load leaves the previous cartridge untouched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/ines.h"

struct cyc_fds_options;

bool cyc_load_ines(const uint8_t* data, size_t size);
bool cyc_load_fds(const uint8_t* bios, size_t bios_size, const uint8_t* image, size_t image_size,
                  const cyc_fds_options* options);

// Whether a decoded header describes a cartridge the board table can run:
// the general limits and each board's own constraints.
bool cyc_ines_acceptable(const cart_info& info);
