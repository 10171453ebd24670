// The project's assembled test programs (tests/asm, built into
// FERL_TESTPROG_DIR) read whole; empty when the image is missing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_program(const char* name) {
    std::vector<uint8_t> image;
    const std::string path = std::string(FERL_TESTPROG_DIR) + "/" + name + ".nes";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
        std::fclose(f);
    }
    return image;
}
