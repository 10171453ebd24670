// Pure pieces of the headless host: numbered picture names, the miss-log
// merge and written form, the WAV header, and the build-match digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "host/build_match.h"
#include "host/numbered_path.h"
#include "host/outputs.h"
#include "native/run.h"

namespace headless_outputs_test {

namespace {

// The expected names fix the rules for finding the extension. Only a dot after the last slash or
// backslash counts, so "dir.old/frame" has no extension and the number goes at its end. With
// several dots the last one is used, and a leading dot counts too, so ".hidden" becomes
// "_00002.hidden". Five digits is a minimum width: frame 123456 keeps all six.
TEST(NumberedPath, InsertsTheFrameBeforeTheExtension) {
    struct row {
        const char* path;
        long frame;
        const char* expected;
    };
    const row rows[] = {
        {"shots/a.png", 12, "shots/a_00012.png"},
        {"out", 3, "out_00003.png"},
        {"dir.old/frame", 7, "dir.old/frame_00007.png"},
        {"dir.old\\frame", 7, "dir.old\\frame_00007.png"},
        {"a\\b.c/d.bmp", 1, "a\\b.c/d_00001.bmp"},
        {"x.tar.gz", 0, "x.tar_00000.gz"},
        {"shot.png", 123456, "shot_123456.png"},
        {".hidden", 2, "_00002.hidden"},
    };
    for (const row& r : rows) {
        char out[1024];
        numbered_path(out, r.path, r.frame);
        EXPECT_STREQ(out, r.expected) << r.path;
    }
}

// The miss table has one counter for each pair of 4 KB page and address in $8000-$FFFF. A page
// gets 32768 slots rather than 4096 because the CPU address is kept whole, so 32 pages need
// 1048576 counters.
constexpr uint64_t PAGES = 32;
constexpr uint64_t SLOTS = PAGES * 32768;

// Masking with 0x7FFF turns a CPU address into an offset within the page's block: page 0x1F at
// $C000 gives 31 * 32768 + 0x4000 = 1032192. The mask does no range check, so $0000 and $8000 give
// the same slot.
uint64_t index_of(uint64_t page, unsigned address) { return page * 32768 + (address & 0x7FFF); }

TEST(MissLog, MergeLineForms) {
    std::vector<uint32_t> table(SLOTS);
    uint32_t saved_off = hw_cart.prg_off[0];
    // A line with a bare address names no bank and is counted under the page mapped there, so this
    // global decides the result of the "8000" and "8123" rows.
    hw_cart.prg_off[0] = 5u << 12;  // 4 KB page 5 mapped at $8000
    struct row {
        const char* line;
        bool used;
        uint64_t index;
        uint32_t after;
    };
    // The rows share one table and their order matters: the first three add to the same slot,
    // giving 5, then 6, then 7. The bank number is hexadecimal, and an 8 KB bank covers two 4 KB
    // pages with address bit 12 choosing between them, so bank 3 at $9000 is page 3 * 2 + 1 = 7.
    // Bank 0x10 would begin at page 32, one past the last.
    const row rows[] = {
        {"4k:1F:C000 5\n", true, index_of(0x1F, 0xC000), 5},
        {"4k:1F:C000 0\n", true, index_of(0x1F, 0xC000), 6},  // 0 counts as one
        {"4k:1f:c000\n", true, index_of(0x1F, 0xC000), 7},    // missing count: one
        {"4k:20:C000 5\n", false, 0, 0},                      // page beyond the table
        {"4k:01:7FFF 3\n", false, 0, 0},                      // below $8000
        {"4k:01:10000 3\n", false, 0, 0},                     // beyond $FFFF
        {"3:9000 2\n", true, index_of(7, 0x9000), 2},         // 8 KB bank 3, upper half
        {"3:8000 2\n", true, index_of(6, 0x8000), 2},         // 8 KB bank 3, lower half
        {"10:8000 1\n", false, 0, 0},                         // bank 16 of 16
        {"8000\n", true, index_of(5, 0x8000), 1},             // the page mapped there now
        {"8123 9\n", true, index_of(5, 0x8123), 9},
        {"7FFF 9\n", false, 0, 0},
        {"# 4k:00:8000 9\n", false, 0, 0},
        {"seed me\n", false, 0, 0},
        {"\n", false, 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(miss_log_merge_line(r.line, table.data(), SLOTS), r.used) << r.line;
        // A refused row carries 0 for its index and count only as filler, and slot 0 is a real one
        // (page 0 at $8000), so it is not looked up here.
        if (r.used) {
            EXPECT_EQ(table[r.index], r.after) << r.line;
        }
    }
    // Nothing else was touched by the refused lines.
    uint64_t total = 0;
    // Summing the whole table catches a count that landed in a slot no row names. The 7 in the
    // expected total is the slot the first three rows share.
    for (uint32_t v : table) total += v;
    EXPECT_EQ(total, 7u + 2 + 2 + 1 + 9);
    // The checks above are EXPECTs, which do not leave the test when they fail, so the global is
    // put back either way.
    hw_cart.prg_off[0] = saved_off;
}

// In 32 bits 0xFFFFFFF0 plus 0xFFFFFFFF would wrap to 0xFFFFFFEF, and one more on a full counter
// would wrap to 0. Both must stay at the maximum instead. The lines also show that a missing
// newline is accepted.
TEST(MissLog, CountsSaturate) {
    std::vector<uint32_t> table(SLOTS);
    table[index_of(2, 0x9000)] = 0xFFFFFFF0u;
    ASSERT_TRUE(miss_log_merge_line("4k:02:9000 4294967295", table.data(), SLOTS));
    EXPECT_EQ(table[index_of(2, 0x9000)], 0xFFFFFFFFu);
    ASSERT_TRUE(miss_log_merge_line("4k:02:9000 1", table.data(), SLOTS));
    EXPECT_EQ(table[index_of(2, 0x9000)], 0xFFFFFFFFu);
}

TEST(MissLog, WrittenFormAndMergeAcrossRuns) {
    std::vector<uint32_t> run(SLOTS);
    // The higher page is filled first, yet the expected text lists page 00 before 1F: lines follow
    // table order, and slots with a zero count get none.
    run[index_of(0x1F, 0xC000)] = 5;
    run[index_of(0, 0x8000)] = 1;
    std::vector<uint32_t> ram(65536);
    // Each RAM address has 32 bytes, a bitmap with one bit for each of the 256 opcode values.
    std::vector<uint8_t> opcodes(65536 * 32);
    auto ops = reinterpret_cast<uint8_t(*)[32]>(opcodes.data());
    ram[0x0300] = 4;
    ops[0x0300][0] = 0x03;  // two opcodes began there
    ram[0x0700] = 1;
    // A bit in the last byte makes sure the opcode count covers all 32 bytes of the row.
    ops[0x0700][31] = 0x80;

    std::string text;
    miss_log_format(&text, "game", run.data(), SLOTS, ram.data(), ops);
    EXPECT_EQ(text,
              "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n"
              "# Written by game --miss-log (merged across runs).\n"
              "4k:00:8000 1\n"
              "4k:1F:C000 5\n"
              "#\n# 2 RAM addresses also started an instruction this run (not seedable).\n"
              "# 'opcodes' is how many distinct opcode bytes ever began an instruction\n"
              "# there; 1 means only operands change at that address.\n"
              "# address count opcodes\n"
              "# 0300 4 2\n"
              "# 0700 1 1\n"
              "# 1 addresses with one opcode, 1 with several\n");

    // A second run that counted the same start five times reads the first
    // run's file back: the RAM comments are not merged.
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    // The merge reads from the stream's current position, which is at the end after the write. C
    // also requires a reposition between writing and reading the same stream.
    std::rewind(f);
    std::vector<uint32_t> second(SLOTS);
    second[index_of(0x1F, 0xC000)] = 5;
    miss_log_merge(f, second.data(), SLOTS);
    std::fclose(f);
    EXPECT_EQ(second[index_of(0x1F, 0xC000)], 10u);
    EXPECT_EQ(second[index_of(0, 0x8000)], 1u);
    // The RAM address $0300 has the same low 15 bits as $8300, so a RAM line merged by mistake
    // into page 0 would show up here.
    EXPECT_EQ(second[index_of(0, 0x8300)], 0u);
}

TEST(MissLog, OverlongLinesAreDropped) {
    // The start of the long line is a valid entry by itself, so a reader that parsed a cut-off
    // piece would count 1 at $8000. The short line after it must still be merged.
    std::string line = "4k:00:8000 1" + std::string(200, ' ') + "x\n4k:00:8001 2\n";
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    std::fwrite(line.data(), 1, line.size(), f);
    std::rewind(f);
    std::vector<uint32_t> table(SLOTS);
    miss_log_merge(f, table.data(), SLOTS);
    std::fclose(f);
    EXPECT_EQ(table[index_of(0, 0x8000)], 0u);
    EXPECT_EQ(table[index_of(0, 0x8001)], 2u);
}

std::string temp_dir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array. An
    // empty result means failure, which the caller asserts on.
    char tmpl[] = "/tmp/ferl_missXXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

TEST(MissLog, FileIsMergedAndReplacedOrLeftAlone) {
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    uint64_t slots = cyc_run_miss_slots();
    // At least one element is allocated so that data() points to real storage even when the slot
    // count is 0.
    std::vector<uint32_t> table(slots ? slots : 1);
    uint32_t* saved = cyc_run_miss;
    cyc_run_miss = table.data();

    std::string path = dir + "/miss.txt";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("# old\n", f);
        std::fclose(f);
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(write_miss_log(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "miss-log: 0 ROM addresses started an instruction on the interpreter this run -> " + path + "\n");
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(f);
    char first[128] = "";
    ASSERT_TRUE(std::fgets(first, sizeof first, f));
    std::fclose(f);
    // The header in first place shows that the old content was replaced, not appended to.
    EXPECT_STREQ(first, "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n");

    // A folder that does not exist: the failure is reported and the success
    // line is not printed.
    std::string bad = dir + "/missing/miss.txt";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_miss_log(bad.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write " + bad + ": No such file or directory\n");

    cyc_run_miss = saved;
    std::remove(path.c_str());
    // A directory can be removed only once it is empty, so the file goes first.
    std::remove(dir.c_str());
}

TEST(Wav, HeaderSizesFollowTheSampleCount) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    // The header is first written for zero samples, to hold its 44 bytes, and written again once
    // the count is known. The second call must go back to the start and then return to the end, 44
    // + 10 * 2 = 64, so that later writes would not overwrite samples.
    wav_header(f, 48000, 0);
    EXPECT_EQ(std::ftell(f), 44);
    const int16_t samples[10] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    std::fwrite(samples, 2, 10, f);
    wav_header(f, 48000, 10);
    EXPECT_EQ(std::ftell(f), 64);  // back at the end
    std::rewind(f);
    wav_file_header h;
    ASSERT_EQ(std::fread(&h, sizeof h, 1, f), 1u);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(h.riff, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(h.wave, "WAVE", 4), 0);
    EXPECT_EQ(std::memcmp(h.fmt, "fmt ", 4), 0);
    EXPECT_EQ(std::memcmp(h.data, "data", 4), 0);
    // The RIFF size leaves out its own 8-byte start: 64 - 8 = 56.
    EXPECT_EQ(h.riff_size, 56u);
    EXPECT_EQ(h.data_size, 20u);
    EXPECT_EQ(h.fmt_size, 16u);
    EXPECT_EQ(h.format, 1);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.rate, 48000u);
    EXPECT_EQ(h.byte_rate, 96000u);
    EXPECT_EQ(h.block_align, 2);
    EXPECT_EQ(h.bits, 16);
}

// Base image for the digest tests. Fields not set here are zero through the value initialization,
// and changing one that enters the digest invalidates the constants expected below.
cart_info nrom() {
    cart_info info{};
    info.prg_rom = 32768;
    info.chr_rom = 8192;
    info.mirroring = 1;
    return info;
}

TEST(BuildMatch, DigestOfKnownMetadata) {
    // FNV-1a 32 over the fifteen little-endian words, worked out by hand.
    EXPECT_EQ(cart_metadata_digest(nrom(), 0, 0), 0xF9A1D004u);
    // The same cart with other trailing arguments gives another digest, so those two values are
    // hashed along with the metadata.
    EXPECT_EQ(cart_metadata_digest(nrom(), 1, 2), 0x3BF37A77u);
}

TEST(BuildMatch, CandidatesPerRegionAndHeader) {
    struct row {
        uint16_t mapper;
        uint8_t nes2, timing;
        uint32_t region;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    };
    // Each expected pair holds the last two arguments for cart_metadata_digest, and the order of
    // the pairs is checked too. In these rows mapper 0 gets the {0, 0} pair with either header
    // kind, while mapper 71 gets it only without NES 2.0. The second value of the other pairs is
    // the region asked for or 2.
    const row rows[] = {
        {0, 0, 0, 0, {{0, 0}, {1, 0}, {1, 2}}},
        {0, 1, 2, 0, {{0, 0}, {1, 0}, {1, 2}}},
        {0, 1, 1, 0, {}},  // a PAL-only image never runs as NTSC
        {0, 1, 3, 0, {}},
        {71, 0, 0, 0, {{0, 0}}},
        {71, 1, 0, 0, {{1, 0}, {1, 2}}},
        {0, 0, 0, 1, {{0, 0}, {1, 1}, {1, 2}}},
        {0, 1, 1, 1, {{0, 0}, {1, 1}, {1, 2}}},
        {0, 1, 0, 1, {}},  // an NES 2.0 NTSC-only image never runs as PAL
        {71, 0, 0, 1, {{0, 0}}},
        {71, 1, 2, 1, {{1, 1}, {1, 2}}},
    };
    for (const row& r : rows) {
        cart_info info = nrom();
        info.mapper = r.mapper;
        info.nes2 = r.nes2;
        info.timing = r.timing;
        // Three pairs are the longest list in the rows. Only the first n are filled in for the
        // caller, and n is 0 when the image cannot run in that region.
        uint32_t out[3][2];
        int n = cart_digest_candidates(info, r.region, out);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (int i = 0; i < n; ++i) got.emplace_back(out[i][0], out[i][1]);
        // The uint8_t fields are converted to int because a stream would print them as characters.
        EXPECT_EQ(got, r.expected) << "mapper " << r.mapper << " nes2 " << int(r.nes2) << " timing "
                                   << int(r.timing) << " region " << r.region;
    }
}

TEST(BuildMatch, ModuleConstantAgainstImages) {
    // A module generated from an iNES NROM image: its NES 2.0 multi-region
    // re-dump matches, a PAL-only NES 2.0 header needs --region pal.
    const uint32_t module_hash = cart_metadata_digest(nrom(), 1, 2);
    // Mapper 0 with timing 2 has {1, 2} among its candidates for region 0, the pair the module
    // hash was made with.
    cart_info multi = nrom();
    multi.nes2 = 1;
    multi.timing = 2;
    EXPECT_TRUE(cart_metadata_matches(multi, 0, module_hash));
    cart_info pal = nrom();
    pal.nes2 = 1;
    pal.timing = 1;
    // With timing 1 there are no candidates for region 0, so no hash could match. Region 1 offers
    // {1, 2} again.
    EXPECT_FALSE(cart_metadata_matches(pal, 0, module_hash));
    EXPECT_TRUE(cart_metadata_matches(pal, 1, module_hash));
    // The image's own header kind is not part of the digest; its fields are.
    cart_info ines = nrom();
    EXPECT_TRUE(cart_metadata_matches(ines, 0, module_hash));
    ines.battery = 1;
    EXPECT_FALSE(cart_metadata_matches(ines, 0, module_hash));
    cart_info bigger = nrom();
    bigger.chr_rom = 16384;
    EXPECT_FALSE(cart_metadata_matches(bigger, 0, module_hash));
}

}  // namespace

}  // namespace headless_outputs_test
