// Fixtures that point the cartridge record at their own buffers first hand
// back the buffers a previous loader call allocated (the loader would free
// them at its next load; a fixture that overwrites the pointers would leak
// them instead). Pointers equal to the fixture's own buffers are kept.
#pragma once
#include <cstdlib>

#include "cart/cart.h"

inline void release_loaded_cart(const void* own_prg = nullptr, const void* own_chr = nullptr) {
    if (hw_cart.prg_data != own_prg) std::free(hw_cart.prg_data);
    if (hw_cart.chr_data != own_chr) std::free(hw_cart.chr_data);
    hw_cart.prg_data = nullptr;
    hw_cart.chr_data = nullptr;
}
