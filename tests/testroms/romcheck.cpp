// Runs one public test ROM through FerlRuntime headless and judges the result
// from the memory dump of the last frame:
//  - ROMs that report through $6000 (status byte, $80 while running, the
//    signature DE B0 61 at $6001, text from $6004) when the board has RAM there;
//  - otherwise the text the ROM printed into the first nametable.
// Usage: romcheck <FerlRuntime> <rom> <frames> <workdir> [pass-text [options]]
// (options: more FerlRuntime arguments, comma-separated). An empty pass text
// is refused, since every screen contains it. A ROM that is not there ends
// with 77, which the suite reports as skipped.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Rows "name OFFS: XX XX ..." of a memory dump, gathered per name.
std::map<std::string, std::vector<unsigned char>> read_dump(const std::string& path) {
    std::map<std::string, std::vector<unsigned char>> blocks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name, offset;
        if (!(ls >> name >> offset) || offset.empty() || offset.back() != ':') continue;
        if (name == "frame") continue;
        std::string byte;
        auto& block = blocks[name];
        while (ls >> byte) block.push_back((unsigned char)std::strtoul(byte.c_str(), nullptr, 16));
    }
    return blocks;
}

std::string nametable_text(const std::vector<unsigned char>& ciram) {
    std::string text;
    for (size_t row = 0; row < 30 && (row + 1) * 32 <= ciram.size(); ++row) {
        std::string line;
        for (size_t col = 0; col < 32; ++col) {
            unsigned char c = ciram[row * 32 + col];
            line += (c >= 0x20 && c < 0x7F) ? char(c) : ' ';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

bool contains_ci(const std::string& hay, const std::string& needle) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower((unsigned char)c));
        return s;
    };
    return lower(hay).find(lower(needle)) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: romcheck <FerlRuntime> <rom> <frames> <workdir> [pass-text [options]]\n");
        return 2;
    }
    std::string runtime = argv[1], rom = argv[2], workdir = argv[4];
    long frames = std::atol(argv[3]);
    std::string pass_text = argc > 5 ? argv[5] : "passed";
    if (pass_text.empty()) {
        std::printf("romcheck: an empty pass text would accept any screen\n");
        return 2;
    }
    std::string options;
    if (argc > 6 && argv[6][0]) {
        for (char c : std::string(argv[6])) {
            if (c == ',')
                options += "' '";
            else if (c == '\'')
                options += "'\\''";
            else
                options += c;
        }
        options = " '" + options + "'";
    }
    struct stat st;
    if (stat(rom.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("test ROM not found: %s (set -DFERL_TESTROMS=<folder>)\n", rom.c_str());
        return 77;
    }
    std::string base = rom.substr(rom.find_last_of('/') + 1);
    // The files are named after the ROM and the options, so that entries of
    // one ROM with different options, run side by side, never share one.
    std::string files = workdir + "/" + base;
    if (argc > 6 && argv[6][0]) {
        files += '.';
        for (char c : std::string(argv[6])) files += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    std::string dump = files + ".mem.txt";
    std::remove(dump.c_str());
    std::string cmd = "'" + runtime + "' '" + rom + "'" + options + " --frames " + std::to_string(frames) +
                      " --mem-frame " + std::to_string(frames - 1) + " --mem-out '" + dump + "' > '" + files +
                      ".out.txt' 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        std::printf("FerlRuntime failed (status %d) on %s; its output is in %s.out.txt\n", rc, rom.c_str(),
                    files.c_str());
        return 1;
    }
    auto blocks = read_dump(dump);
    if (blocks.empty()) {
        std::printf("no memory dump written for %s\n", rom.c_str());
        return 1;
    }
    const auto& wram = blocks["wram"];
    if (wram.size() >= 5 && wram[1] == 0xDE && wram[2] == 0xB0 && wram[3] == 0x61) {
        std::string text;
        for (size_t i = 4; i < wram.size() && wram[i]; ++i) text += char(wram[i]);
        std::printf("%s: status $%02X\n%s\n", base.c_str(), wram[0], text.c_str());
        if (wram[0] == 0x80) std::printf("still running after %ld frames\n", frames);
        return wram[0] == 0 ? 0 : 1;
    }
    std::string text = nametable_text(blocks["ciram"]);
    std::printf("%s: screen text\n%s", base.c_str(), text.c_str());
    if (contains_ci(text, "fail") || contains_ci(text, "error")) return 1;
    return contains_ci(text, pass_text) ? 0 : 1;
}
