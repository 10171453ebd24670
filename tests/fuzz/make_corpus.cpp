// Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<name>/):
// a few valid inputs per reader, made with the unit tests' own image builder
// and fixtures, and the refusal cases those tests use. The files are checked
// in; rerun this after changing it:
//   g++ -std=c++20 -I. tests/fuzz/make_corpus.cpp -o /tmp/make_corpus && /tmp/make_corpus tests/fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/ines_images.h"

namespace {

// Builds small byte strings in memory and saves each as one seed file under a directory named
// after its fuzz target. main stores its argument in root first, because put reads it for the path
// of each file; after that the generator functions run one after another and share no other state,
// so their order does not matter. Binary seeds are built as byte vectors and text seeds as
// strings, and both end up in the put overload that takes a pointer and a size. A failed write
// ends the program, so a run that returns 0 has written the whole set.
std::string root;

// The other two overloads come down to this one. Existing directories are accepted and "wb"
// truncates, so a rerun replaces seeds of the same name but leaves files whose seed was renamed or
// dropped.
void put(const std::string& target, const std::string& name, const void* data, size_t size) {
    const std::string dir = root + "/" + target;
    std::filesystem::create_directories(dir);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    // The result of fclose counts too: buffered bytes may reach the disk only then, so a full disk
    // can show up there first.
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(name.c_str());
        std::exit(1);
    }
}
// Passes the string's own size, so NUL bytes inside the text reach the file.
void put(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, text.data(), text.size());
}
void put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    put(target, name, bytes.data(), bytes.size());
}

// The spinning program (position independent: it branches back to itself)
// at the start of every 4 KB page, with the vectors at the end of each, so it
// runs whichever pages a board maps at power-on.
void spin_program(std::vector<uint8_t>& image, size_t prg_offset, size_t prg_bytes) {
    // CLV clears the overflow flag, so BVC is always taken. Its offset counts from the byte after
    // it: 9 - 3 = 6, the CLV again. A JMP would need an absolute address and so tie the code to
    // one page.
    const uint8_t spin[] = {0x78, 0xA9, 0x1E, 0x8D, 0x01, 0x20, 0xB8, 0x50, 0xFD};  // sei; lda; sta $2001; clv; bvc -3
    // Only whole 4 KB pages are filled. 16384 bytes get four copies, and a shorter rest would stay
    // as it was.
    for (size_t page = 0; page + 4096 <= prg_bytes; page += 4096) {
        std::memcpy(&image[prg_offset + page], spin, sizeof spin);
        // Three little-endian vectors, NMI at 0xFFA, reset at 0xFFC and IRQ at 0xFFE, share one
        // target, so an interrupt also lands in the spin.
        for (size_t v = 0xFFA; v < 0x1000; v += 2) {
            image[prg_offset + page + v] = 0x00;
            image[prg_offset + page + v + 1] = 0xF0;  // $F000: the start of whichever page is mapped there
        }
    }
}

// 16 bits wide because 552 does not fit in a byte. Boards 6 and 20 must stay out of this list:
// they are refusal cases below.
const uint16_t BOARDS[] = {0,  1,  2,  3,   4,   5,   7,   9,   10,  11,  13,  16,  18,  19,  21,  22,
                           23, 24, 25, 26,  31,  32,  33,  34,  40,  41,  48,  64,  65,  66,  67,  68,
                           69, 70, 71, 72,  73,  75,  76,  77,  78,  79,  80,  82,  85,  86,  87,  88,
                           89, 92, 93, 94,  95,  96,  97,  101, 113, 118, 119, 140, 144, 146, 148, 152,
                           153, 154, 155, 157, 158, 159, 180, 184, 185, 206, 207, 210, 228, 232, 552};

void images() {
    // Every board as a small NES 2.0 image: 4 KB of PRG (exponent form) and
    // 8 KB of CHR RAM, or 8 KB of CHR ROM for the boards that need one.
    for (uint16_t board : BOARDS) {
        const bool chr_rom = board == 19 || board == 68 || board == 77 || board == 119 || board == 185 ||
                             board == 210;
        // With 0x0F in byte 9 the PRG size byte is read as exponent and multiplier: 12 << 2 is
        // exponent 12, multiplier bits 0, so 2^12 * 1 = 4096 bytes. The low half of byte 11 is a
        // shift for CHR RAM: 64 << 7 = 8 KB, and 64 << 9 = 32 KB for board 96.
        ines_hdr h{.prg_kb = 4, .chr_kb = uint32_t(chr_rom ? 8 : 0), .mapper = board, .nes2 = true,
                   .b9 = 0x0F, .b11 = uint8_t(chr_rom ? 0 : board == 96 ? 0x09 : 0x07), .prg_lo = 12 << 2};
        // These two carry 8 KB of CHR RAM beside their CHR ROM, so this must come after the
        // initializer that set the byte to 0.
        if (board == 77 || board == 119) h.b11 = 0x07;
        if (board == 77) h.flags = 8;
        if (board == 210) h.sub = 1;
        // The high half of byte 10 sizes the battery-backed RAM by the same shift: 64 << 7 = 8 KB
        // here, and 64 << 1 = 128 bytes for board 159.
        if (board == 153) h.b10 = 0x70;
        if (board == 159) h.b10 = 0x10;
        std::vector<uint8_t> v = ines_image(h, 4096, chr_rom ? 8192 : 0);
        spin_program(v, 16, 4096);
        put("image", "nes2-board-" + std::to_string(board), v);
    }
    // iNES 1.0 forms: NROM with CHR ROM, MMC1 with a battery and CHR RAM,
    // MMC3 with a trainer.
    {
        std::vector<uint8_t> v = ines_image(ines_hdr{.prg_kb = 16, .chr_kb = 8});
        spin_program(v, 16, 16384);
        put("image", "ines-nrom", v);
        v = ines_image(ines_hdr{.prg_kb = 16, .chr_kb = 0, .mapper = 1, .flags = 2});
        spin_program(v, 16, 16384);
        put("image", "ines-mmc1-battery", v);
        v = ines_image(ines_hdr{.prg_kb = 16, .chr_kb = 8, .mapper = 4, .flags = 4});
        // The trainer's 512 bytes sit between the 16-byte header and the PRG, so the program
        // starts that much later.
        spin_program(v, 16 + 512, 16384);
        put("image", "ines-mmc3-trainer", v);
    }
    // Refusals of the loader's table test, on the small form.
    const struct {
        const char* name;
        ines_hdr h;
    } refused[] = {
        {"refused-nes2-submapper-1", {.nes2 = true, .sub = 1}},
        {"refused-no-chr", {.chr_kb = 0, .nes2 = true}},
        {"refused-chr-rom-and-ram", {.nes2 = true, .b11 = 7}},
        {"refused-vs-system", {.console = 1}},
        {"refused-dendy", {.nes2 = true, .b12 = 3}},
        {"refused-prg-ram", {.nes2 = true, .b10 = 0xBB}},
        {"refused-chr-ram", {.chr_kb = 0, .nes2 = true, .b11 = 0x0F}},
        {"refused-board-6", {.mapper = 6}},
        {"refused-disk-board", {.mapper = 20}},
        {"refused-mmc1-four-screen", {.chr_kb = 0, .mapper = 1, .flags = 8}},
        {"refused-exponent-too-large", {.nes2 = true, .b9 = 0x0F, .prg_lo = 0x6C}},
    };
    for (const auto& r : refused) {
        ines_hdr h = r.h;
        h.prg_kb = 16;
        // Only the last entry sets prg_lo: 0x6C is exponent 27, which announces 128 MB. The file
        // still carries just 4096 bytes, which keeps the seed small.
        const bool exponent = h.prg_lo >= 0;
        std::vector<uint8_t> v = ines_image(h, exponent ? 4096 : 16384, h.chr_kb * 1024);
        put("image", r.name, v);
    }
    // Six bytes, so the signature is right but the 16-byte header is cut off.
    put("image", "refused-short", std::vector<uint8_t>{'N', 'E', 'S', 0x1A, 1, 1});

    // Disk images: a raw side, a header image announcing two sides, a QD side
    // with its stored CRC.
    static const uint8_t SIGNATURE[15] = {0x01, '*', 'N', 'I', 'N', 'T', 'E', 'N', 'D', 'O', '-', 'H', 'V', 'C', '*'};
    std::vector<uint8_t> raw(65500, 0);
    std::memcpy(raw.data(), SIGNATURE, 15);
    put("image", "disk-raw", raw);
    std::vector<uint8_t> header(16 + 65500, 0);
    std::memcpy(header.data(), "FDS\x1A", 4);
    // Announces two sides while the data holds one side of 65500 bytes.
    header[4] = 2;
    std::memcpy(header.data() + 16, SIGNATURE, 15);
    put("image", "disk-header-short", header);
    std::vector<uint8_t> qd(65536, 0);
    std::memcpy(qd.data(), SIGNATURE, 15);
    // Block 1 takes bytes 0 to 55 and its CRC bytes 56 and 57, so the code of block 2 belongs at
    // 58.
    qd[58] = 2;
    uint16_t crc = 0x8408;  // the disk CRC-16 over the first 56 bytes
    // Bits go in lowest first, with 0x8408 as the reflected polynomial. The equal start value is
    // what a zero register holds after a byte 0x80: seven plain shifts bring it to 1, and the
    // eighth gives 0x8408. The signature must already be in place, as it is part of the sum.
    for (size_t i = 0; i < 56; ++i) {
        crc ^= qd[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    // Stored low byte first.
    qd[56] = uint8_t(crc);
    qd[57] = uint8_t(crc >> 8);
    put("image", "disk-qd", qd);
}

// Joins the words with single NUL bytes, the separator at which the options target splits its
// input. The program name is left out because that target puts its own in front.
std::string words(std::initializer_list<const char*> list) {
    std::string out;
    for (const char* w : list) {
        // No separator is written while the output is empty, so leading empty words would vanish;
        // the lists here have none.
        if (!out.empty()) out.push_back('\0');
        out += w;
    }
    return out;
}

void options() {
    put("options", "headless", words({"game.nes", "--headless", "--frames", "120", "--hash-out", "h.txt"}));
    put("options", "window", words({"game.nes", "--tcp", "4370", "--config", "c.ini", "--hidden", "--exit-after", "60"}));
    put("options", "barcode", words({"game.nes", "--barcode", "4901234567894", "--barcode-frame", "30",
                                     "--barcode-module-cycles", "1000"}));
    put("options", "ranges", words({"--ring-out", "r.bin", "--ring-frames", "1:5", "--frame-log", "f.bin",
                                    "--frame-log-frames", "0:9", "--frame-log-at", "mesen"}));
    put("options", "states", words({"--save-state", "10:a.state", "--save-state", "20:b.state", "--load-state", "a"}));
    put("options", "disk", words({"disk.fds", "--fds-boot-disk", "1B", "--fds-profile", "hardware", "--fds-crc",
                                  "mesen", "--fds-write-at", "head", "--fds-crc-check", "--fds-write-protect"}));
    put("options", "present", words({"--present-out", "p.png", "--present-every", "5", "--present-size", "320x240"}));
    put("options", "misc", words({"--region", "pal", "--ram-init", "ones", "--console", "famicom", "--zapper-port",
                                  "2", "--extra-scanlines", "20", "--interp-only", "--spam", "1", "2"}));
    put("options", "refused-zapper-port", words({"--zapper-port", "3"}));
    put("options", "refused-region", words({"--region", "secam"}));
    // The range runs backwards, unlike the 1:5 in the ranges seed.
    put("options", "refused-range", words({"--ring-frames", "5:1"}));
    put("options", "refused-unknown", words({"game.nes", "--bogus"}));
}

const char* const DEFAULT_FILE =
    "# Carvallex cycle-backend settings: the launcher, the in-game menu and the\n"
    "# window write this file. Keys are SDL key and controller names.\n"
    "[Display]\nWindowScale = 3\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\nVSync = 0\n"
    "HdPackEnabled = 1\nHdPackDir = \n"
    "[Audio]\nEnabled = 1\nVolume = 100\n"
    "[Input]\nPlayer1Source = 1\nPlayer1Device = \nPlayer1Deadzone = 30\n"
    "Player2Source = 2\nPlayer2Device = \nPlayer2Deadzone = 30\n"
    "[Launcher]\nSkipLauncher = 0\n"
    "[Netplay]\nPlayerName = \n"
    "[Zapper]\nMouse = 1\nCrosshair = 1\n"
    "[FDS]\n# on, off, or default (the game's own setting)\nAutoSwap = default\nFastLoad = default\n"
    "# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\nBios = \n"
    "[Keyboard.Player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n"
    "[Gamepad.Player1]\na = a\nb = x\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\n"
    "[Keyboard.Player2]\na = None\nb = None\nselect = None\nstart = None\nup = None\ndown = None\nleft = None\n"
    "right = None\n"
    "[Gamepad.Player2]\na = a\nb = x\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\n"
    "[Keyboard.Shortcuts]\ndisk = D\nmenu = Escape\nfast_forward = Tab\nscreenshot = F12\nfullscreen = F11\n"
    "save_state = F8\nload_state = F9\n"
    "[Gamepad.Shortcuts]\ndisk = leftshoulder\nmenu = rightshoulder\nfast_forward = righttrigger+\n"
    "screenshot = none\nfullscreen = none\nsave_state = none\nload_state = none\n"
    "[Game]\nViewMode = 0\n";

void settings() {
    put("settings", "default", DEFAULT_FILE);
    // Mixes letter case, tabs and padding, a trailing comment, flags given as words, and values
    // outside the checked ranges, such as Fullscreen = 9 where the target allows 0 to 2.
    put("settings", "values",
        "[display]\n  windowscale\t=  2  \nFullscreen = 9\nHdPackDir = /packs\n[Audio]\nVolume = 50 ; loud\n"
        "[Netplay]\nPlayerName = someone\n[Input]\nPlayer1Device = 030000005e0400008e02000014010000\n"
        "[Zapper]\nMouse = OFF\nCrosshair = True\n[FDS]\nAutoSwap = on\nFastLoad = yes\nBios = bios.rom\n"
        "[Gamepad.Player1]\na = a+b\nb = lefty-\n[Keyboard.Shortcuts]\nmenu = lctrl\n[Game]\nViewMode = two\n");
    // Covers a key before any section, an unclosed header, a number with a letter behind it, one
    // too big for 32 bits, an empty flag and unknown keys.
    put("settings", "refused-lines",
        "WindowScale = 1\n[Display\nWindowScale = 5\nWindowScale = 3x\n[Audio]\nVolume = 99999999999\n"
        "[Zapper]\nMouse = \nTrigger = 1\n[Input]\nplayer1source = 0\nPlayer3Source = 0\n");
    // Has one of the two Zapper keys, so the target's merge of legacy keys meets a file with the
    // other one absent.
    put("settings", "keybinds", "[Zapper]\nMouse = 0\n");
    put("settings", "tcp-port", "4370\n");
}

void miss_log() {
    // 4294967295 is the largest 32-bit count, so merging this file twice must saturate there,
    // while the count of 1 becomes 2.
    put("miss_log", "written",
        "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n"
        "# Written by cyc_interp --miss-log (merged across runs).\n4k:00:8000 1\n4k:03:C123 4294967295\n");
    put("miss_log", "forms", "4k:1F:C000 5\n4k:1f:c000\n3:9000 2\n8000\n8123 9\n");
    // Sits just past the limits: bank 20 follows the 1F of the forms seed, 7FFF lies one below
    // 8000 and 10000 one above FFFF.
    put("miss_log", "refused", "4k:20:C000 5\n4k:01:7FFF 3\n4k:01:10000 3\n10:8000 1\n7FFF 9\n# 4k:00:8000 9\nseed me\n");
}

void capture_log() {
    // Two hex digits per byte: once the odd positions are set to A, this reads as 1026 bytes of
    // EA, the 6502's NOP.
    std::string all, data(2 * 1026, 'E');
    // Lists all 1024 addresses from 0400 to 07FF, with a comma before each but the first. The
    // longest piece, ",07FF", takes six bytes with its terminator.
    for (unsigned a = 0x400; a < 0x800; ++a) {
        char text[8];
        std::snprintf(text, sizeof text, a == 0x400 ? "%04X" : ",%04X", a);
        all += text;
    }
    for (size_t k = 1; k < data.size(); k += 2) data[k] = 'A';
    put("capture_log", "records",
        "# RAM code\ninsn 0300 A9 5\ninsn 0300 A907 2\ninsn 0302 8D0020 1\nvolatile 0302 07 00000001 4\n"
        "code 0400 00000000 9 0400,0402\ndata " + data + "\n");
    // substr(2) drops one byte from the data, the last code line has no data line after it, and
    // the text ends without a newline.
    put("capture_log", "malformed",
        "# comment\r\ngarbage\ninsn 0800 EA 5\ninsn 0210 ZZ 3\ninsn 0211 a9 7\r\nvolatile 0301 1FF 0 1\n"
        "code 0400 00000000 9 " + all + "\ndata " + data + "\ncode 0000 00000000 3 0000\ndata " + data.substr(2) +
        "\ncode 0000 0 1 0000\ninsn 0212 60 2");
}

// The cycle count goes first as four raw bytes in the host's byte order, then the digits without a
// terminator.
std::string barcode(uint32_t cycles, const char* digits) {
    std::string out(reinterpret_cast<const char*>(&cycles), 4);
    return out + digits;
}

void barcode_seeds() {
    put("barcode", "ean13", barcode(1000, "4901234567894"));
    put("barcode", "ean8", barcode(1, "96385074"));
    put("barcode", "upca", barcode(1000000, "036000291452"));
    // The digits before the last sum to 24 + 3 * 34 = 126, so the valid check digit is 4, and 5 is
    // off by one.
    put("barcode", "refused-check-digit", barcode(1000, "4901234567895"));
    put("barcode", "refused-length", barcode(1000, "123456789"));
    put("barcode", "refused-cycles", barcode(0, "4901234567894"));
}

void zapper() {
    // Nine bytes a point: two raw floats and the trigger.
    auto point = [](float x, float y, uint8_t trigger) {
        std::string out(reinterpret_cast<const char*>(&x), 4);
        out.append(reinterpret_cast<const char*>(&y), 4);
        out.push_back(char(trigger));
        return out;
    };
    put("zapper", "aim-and-fire", std::string("\x01\x40", 2) + point(128, 120, 1) + point(-3, 10, 0));
    // x = 300 lies right of the 256-pixel picture, and y = 239.5 falls in the last of its 240
    // lines.
    put("zapper", "wide", std::string("\x02\x60", 2) + point(300, 239.5f, 1) + point(31.9f, 0, 0));
    // The explicit length is needed: without it the string would end at the first NUL and lose
    // both leading bytes.
    put("zapper", "detached", std::string("\x00\x00", 2) + point(10, 10, 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    root = argv[1];
    images();
    options();
    settings();
    miss_log();
    capture_log();
    barcode_seeds();
    zapper();
    return 0;
}
