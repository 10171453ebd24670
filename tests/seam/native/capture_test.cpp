// The RAM-code capture log: its text format (golden files), merging across
// runs (writing twice doubles every count), malformed lines, a code record
// with 1024 executed addresses, and refusal of a log that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cart/cart.h"
#include "machine/bus.h"
#include "native/ramview.h"
#include "native/run.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spill(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string temp_path(const char* name) {
    return ::testing::TempDir() + "/ferl_capture_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(CaptureLog, RecordsMergesAndRewrites) {
    hw_clock_power_on(0, 0, 0);
    hw_cart.board = 0;
    for (uint32_t& w : hw_cart.prg_off) w = 0x40000000u;  // no ROM: peeks there fail
    cyc_run_power_on();
    std::string log = temp_path("log.txt");
    std::remove(log.c_str());

    // Capture off: nothing is written.
    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), -1);
    cyc_ramview_capture_start();
    ASSERT_EQ(cyc_ramview_capturing(), 1);

    // LDA #$11 / STA $0400 / RTS at $0200, a NOP at $07FF.
    const uint8_t routine[] = {0xA9, 0x11, 0x8D, 0x00, 0x04, 0x60};
    std::memcpy(&hw.ram[0x200], routine, sizeof routine);
    hw.ram[0x7FF] = 0xEA;
    hw.ram[0x000] = 0x12;  // read through the mirror as $0800
    hw.ram[0x001] = 0x34;
    for (uint16_t pc : {0x0200, 0x0202, 0x0205}) cyc_ramview_interp(pc);
    hw.ram[0x201] = 0x22;  // the operand changes: a second variant, same snapshot
    cyc_ramview_interp(0x0200);
    cyc_ramview_interp(0x07FF);
    cyc_ramview_interp(0x0150);  // stack page: not captured
    cyc_ramview_interp(0x0800);  // no index: not captured
    cyc_ramview_capture_volatile(0x0300, 0x05, 0xDEADBEEF);
    cyc_ramview_capture_volatile(0x0300, 0x05, 0xDEADBEEF);

    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), 5);
    EXPECT_EQ(slurp(log), slurp(FERL_GOLDEN_DIR "/capture_once.txt"));
    // The file is merged into the run's records: every count doubles.
    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), 5);
    EXPECT_EQ(slurp(log), slurp(FERL_GOLDEN_DIR "/capture_twice.txt"));

    // Another log with malformed lines, a record whose data line is short,
    // and a record listing all 1024 addresses of its block.
    std::string other = temp_path("other.txt");
    std::string all, data(2 * 1026, 'E');
    for (unsigned a = 0x400; a < 0x800; ++a) {
        char text[8];
        std::snprintf(text, sizeof text, a == 0x400 ? "%04X" : ",%04X", a);
        all += text;
    }
    for (size_t k = 1; k < data.size(); k += 2) data[k] = 'A';  // $EA bytes
    spill(other,
          "# comment\r\n"
          "garbage\n"
          "insn 0800 EA 5\n"      // no index
          "insn 0210 ZZ 3\n"      // not hex
          "insn 0211 a9 7\r\n"    // lower case, carriage return
          "volatile 0301 1FF 0 1\n"
          "volatile 0302 07 00000001 4\n"
          "code 0400 00000000 9 " + all + "\n"
          "data " + data + "\n"
          "code 0000 00000000 3 0000\n"
          "data " + data.substr(2) + "\n"
          "code 0000 0 1 0000\n"
          "insn 0212 60 2");      // not a data line, no line feed
    EXPECT_EQ(cyc_ramview_capture_write(other.c_str(), "native_capture"), 7);
    std::string text = slurp(other);
    EXPECT_NE(text.find("# Written by native_capture --capture-log"), std::string::npos);
    EXPECT_NE(text.find("\ninsn 0211 A9 7\n"), std::string::npos);
    EXPECT_NE(text.find("\ninsn 0212 60 2\n"), std::string::npos);
    EXPECT_EQ(text.find("insn 0800"), std::string::npos);
    EXPECT_EQ(text.find("insn 0210"), std::string::npos);
    EXPECT_NE(text.find("\nvolatile 0302 07 00000001 4\n"), std::string::npos);
    EXPECT_EQ(text.find("volatile 0301"), std::string::npos);
    size_t code = text.find(" 9 " + all + "\ndata " + data + "\n");
    EXPECT_NE(code, std::string::npos) << "the 1024-address record round-trips";
    // The short record was dropped: only the two records of this run remain for group 0.
    size_t group0 = 0;
    for (size_t p = 0; (p = text.find("\ncode 0000 ", p)) != std::string::npos; ++p) group0++;
    EXPECT_EQ(group0, 1u);

    // A log that exists but cannot be read is refused, not replaced.
    std::string dir = temp_path("dir");
    ::mkdir(dir.c_str(), 0700);
    char why[160] = "";
    EXPECT_EQ(cyc_ramview_capture_write(dir.c_str(), nullptr, why, sizeof why), -1);
    EXPECT_STREQ(why, "is a folder");
    struct stat st;
    EXPECT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::rmdir(dir.c_str());
    // A log that cannot be written: -1, and nothing is left behind.
    EXPECT_EQ(cyc_ramview_capture_write((dir + "/missing/log.txt").c_str(), nullptr, why, sizeof why), -1);
    EXPECT_STREQ(why, "No such file or directory");
    std::remove(log.c_str());
    std::remove(other.c_str());
}

TEST(CaptureLog, ViewListBeforeAnyView) {
    char buffer[256] = {};
    FILE* f = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cyc_ramview_list(f), 0u);  // the module names no view
    std::fclose(f);
    EXPECT_STREQ(buffer, "# RAM views: index hash first-last entries folded-bytes runs state\n");
}

TEST(CaptureLog, ResetEmptiesEveryTable) {
    hw_clock_power_on(0, 0, 0);
    hw_cart.board = 0;
    cyc_run_power_on();
    cyc_ramview_capture_reset();
    cyc_ramview_capture_start();
    std::string log = temp_path("reset.txt");
    spill(log, "insn 0300 A9 5\nvolatile 0302 07 00000001 4\ncode 0400 0 9 0400\ndata " + std::string(2052, 'E') +
                   "\n");
    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), 1);

    cyc_ramview_capture_reset();
    EXPECT_EQ(cyc_ramview_capturing(), 0);
    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), -1);  // off again
    cyc_ramview_capture_start();
    std::remove(log.c_str());
    EXPECT_EQ(cyc_ramview_capture_write(log.c_str(), nullptr), 0);
    const std::string text = slurp(log);
    EXPECT_EQ(text.find("\ninsn "), std::string::npos);
    EXPECT_EQ(text.find("\ncode "), std::string::npos);
    EXPECT_EQ(text.find("\nvolatile "), std::string::npos);
    EXPECT_NE(text.find("# insn ADDR"), std::string::npos);
    std::remove(log.c_str());
    cyc_ramview_capture_reset();
}

// The log never outgrows what its reader takes, whatever fills the capture:
// this run's records alone, or a previous log of each kind of record that
// this run's records would take past the bound. The run's records come
// first, the previous log's after them in file order; what does not fit is
// dropped and counted, said once, the same way every time, and the file
// written reads back whole.
TEST(CaptureLog, NeverOutgrowsWhatItsReaderTakes) {
    hw_clock_power_on(0, 0, 0);
    hw_cart.board = 0;
    cyc_run_power_on();
    constexpr size_t BOUND = 256 * 1024;  // the real one is 256 MiB
    std::string log = temp_path("bound.txt");

    // Previous logs just under the bound, as short as their lines can be.
    std::string insns, codes, volatiles;
    char line[64];
    for (unsigned a = 0; a < 0x800; ++a)
        for (unsigned v = 0; v < 7; ++v) {
            std::snprintf(line, sizeof line, "insn %04X A9%02X 1\n", a, v);
            insns += line;
        }
    for (unsigned k = 0; k < 120; ++k) {
        std::snprintf(line, sizeof line, "%02X", k);
        codes += "code 0000 00000000 1 0000\ndata " + std::string(line) + std::string(2 * 1025, 'E') + "\n";
    }
    for (unsigned k = 0; k < 9000; ++k) {
        std::snprintf(line, sizeof line, "volatile 0301 07 %08X 1\n", k);
        volatiles += line;
    }
    struct filling {
        const char* name;
        const std::string& previous;
        uint32_t run;  // volatile bytes this run captures, each of its own image
    };
    const std::string none;
    const filling fillings[] = {
        {"this run alone", none, 20000},
        {"a previous log of instructions", insns, 1000},
        {"a previous log of code records", codes, 1000},
        {"a previous log of volatile bytes", volatiles, 1000},
    };
    const std::string full = "capture-log: the capture is full";
    auto said = [&](const std::string& err) {
        size_t n = 0;
        for (size_t p = 0; (p = err.find(full, p)) != std::string::npos; ++p) n++;
        return n;
    };
    for (const filling& f : fillings) {
        SCOPED_TRACE(f.name);
        ASSERT_LE(f.previous.size(), BOUND);
        auto write = [&](std::string* err) {
            std::remove(log.c_str());
            if (!f.previous.empty()) spill(log, f.previous);
            testing::internal::CaptureStderr();
            cyc_ramview_capture_reset();
            cyc_ramview_capture_set_bound(BOUND);
            cyc_ramview_capture_start();
            for (uint32_t i = 0; i < f.run; ++i) cyc_ramview_capture_volatile(0x0300, 0x05, i);
            EXPECT_GE(cyc_ramview_capture_write(log.c_str(), nullptr), 0);
            *err = testing::internal::GetCapturedStderr();
            return slurp(log);
        };
        std::string err;
        const std::string text = write(&err);
        EXPECT_LE(text.size(), BOUND);
        EXPECT_NE(text.find(" captures dropped "), std::string::npos);
        EXPECT_EQ(said(err), 1u) << err;
        // The run's records entered first: the first ones captured are kept,
        // all of them when they fit.
        std::set<uint32_t> images;  // of this run's volatile lines in the file
        for (size_t p = 0; (p = text.find("\nvolatile 0300 05 ", p)) != std::string::npos; ++p)
            images.insert(uint32_t(std::strtoul(text.c_str() + p + 18, nullptr, 16)));
        uint32_t kept = 0, first_missing = f.run;
        for (uint32_t i = 0; i < f.run; ++i) {
            if (images.count(i))
                kept++;
            else if (first_missing == f.run)
                first_missing = i;
        }
        EXPECT_EQ(kept, first_missing);
        if (f.previous.empty()) {
            EXPECT_GT(kept, 0u);
            EXPECT_LT(kept, f.run);
        } else {
            EXPECT_EQ(kept, f.run);
        }

        // The same run and log give the same file.
        std::string again_err;
        EXPECT_EQ(write(&again_err), text);

        // The file is read back: merged once more into the full capture it
        // stays within the bound, with nothing said again.
        testing::internal::CaptureStderr();
        EXPECT_GE(cyc_ramview_capture_write(log.c_str(), nullptr), 0);
        EXPECT_EQ(said(testing::internal::GetCapturedStderr()), 0u);
        EXPECT_LE(slurp(log).size(), BOUND);
        // A fresh capture takes it whole.
        spill(log, text);
        cyc_ramview_capture_reset();
        cyc_ramview_capture_start();
        testing::internal::CaptureStderr();
        EXPECT_GE(cyc_ramview_capture_write(log.c_str(), nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string whole = slurp(log);
        EXPECT_LE(whole.size(), BOUND);
        EXPECT_EQ(whole.find(" captures dropped "), std::string::npos);
    }
    cyc_ramview_capture_set_bound(0);
    cyc_ramview_capture_reset();
    std::remove(log.c_str());
}
