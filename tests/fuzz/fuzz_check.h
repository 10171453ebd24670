// Shared pieces of the fuzz targets: a check that stops the run with a
// message (libFuzzer then saves the input that broke it), and the input as a
// file for the readers that take a path.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// A private scratch folder of this process under $TMPDIR, made on first use:
// the files the targets write and read live there. It is removed at a normal
// exit; libFuzzer often ends with _Exit, so scripts/fuzz.sh points TMPDIR at
// a folder of its own that it removes afterwards.
inline const std::string& fuzz_scratch_dir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ferl-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fuzz_scratch_dir(), ignored);
        });
        return pattern;
    }());
    return dir;
}

inline std::string fuzz_path(const char* name) { return fuzz_scratch_dir() + "/" + name; }

// Replaces the file at `path` with the bytes given.
inline void fuzz_write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (size) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string fuzz_read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}
