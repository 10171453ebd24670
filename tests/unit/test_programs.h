// The project's assembled test programs (tests/asm, built into
// FERL_TESTPROG_DIR) read whole; empty when the image is missing. Also a run
// of a program frame by frame, on the native layer's run loop: a test that
// includes this includes native/run.h itself too, which puts it among the
// tests linked with every layer (tests/CMakeLists.txt reads the .cpp alone).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "machine/audio_out.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "native/run.h"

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

// Hardware and memory state hashes after each of `frames` frames from power-on (none if `image` does not load).
inline std::vector<std::pair<uint64_t, uint64_t>> run_frame_hashes(const std::vector<uint8_t>& image,
                                                                    unsigned region, unsigned align,
                                                                    bool shortcuts, int frames) {
    std::vector<std::pair<uint64_t, uint64_t>> hashes;
    if (!cyc_load_ines(image.data(), image.size())) return hashes;
    // The PPU runs behind the CPU, and wait-loop rounds pass, only while the
    // APU steps quietly, which sound output (left on by a window test earlier
    // in the same process) rules out.
    apu_audio_enable(false, 0);
    cyc_set_region(region);
    cyc_power_on(align);
    cyc_run_power_on();
    // `shortcuts` false: the reference run, every shortcut off.
    hw_shortcuts_off = shortcuts ? 0 : 1;
    for (int f = 0; f < frames; ++f) {
        cyc_run_frame();
        hashes.emplace_back(cyc_hw_state_hash(), cyc_mem_state_hash());
    }
    hw_shortcuts_off = 0;
    return hashes;
}
