// Stand-in for the console API's RAM fill and save slots until the console
// API lands: no board has non-volatile memory yet.
#include "host/standins.h"

uint32_t cyc_ram_init = 0;

size_t cyc_nvram_size(unsigned) { return 0; }

bool cyc_nvram_export(unsigned, uint8_t* data, size_t size) { return size == 0 && data == nullptr; }

bool cyc_nvram_import(unsigned, const uint8_t* data, size_t size) { return size == 0 && data == nullptr; }
