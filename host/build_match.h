// Whether a loaded image is the one the generated module was made from: the
// digest of its cartridge metadata, tried for the header forms the image may
// have been described with, and the PRG ROM hash.
#pragma once
#include <cstdint>

#include "machine/ines.h"

// FNV-1a 32 over the fifteen metadata words (each widened to 32 bits, little
// endian), with the header-kind and timing words given.
uint32_t cart_metadata_digest(const cart_info& info, uint32_t header_kind, uint32_t timing);

// The (header kind, timing) candidates tried for an image run in a region, in
// order. Returns their count (0 when the image's timing is not allowed in that
// region at all); out holds up to three pairs.
int cart_digest_candidates(const cart_info& info, uint32_t region, uint32_t out[3][2]);

// True when any candidate's digest equals expected.
bool cart_metadata_matches(const cart_info& info, uint32_t region, uint32_t expected);
