// One row of the generated module's table of declared function-hook sites
// (cyc_native_hook_sites): the module declares the sites, the extensions'
// hook layer validates and serves them.
#pragma once
#include <cstdint>

struct cyc_hook_site {
    const char* name;        // may be null
    uint16_t address;        // CPU address of the site
    uint8_t signature_len;   // 0-16 code bytes checked at validation; 0: no check
    uint8_t spare;
    uint32_t signature_crc;  // CRC-32 of the signature bytes from the address on
};
