// Stand-in board: PRG and CHR pages as mapped, no registers, no IRQ.
#include "cart/cart.h"

cart_state hw_cart;

void hw_cart_cpu_clock() {}
void hw_cart_cpu_clock_late() {}
bool hw_cart_cpu_read(uint16_t, uint8_t*) { return false; }
void hw_cart_cpu_read_snoop(uint16_t, uint8_t) {}
void hw_cart_cpu_write(uint16_t, uint8_t) {}
bool hw_cart_irq() { return false; }

uint8_t hw_cart_chr_read(uint16_t address) {
    if (!hw_cart.chr_data) return 0;
    uint32_t off = hw_cart.chr_off[(address >> 10) & 7] | (address & 0x3FF);
    if (hw_cart.chr_is_ram && hw_cart.chr_size) off %= hw_cart.chr_size;
    return hw_cart.chr_data[off];
}
void hw_cart_ppu_rd(uint8_t) {}
void hw_cart_ppu_addr_watched(uint16_t) {}
void hw_cart_ppu_data_read() {}
uint16_t hw_cart_nt_a10(uint16_t) { return 0; }
bool hw_cart_nt_read(uint16_t, uint8_t, uint8_t*) { return false; }
bool hw_cart_nt_write(uint16_t, uint8_t) { return false; }
uint32_t hw_cart_mmc5_chr_index(uint16_t address) { return address; }
double hw_cart_audio_level() { return 0.0; }
bool hw_cart_famicom_only() { return false; }
