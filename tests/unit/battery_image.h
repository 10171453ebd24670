// A small cartridge with battery RAM for the runtime tests that exercise
// battery saves.
#pragma once
#include <string>

// NROM with 8 KB of battery RAM whose program stores $42 at $6000 and then
// waits forever.
inline std::string battery_image() {
    std::string h("NES\x1a\x02\x01\x02\x00\x01", 9);
    h += std::string(7, '\0');
    std::string prg(32768, '\xEA');
    const char code[] = "\xA9\x42\x8D\x00\x60\x4C\x05\x80";  // LDA #$42, STA $6000, JMP $8005
    prg.replace(0, 8, code, 8);
    prg.replace(0x7FFA, 6, "\x05\x80\x00\x80\x05\x80", 6);
    return h + prg + std::string(8192, '\0');
}
