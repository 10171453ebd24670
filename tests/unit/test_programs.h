// The project's assembled test programs (tests/asm, built into
// FERL_TESTPROG_DIR) read whole; empty when the image is missing. Also a run
// of a program frame by frame, on the native layer's run loop: a test that
// includes this includes native/run.h itself too, which puts it among the
// tests linked with every layer (tests/CMakeLists.txt reads the .cpp alone).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/audio_out.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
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
    // A silent run: sound output left on by a window test earlier in the same
    // process is turned off.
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

// A run with sound output on, frame by frame.
struct sound_run {
    std::vector<std::pair<uint64_t, uint64_t>> hashes;  // hardware and memory state after each frame
    std::vector<uint64_t> sound;  // per frame: hash of the samples it made (its count among them)
    uint64_t samples = 0;
    uint64_t loop_cycles_passed = 0, status_loop_cycles_passed = 0;  // by the run's loop passes
    uint64_t quick_cycles = 0;    // made by the interpreter's quick cycles
    std::vector<uint8_t> ram;     // CPU RAM at the end
};

// run_frame_hashes with sound on at `rate` Hz, the samples read after every
// frame. The output filters keep their state for the life of the process, so
// the run is made in a forked child: every run starts from the filter state
// this process has (empty `hashes` when the child failed or the image does
// not load).
inline sound_run run_frames_with_sound(const std::vector<uint8_t>& image, unsigned region, unsigned align,
                                       bool shortcuts, int frames, int rate = 48000) {
    sound_run r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        std::vector<uint64_t> out;
        if (cyc_load_ines(image.data(), image.size())) {
            cyc_set_region(region);
            cyc_power_on(align);
            apu_audio_enable(true, rate);
            int16_t buffer[4096];
            while (apu_audio_read(buffer, 4096) > 0) {
            }
            cyc_run_power_on();
            hw_shortcuts_off = shortcuts ? 0 : 1;
            const uint64_t passed = cpu_loop_cycles_passed, status_passed = cpu_status_loop_cycles_passed;
            const uint64_t quick = cpu_quick_cycles;
            uint64_t samples = 0;
            for (int f = 0; f < frames; ++f) {
                cyc_run_frame();
                // The samples first, as a host reads them at the frame's end
                // (the hashes below look at the APU too).
                uint64_t h = 0xCBF29CE484222325ull;
                int n;
                while ((n = apu_audio_read(buffer, 4096)) > 0) {
                    samples += uint64_t(n);
                    for (int i = 0; i < n; ++i) h = (h ^ uint16_t(buffer[i])) * 0x100000001B3ull;
                }
                out.push_back(cyc_hw_state_hash());
                out.push_back(cyc_mem_state_hash());
                out.push_back(h ^ samples);
            }
            out.push_back(samples);
            out.push_back(cpu_loop_cycles_passed - passed);
            out.push_back(cpu_status_loop_cycles_passed - status_passed);
            out.push_back(cpu_quick_cycles - quick);
            const uint8_t* ram = cyc_cpu_ram();
            for (int i = 0; i < 2048; i += 8) {
                uint64_t word;
                std::memcpy(&word, ram + i, 8);
                out.push_back(word);
            }
        }
        const char* p = reinterpret_cast<const char*>(out.data());
        size_t left = out.size() * sizeof(uint64_t);
        while (left) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) _exit(1);
            p += n;
            left -= size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<uint64_t> in;
    uint64_t buffer[512];
    std::string bytes;
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(reinterpret_cast<char*>(buffer), size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    in.resize(bytes.size() / sizeof(uint64_t));
    std::memcpy(in.data(), bytes.data(), in.size() * sizeof(uint64_t));
    if (in.size() != size_t(frames) * 3 + 4 + 256) return r;
    for (int f = 0; f < frames; ++f) {
        r.hashes.emplace_back(in[3 * f], in[3 * f + 1]);
        r.sound.push_back(in[3 * f + 2]);
    }
    const size_t at = size_t(frames) * 3;
    r.samples = in[at];
    r.loop_cycles_passed = in[at + 1];
    r.status_loop_cycles_passed = in[at + 2];
    r.quick_cycles = in[at + 3];
    r.ram.resize(2048);
    std::memcpy(r.ram.data(), in.data() + at + 4, 2048);
    return r;
}

// Either run: with sound on (in a child) or silent (here), in the same record.
inline sound_run run_program_frames(const std::vector<uint8_t>& image, unsigned region, unsigned align,
                                    bool shortcuts, int frames, bool sound) {
    if (sound) return run_frames_with_sound(image, region, align, shortcuts, frames);
    sound_run r;
    const uint64_t passed = cpu_loop_cycles_passed, status_passed = cpu_status_loop_cycles_passed;
    const uint64_t quick = cpu_quick_cycles;
    r.hashes = run_frame_hashes(image, region, align, shortcuts, frames);
    r.loop_cycles_passed = cpu_loop_cycles_passed - passed;
    r.status_loop_cycles_passed = cpu_status_loop_cycles_passed - status_passed;
    r.quick_cycles = cpu_quick_cycles - quick;
    const uint8_t* ram = cyc_cpu_ram();
    r.ram.assign(ram, ram + 2048);
    return r;
}
