// Every timing a console can start at: NTSC at its four CPU/PPU alignments
// and PAL at its five dot phases. The equivalence tests take one as their
// parameter, so each timing is a test case of its own (and the sanitized
// test shards share the long tables out between them).
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct console_timing {
    unsigned region, align;  // region 0 NTSC, 1 PAL
};

inline std::vector<console_timing> every_timing() {
    return {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
}

inline std::string timing_name(const testing::TestParamInfo<console_timing>& info) {
    return std::string(info.param.region ? "pal" : "ntsc") + std::to_string(info.param.align);
}

inline void PrintTo(const console_timing& t, std::ostream* os) {
    *os << (t.region ? "PAL phase " : "NTSC alignment ") << t.align;
}
