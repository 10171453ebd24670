// Serial EEPROM device of the Bandai boards: the 128-byte X24C01 (word
// address inside the control byte) and the 256-byte 24C02 (device address
// $A0). The board steps it with the clock and data line levels whenever it
// writes its lines; a finished write is stored 8949 CPU cycles after the stop
// condition, and the device ignores the bus until then.
#pragma once
#include <cstdint>

#include "cart/cart.h"

// CPU cycles from a stop condition to the end of the internal write.
constexpr uint64_t EEPROM_WRITE_CYCLES = 8949;

// One step with the new line levels (nonzero = high) at CPU cycle `cycle`.
void nes_eeprom_lines(nes_eeprom* e, uint8_t scl, uint8_t sda, uint64_t cycle);
// A byte has been shifted in: decode it by protocol state.
void nes_eeprom_received(nes_eeprom* e);
// Stores a pending page once its write time has come; returns whether the
// device is still busy with a write.
bool nes_eeprom_commit(nes_eeprom* e, uint64_t cycle);
