// Build tool of the tests: writes the source of a launcher digest constant
// for a ROM (the SHA-256 of its content after the header and trainer), so a
// launcher can be built that accepts a test program.
#include <cstdio>
#include <vector>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launcher_digest <rom.nes> <out.cpp>\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> data;
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back((uint8_t)c);
    std::fclose(f);
    size_t skip = data.size() > 6 ? 16 + ((data[6] & 4) ? 512 : 0) : 16;
    if (data.size() <= skip) {
        std::fprintf(stderr, "%s: no content after the header\n", argv[1]);
        return 2;
    }
    uint8_t digest[32];
    sha256(data.data() + skip, data.size() - skip, digest);
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    std::fprintf(out, "extern const char LAUNCHER_DIGEST[] = \"%s\";\n", sha256_hex(digest).c_str());
    return std::fclose(out) == 0 ? 0 : 2;
}
