#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine/trace.h"

namespace trace_test {

namespace {

std::string capture(void (*body)()) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    cyc_trace_file = f;
    body();
    cyc_trace_file = nullptr;
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

}  // namespace

TEST(Trace, MixIsOrderSensitive) {
    EXPECT_NE(cyc_trace_mix(cyc_trace_mix(0, 1), 2), cyc_trace_mix(cyc_trace_mix(0, 2), 1));
    EXPECT_EQ(cyc_trace_mix(0, 0), 0x9E3779B97F4A7C15ull);
}

TEST(Trace, LinesAndFirstAccessOnly) {
    cyc_trace_reset();
    std::string text = capture([] {
        cyc_trace_instruction(0x8000, 1, 2, 3, 0xFD, 0x04);
        cyc_trace_cycle_end(0, 0x00);  // no access: '-' at 0000
        cyc_trace_access(0x1234, 0x56, 0);
        cyc_trace_access(0x9999, 0x77, 1);  // second access of the cycle is ignored
        cyc_trace_cycle_end(1, 0x56);
        cyc_trace_dma(1);
        cyc_trace_access(0x4016, 0x41, 0);
        cyc_trace_cycle_end(0, 0x41);
        cyc_trace_dma(0);
        cyc_trace_access(0x0300, 0x12, 0);
        cyc_trace_cycle_end(1, 0x12);  // DMA cycles never say "done"
        cyc_trace_dma(0);
        cyc_trace_cycle_end(0, 0x12);
    });
    EXPECT_EQ(text,
              "0 INSN PC=8000 A=01 X=02 Y=03 S=FD P=04\n"
              "0 - 0000 00 db=00\n"
              "1 R 1234 56 db=56 done\n"
              "2 H (4016)\n"
              "3 r 0300 12 db=12\n"
              "4 M 0000 00 db=12\n");
    EXPECT_EQ(cyc_trace_cycle, 5u);
}

TEST(Trace, HashFollowsCycleContent) {
    auto run = [](uint8_t value) {
        cyc_trace_reset();
        cyc_trace_access(0x10, value, 1);
        cyc_trace_cycle_end(1, value);
        return cyc_trace_hash;
    };
    uint64_t expected = cyc_trace_mix(0, 1ull << 48 | uint64_t('W') << 40 | 0x10ull << 16 | 0x20ull << 8 | 0x20);
    EXPECT_EQ(run(0x20), expected);
    EXPECT_NE(run(0x21), expected);
}

// The hash and the cycle count do not depend on whether the trace is written
// out or observed: the same cycles (with and without an access, a second
// access, DMA halt, read and idle cycles, an instruction start) give the same
// hash with no file and no observer, with a file, and with an observer.
TEST(Trace, HashIsTheSameWrittenOutObservedOrNot) {
    auto cycles = [] {
        cyc_trace_reset();
        cyc_trace_instruction(0xC000, 9, 8, 7, 0xFB, 0x24);
        cyc_trace_cycle_end(0, 0x11);
        cyc_trace_access(0x0200, 0x33, 1);
        cyc_trace_cycle_end(0, 0x33);
        cyc_trace_access(0x2002, 0x80, 0);
        cyc_trace_access(0x2007, 0x01, 0);
        cyc_trace_cycle_end(1, 0x80);
        cyc_trace_dma(1);
        cyc_trace_access(0x4016, 0x41, 0);
        cyc_trace_cycle_end(0, 0x41);
        cyc_trace_dma(0);
        cyc_trace_access(0xC123, 0x5A, 0);
        cyc_trace_cycle_end(1, 0x5A);
        cyc_trace_dma(0);
        cyc_trace_cycle_end(0, 0x5A);
        cyc_trace_access(0x4014, 0x02, 1);
        cyc_trace_cycle_end(1, 0x02);
        cyc_trace_cycle_end(0, 0x02);
    };
    cycles();
    const uint64_t plain = cyc_trace_hash;
    EXPECT_EQ(cyc_trace_cycle, 8u);
    const std::string text = capture(cycles);
    EXPECT_EQ(cyc_trace_hash, plain);
    EXPECT_EQ(cyc_trace_cycle, 8u);
    EXPECT_NE(text.find("7 - 0000 00 db=02"), std::string::npos) << text;
    static int seen;
    seen = 0;
    cyc_trace_cycle_hook = [](const cyc_trace_cycle_record*) { ++seen; };
    cycles();
    cyc_trace_cycle_hook = nullptr;
    EXPECT_EQ(cyc_trace_hash, plain);
    EXPECT_EQ(seen, 8);
}

}  // namespace trace_test
