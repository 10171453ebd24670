/*
 * Pushes events into the machine's global event ring and checks which ones it records, how it
 * folds repeats, and how they print as text. Tests read entries back either as fields through
 * cyc_ring_get or as text through a dump to a temporary file. The fixture resets the ring and sets
 * the cycle counter before a test, so the expected lines can start with a known index, frame and
 * cycle. The exit dump runs in a child process, and the parent reads the file it leaves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/bus.h"
#include "machine/ring.h"

namespace ring_test {

namespace {

// The default range covers every frame number. The rewind is needed because the dump leaves the
// stream at its end, and a stream must be repositioned between writing and reading.
std::string dump(uint32_t first = 0, uint32_t last = 0xFFFFFFFFu) {
    FILE* f = std::tmpfile();
    cyc_ring_dump(f, first, last);
    std::string text;
    std::rewind(f);
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
    std::fclose(f);
    return text;
}

// The event lines of a dump (everything after the three header lines).
std::string events() {
    std::string text = dump();
    size_t at = 0;
    // Each pass moves just past the next newline. With fewer than three newlines, npos + 1 wraps
    // to 0 and the search starts over at the top.
    for (int i = 0; i < 3; ++i) at = text.find('\n', at) + 1;
    return text.substr(at);
}

// The ring, its mute flag and hw are globals shared by the tests, so each is put in a known state
// here. The expected lines rely on frame 0 and cycle 1000.
class Ring : public ::testing::Test {
protected:
    void SetUp() override {
        cyc_ring_reset();
        cyc_ring_muted = 0;
        hw.cycles = 1000;
    }
};

}  // namespace

TEST_F(Ring, FoldsRepeatsWithinAFrame) {
    for (int i = 0; i < 3; ++i) cyc_ring_push(RING_FDS_READ, 0x4031, 0x12);
    EXPECT_EQ(cyc_ring_total(), 1u);
    // The entry's extra field counts repeats after the first push, so three pushes store 2 and
    // print as x3.
    EXPECT_EQ(events(), "0 0 1000 fds.read 4031 12 x3\n");
    cyc_ring_frame = 1;
    cyc_ring_push(RING_FDS_READ, 0x4031, 0x12);
    cyc_ring_push(RING_FDS_READ, 0x4031, 0x13);  // another value: a new entry
    EXPECT_EQ(cyc_ring_total(), 3u);
    // The kind total counts pushes, folded or not: 3 + 1 + 1 = 5, against three entries in the
    // ring.
    EXPECT_EQ(cyc_ring_kind_total(RING_FDS_READ), 5u);

    // ram.interp folds whatever its a; fds.env whatever its b, keeping the last.
    cyc_ring_push(RING_RAM_INTERP, 0x0300, 0x0300);
    cyc_ring_push(RING_RAM_INTERP, 0x0305, 0x0300);
    cyc_ring_push(RING_FDS_ENV, 1, 10);
    cyc_ring_push(RING_FDS_ENV, 1, 20);
    ring_event e;
    ASSERT_TRUE(cyc_ring_get(3, &e));
    // The folded entry keeps the a of its first push, not 0x0305.
    EXPECT_EQ(e.a, 0x0300);
    EXPECT_EQ(e.extra, 1u);
    ASSERT_TRUE(cyc_ring_get(4, &e));
    EXPECT_EQ(e.b, 20u);
    EXPECT_EQ(e.extra, 1u);
    // Entries 0 to 4 exist by now, so index 5 is one past the newest and the read must report
    // failure.
    EXPECT_FALSE(cyc_ring_get(5, &e));
    // Kinds that do not fold.
    cyc_ring_push(RING_FDS_WRITE, 1, 2);
    cyc_ring_push(RING_FDS_WRITE, 1, 2);
    EXPECT_EQ(cyc_ring_total(), 7u);
}

TEST_F(Ring, IgnoredPushesAndValues) {
    // A kind number the ring does not know is dropped, yet asking for its total or name must still
    // give an answer.
    cyc_ring_push(33, 1, 1);
    EXPECT_EQ(cyc_ring_total(), 0u);
    EXPECT_EQ(cyc_ring_kind_total(33), 0u);
    EXPECT_STREQ(cyc_ring_kind_name(33), "?");
    cyc_ring_muted = 1;
    cyc_ring_push(RING_STATE, 0, 5);
    cyc_ring_push_len(RING_STATE, 0, 5, 100);
    cyc_ring_muted = 0;
    EXPECT_EQ(cyc_ring_total(), 0u);
    EXPECT_EQ(cyc_ring_kind_total(RING_STATE), 0u);

    cyc_ring_push_len(RING_STATE, 1, 7, 4096);
    cyc_ring_push_len(RING_FDS_READ, 0x4030, 0x80, 5);
    // The first push stores 5 and this one leaves 9, printed as x10, not a sum of the two.
    cyc_ring_push_len(RING_FDS_READ, 0x4030, 0x80, 9);  // folded, then the value replaces the count
    EXPECT_EQ(events(), "0 0 1000 state load frame=7 bytes=4096\n"
                        "1 0 1000 fds.read 4030 80 x10\n");
}

TEST_F(Ring, DetailFormats) {
    struct detail_case {
        unsigned kind;
        uint16_t a;
        uint32_t b, extra;
        const char* text;
    };
    // Several kinds pack fields into one argument. In fds.byte, 0xA5000102 holds the written byte
    // A5 on top and position 0x0102 = 258 below; in mod.hook, 0x00020005 is handled 2 and site 5;
    // in fds.span, bit 15 of 0x8005 prints "fast" and the rest is 5 load frames. Codes without a
    // name print as "?" or as the raw number.
    const detail_case cases[] = {
        {RING_NONE, 0x12, 0xABCDEF, 0, "none addr=0012 value=00ABCDEF"},
        {RING_FDS_IRQ, 0, 3, 0, "fds.irq timerdisk"},
        {RING_FDS_ACK, 0x4030, 1, 0, "fds.ack 4030 cleared=timer "},
        {RING_FDS_BYTE, 0x2B, 0xA5000102, 0, "fds.byte pos=258 wrote=A5 gap-end irq stored"},
        {RING_FDS_MOTOR, 1, 0, 0, "fds.motor off (end of side)"},
        {RING_FDS_SIDE, 2, 1, 0, "fds.side side 1 inserted (hle)"},
        {RING_FDS_SIDE, 0, 255, 0, "fds.side ejected"},
        {RING_FDS_CRC, 1, 0x12345, 0, "fds.crc bad acc=2345"},
        {RING_FDS_WRUN, 3, 0x01000010, 40, "fds.wrun side=1 from=16 stored=40 changed=3"},
        {RING_FDS_WBLOCK, 0x0203, 7, 56, "fds.wblock side=2 code=3 mark=7 length=56"},
        {RING_FDS_SAVE, 7, 2, 131000, "fds.save saved (exit) sides=2 bytes=131000"},
        {RING_FDS_SAVE, 12, 1, 0, "fds.save FAILED (?) sides=1 bytes=0"},
        {RING_FDS_LOAD, 1, 2, 9, "fds.load mesen-ips sides=2 bytes=9"},
        {RING_VIEW_FRAME, 3, 9, 0, "view.frame entries=9 validated=3"},
        {RING_FDS_IDREQ, 0xE1F8, 0x3, 255, "fds.idreq id@E1F8 matches=3 drive=empty"},
        {RING_FDS_IDBYTES, 0x0A09, 0x04030201, 0x08070605, "fds.idbytes id=01 02 03 04 05 06 07 08 09 0A"},
        {RING_FDS_SPAN, 0x8005, 10, 20, "fds.span first=10 frames=20 load_frames=5 fast"},
        {RING_FDS_HLE, 1, 3, 0xC000, "fds.hle config auto_swap=1 fast_load=1 id_check=C000"},
        {RING_FDS_HLE, 5, 0, 1, "fds.hle nomatch drive=1"},
        {RING_FDS_HLE, 42, 1, 2, "fds.hle code=42 value=1 length=2"},
        {RING_MOD_HOOK, 0xC000, 0x00020005, 3, "mod.hook site=5 pc=C000 fired=3 handled=2"},
        {RING_MOD_FAIL, 0x8000, 2, 77, "mod.fail routine=8000 stack instructions=77"},
        {RING_STATE, 3, 1, 2, "state ? frame=1 bytes=2"},
        {RING_VIDEO, 320, 2, 1, "video width=320 mode=2 drawable=1"},
    };
    for (const detail_case& t : cases) {
        SCOPED_TRACE(t.text);
        // Without this reset the index would grow from case to case and the fixed "0 0 1000"
        // prefix would fail.
        cyc_ring_reset();
        cyc_ring_push_len(t.kind, t.a, t.b, t.extra);
        EXPECT_EQ(events(), std::string("0 0 1000 ") + t.text + "\n");
    }
}

TEST_F(Ring, HeaderFramesAndWrap) {
    cyc_ring_push(RING_VIEW_VALID, 0x0300, 1);
    cyc_ring_frame = 5;
    hw.cycles = 2000;
    cyc_ring_push(RING_MOD_CALL, 0x8000, 2);
    EXPECT_EQ(dump(), "# cyc event ring: 2 events recorded, 2 held (oldest index 0), capacity 1048576\n"
                      "# totals since power-on (repeats included): view.valid=1 mod.call=1\n"
                      "# index frame cycle kind detail [xN folded repeats]\n"
                      "0 0 1000 view.valid pc=0300 view=1\n"
                      "1 5 2000 mod.call routine=8000 calls=2 instructions=0\n");
    // The range includes both ends, so 5 to 5 keeps frame 5 and drops the frame 0 entry. The rfind
    // skips the two header lines above the column line.
    EXPECT_EQ(dump(5, 5).substr(dump(5, 5).rfind("# index")),
              "# index frame cycle kind detail [xN folded repeats]\n"
              "1 5 2000 mod.call routine=8000 calls=2 instructions=0\n");

    cyc_ring_reset();
    // One push more than the ring holds overwrites entry 0. This kind does not fold, and b equals
    // the index, so the newest entry must hold RING_CAPACITY.
    for (uint32_t i = 0; i < RING_CAPACITY + 1; ++i) cyc_ring_push(RING_FDS_WRITE, 0x4024, i);
    EXPECT_EQ(cyc_ring_oldest(), 1u);
    ring_event e;
    EXPECT_FALSE(cyc_ring_get(0, &e));
    ASSERT_TRUE(cyc_ring_get(RING_CAPACITY, &e));
    EXPECT_EQ(e.b, RING_CAPACITY);
    std::string text = dump(1, 0);  // an empty frame range: header only
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# cyc event ring: 1048577 events recorded, 1048576 held (oldest index 1), capacity 1048576");
}

TEST(RingExitDump, WritesTheNamedFileAtExit) {
    // The process id keeps test processes running at once from sharing a file, and removing any
    // leftover means a file found later was written by this run.
    std::string path = ::testing::TempDir() + "ring_exit_dump_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    // The dump is written while the process exits, so this needs a child; its environment changes
    // and pushes do not reach the parent.
    EXPECT_EXIT(
        {
            setenv("CARVALLEX_CYC_RING_DUMP", "", 1);
            cyc_ring_dump_at_exit_from_env();  // empty: nothing registered
            setenv("CARVALLEX_CYC_RING_DUMP", path.c_str(), 1);
            cyc_ring_reset();
            cyc_ring_push(RING_VIDEO, 256, 0);
            cyc_ring_dump_at_exit_from_env();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_NE(text.find(" video width=256 mode=0 drawable=0\n"), std::string::npos);
}

}  // namespace ring_test
