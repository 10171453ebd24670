// The disk media: the side-stream builder, loading, the host's side
// operations and the save-state media block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "machine/loader.h"
#include "tests/unit/fds_images.h"

namespace fds_media_test {

namespace {

using bytes = std::vector<uint8_t>;

fds_image_info layout_of(const bytes& img, bool qd = false) {
    fds_image_info l;
    EXPECT_TRUE(nes_fds_image(img.data(), img.size(), qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &l));
    return l;
}

bytes build(const fds_image_info& l, uint32_t side, bool bounded, bool mesen_crc) {
    uint32_t n = nes_fds_side_stream(&l, side, bounded, mesen_crc, nullptr, 0);
    bytes out(n, 0xEE);
    EXPECT_EQ(nes_fds_side_stream(&l, side, bounded, mesen_crc, out.data(), out.size()), n);
    return out;
}

const fdsimg::file FILE_A{1, 0x6000, 0, bytes(40, 0xA5)};

cyc_fds_options opts(int profile = 0, int crc_mode = 0) {
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    o.profile = profile;
    o.crc_mode = crc_mode;
    return o;
}

}  // namespace

TEST(FdsStream, RawSidePositionsAndCrc) {
    bytes side = fdsimg::side({FILE_A}, 0, fdsimg::RAW);
    bytes img = fdsimg::image({side}, fdsimg::RAW);
    fds_image_info l = layout_of(img);
    for (bool bounded : {false, true}) {
        bytes s = build(l, 0, bounded, false);
        // Past the last file the bounded profiles see an unknown block type:
        // a mark, then the rest of the side raw (from side position 115).
        ASSERT_EQ(s.size(), bounded ? 4152u + 1 + 65500 - 115 : 65500u);
        for (uint32_t i = 0; i < 3537; ++i) ASSERT_EQ(s[i], 0) << i;
        EXPECT_EQ(s[3537], 0x80);
        EXPECT_EQ(0, std::memcmp(&s[3538], side.data(), 56));
        uint16_t crc = nes_fds_crc16(side.data(), 56);
        EXPECT_EQ(s[3594], uint8_t(crc));
        EXPECT_EQ(s[3595], uint8_t(crc >> 8));
        EXPECT_EQ(s[3718], 0x80);
        EXPECT_EQ(s[3719], 2);
        EXPECT_EQ(s[3845], 0x80);
        EXPECT_EQ(s[3846], 3);
        // The data block follows its header: 41 bytes, from the header's size.
        const uint32_t data_mark = 3845 + 1 + 16 + 2 + 122;
        EXPECT_EQ(s[data_mark], 0x80);
        EXPECT_EQ(s[data_mark + 1], 4);
        EXPECT_EQ(s[data_mark + 2 + 40 - 1], 0xA5);
        // The CRC over the mark and the block with a zero register is zero.
        bytes with_mark(s.begin() + 3537, s.begin() + 3596);
        uint16_t r = 0;
        for (uint8_t b : with_mark) {
            r ^= b;
            for (int i = 0; i < 8; ++i) r = uint16_t((r >> 1) ^ ((r & 1) ? 0x8408 : 0));
        }
        EXPECT_EQ(r, 0);
    }
}

TEST(FdsStream, MesenCrcQdAndLoad) {
    bytes img = fdsimg::image({fdsimg::side({FILE_A}, 0, fdsimg::RAW)}, fdsimg::HEADER);
    bytes s = build(layout_of(img), 0, false, true);
    EXPECT_EQ(s[3594], 'M');
    EXPECT_EQ(s[3595], 'b');
    EXPECT_EQ(s[3721], 'M');

    bytes qside = fdsimg::side({FILE_A}, 0, fdsimg::QD);
    bytes qimg = fdsimg::image({qside, qside}, fdsimg::QD);
    fds_image_info q = layout_of(qimg);
    ASSERT_EQ(q.layout, uint32_t(FDS_LAYOUT_QD));
    ASSERT_EQ(q.side_count, 2u);
    bytes qs = build(q, 1, true, false);
    EXPECT_EQ(build(q, 1, false, false).size(), 65536u);
    // The stored CRC bytes are part of the block; nothing is generated.
    EXPECT_EQ(0, std::memcmp(&qs[3538], qside.data(), 58));
    EXPECT_EQ(qs[3538 + 58], 0);
    EXPECT_EQ(qs[3538 + 58 + 122], 0x80);
}

TEST(FdsStream, ProfilesDifferOnBadBlocks) {
    // An unknown block type after the file amount.
    bytes side = fdsimg::side({}, 0, fdsimg::RAW);
    side[58] = 9;
    side[59] = 0x11;
    side[65499] = 0x77;
    bytes img = fdsimg::image({side}, fdsimg::RAW);
    fds_image_info l = layout_of(img);
    bytes mesen = build(l, 0, false, false);
    ASSERT_EQ(mesen.size(), 65500u);
    EXPECT_EQ(mesen[3718 + 127], 0);  // stopped: zero fill
    bytes bounded = build(l, 0, true, false);
    const uint32_t mark = 3718 + 1 + 2 + 2 + 122;
    EXPECT_EQ(bounded[mark], 0x80);
    EXPECT_EQ(bounded[mark + 1], 9);
    EXPECT_EQ(bounded[mark + 2], 0x11);
    // The rest of the side copied raw: the last image byte lies 65500 - 58
    // bytes after the mark.
    ASSERT_EQ(bounded.size(), size_t(mark + 1 + 65500 - 58));
    EXPECT_EQ(bounded.back(), 0x77);

    // A data block running past the side: "mesen" takes it while it lies in
    // the file (the next side's bytes), the bounded profiles stop.
    bytes s0(65500, 0), s1(65500, 0x33);
    bytes info = fdsimg::disk_info(0);
    std::memcpy(s0.data(), info.data(), 56);
    s0[56] = 2;
    s0[57] = 1;
    const size_t h = 65500 - 30;
    s0[58] = 3;  // header at 58 announcing a file running into side 1
    std::memset(&s0[59], 0, 15);
    s0[58 + 13] = 0x00;
    s0[58 + 14] = 0x01;  // 256 bytes
    s0[74] = 4;
    (void)h;
    // Put the data block's start near the side's end instead.
    bytes s0b(65500, 0);
    std::memcpy(s0b.data(), s0.data(), 74);
    s0b[74] = 4;
    bytes two = fdsimg::image({s0b, s1}, fdsimg::RAW);
    fds_image_info l2 = layout_of(two);
    bytes m = build(l2, 0, false, false);
    bytes b = build(l2, 0, true, false);
    const uint32_t data_mark = 3845 + 1 + 16 + 2 + 122;
    EXPECT_EQ(m[data_mark], 0x80);
    EXPECT_EQ(b[data_mark], 0x80);  // 257 bytes end well inside the side
    // A header whose file is longer than the rest of the side.
    s0b[58 + 13] = 0xFF;
    s0b[58 + 14] = 0xFF;
    bytes two2 = fdsimg::image({s0b, s1}, fdsimg::RAW);
    fds_image_info l3 = layout_of(two2);
    bytes m2 = build(l3, 0, false, false);
    bytes b2 = build(l3, 0, true, false);
    EXPECT_EQ(m2[data_mark], 0x80);
    EXPECT_EQ(m2[data_mark + 1 + 65500 - 74], 0x33);  // bytes of side 1
    EXPECT_GT(m2.size(), 65500u);                      // longer than the side: kept
    EXPECT_EQ(b2[data_mark], 0);
    EXPECT_EQ(b2.size(), 65500u);
}

TEST(FdsStream, SizeBytesBeforeTheSideStart) {
    // Side 1 starts with a data block: its size bytes lie in side 0's tail.
    bytes s0 = fdsimg::side({}, 0, fdsimg::RAW), s1(65500, 0);
    s0[65497] = 0x10;  // size low byte, 3 positions before side 1's start
    s0[65498] = 0x00;
    s1[0] = 4;
    bytes img = fdsimg::image({s0, s1}, fdsimg::RAW);
    fds_image_info l = layout_of(img);
    l.side_count = 2;
    bytes mesen = build(l, 1, false, false);
    bytes bounded = build(l, 1, true, false);
    EXPECT_EQ(mesen[3537], 0x80);
    EXPECT_EQ(mesen[3537 + 1 + 0x11 + 2 + 122], 0);  // 17-byte block then gap
    EXPECT_EQ(bounded[3537 + 1 + 1 + 2], 0);         // a 1-byte block: gap starts at once
    EXPECT_EQ(bounded[3537], 0x80);
    EXPECT_NE(mesen[3537 + 1 + 1], bounded[3537 + 1 + 1]);
}

TEST(FdsMedia, LoadBootSideAndFailureKeepsOldMedia) {
    bytes img = fdsimg::image({fdsimg::side({FILE_A}, 0, fdsimg::RAW), fdsimg::side({}, 0, fdsimg::RAW)},
                              fdsimg::HEADER);
    cyc_fds_options o = opts();
    o.boot_side = 1;
    ASSERT_TRUE(cyc_fds_load_media(img.data(), img.size(), &o));
    EXPECT_EQ(cyc_fds_side_count(), 2u);
    EXPECT_EQ(cyc_fds_side(), 1);
    for (int32_t bad : {-1, 2}) {
        o.boot_side = bad;
        ASSERT_TRUE(cyc_fds_load_media(img.data(), img.size(), &o));
        EXPECT_EQ(cyc_fds_side(), -1);
    }
    o.boot_side = 0;
    ASSERT_TRUE(cyc_fds_load_media(img.data(), img.size(), &o));
    uint32_t size = 0;
    const uint8_t* before = cyc_fds_side_stream(0, &size);
    fds_media_fail_allocation(2);  // the new side's pristine copy
    bytes one = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW)}, fdsimg::RAW);
    EXPECT_FALSE(cyc_fds_load_media(one.data(), one.size(), &o));
    fds_media_fail_allocation(0);
    EXPECT_EQ(cyc_fds_side_count(), 2u);
    EXPECT_EQ(cyc_fds_side_stream(0, &size), before);
    bytes junk(100, 0x55);
    EXPECT_FALSE(cyc_fds_load_media(junk.data(), junk.size(), &o));
    EXPECT_EQ(cyc_fds_side_count(), 2u);
    // More sides than a disk has (the raw layout counts them by size).
    bytes many(256 * 65500, 0);
    std::memcpy(many.data(), one.data(), 15);
    EXPECT_FALSE(cyc_fds_load_media(many.data(), many.size(), &o));
    EXPECT_EQ(cyc_fds_side_count(), 2u);
    many.resize(255 * 65500);
    EXPECT_TRUE(cyc_fds_load_media(many.data(), many.size(), &o));
    EXPECT_EQ(cyc_fds_side_count(), 255u);
}

TEST(FdsMedia, SetSideStreamAndDrive) {
    bytes img = fdsimg::image({fdsimg::side({FILE_A}, 0, fdsimg::RAW)}, fdsimg::RAW);
    cyc_fds_options o = opts();
    bytes bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    uint32_t n = 0;
    const uint8_t* s = cyc_fds_side_stream(0, &n);
    bytes copy(s, s + n);
    const uint64_t g = cyc_fds_disk_generation();
    EXPECT_TRUE(cyc_fds_set_side_stream(0, copy.data(), n));
    EXPECT_EQ(cyc_fds_disk_generation(), g);  // same bytes: no change
    copy[5000] = 0x42;
    hw_cart.fds.position = 60000;
    bytes shorter(copy.begin(), copy.begin() + 50000);
    hw_cart.fds.motor = 1;
    EXPECT_FALSE(cyc_fds_set_side_stream(0, shorter.data(), 50000));
    hw_cart.fds.motor = 0;
    EXPECT_TRUE(cyc_fds_set_side_stream(0, shorter.data(), 50000));
    EXPECT_EQ(cyc_fds_disk_generation(), g + 2);
    EXPECT_EQ(hw_cart.fds.position, 49999u);
    EXPECT_FALSE(cyc_fds_set_side_stream(1, shorter.data(), 50000));
    EXPECT_FALSE(cyc_fds_set_side_stream(0, shorter.data(), 0));
    const uint8_t* base = cyc_fds_side_base(0, &n);
    EXPECT_EQ(n, 65500u);
    EXPECT_EQ(base[5000], 0);

    EXPECT_FALSE(cyc_fds_insert(0));
    EXPECT_TRUE(cyc_fds_eject());
    EXPECT_FALSE(cyc_fds_eject());
    EXPECT_EQ(cyc_fds_side(), -1);
    EXPECT_FALSE(cyc_fds_insert(1));
    EXPECT_TRUE(cyc_fds_insert(0));
    EXPECT_EQ(cyc_fds_side(), 0);
}

TEST(FdsMedia, StateBlockRoundTripRefusalsAndAllocationFailure) {
    bytes img = fdsimg::image({fdsimg::side({FILE_A}, 0, fdsimg::RAW), fdsimg::side({}, 0, fdsimg::RAW)},
                              fdsimg::RAW);
    cyc_fds_options o = opts(0);
    bytes bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    const uint64_t saved = cyc_fds_disk_generation();
    size_t n = fds_media_serialize(nullptr, 0);
    EXPECT_EQ(n, 96u + 2 * (12 + 65500));
    bytes block(n);
    EXPECT_EQ(fds_media_serialize(block.data(), n), n);
    EXPECT_TRUE(fds_media_deserialize(block.data(), n, false));

    // Change side 1 and the drive, then bring the block back.
    uint32_t size = 0;
    const uint8_t* s1 = cyc_fds_side_stream(1, &size);
    bytes changed(s1, s1 + size);
    changed.resize(size + 10, 0);
    changed[100] = 7;
    ASSERT_TRUE(cyc_fds_set_side_stream(1, changed.data(), uint32_t(changed.size())));
    ASSERT_TRUE(cyc_fds_eject());
    const uint64_t g = cyc_fds_disk_generation();

    // An allocation failure while applying changes nothing.
    fds_media_fail_allocation(2);
    EXPECT_FALSE(fds_media_deserialize(block.data(), n, true));
    fds_media_fail_allocation(0);
    EXPECT_EQ(cyc_fds_side(), -1);
    s1 = cyc_fds_side_stream(1, &size);
    EXPECT_EQ(size, 65510u);
    EXPECT_EQ(s1[100], 7);
    EXPECT_EQ(cyc_fds_disk_generation(), g);

    ASSERT_TRUE(fds_media_deserialize(block.data(), n, true));
    EXPECT_EQ(cyc_fds_side(), 0);
    s1 = cyc_fds_side_stream(1, &size);
    EXPECT_EQ(size, 65500u);
    EXPECT_EQ(s1[100], 0);
    // The running generation + 1, never the stored one: after any load a host
    // that wrote the disk at generation g sees a change to save.
    EXPECT_EQ(cyc_fds_disk_generation(), g + 1);
    EXPECT_NE(g + 1, saved + 1);

    // Refusals, each checked without and with apply.
    struct bad_case {
        const char* what;
        void (*spoil)(bytes&);
    };
    const bad_case cases[] = {
        {"short header", [](bytes& b) { b.resize(95); }},
        {"side count", [](bytes& b) { b[20] = 3; }},
        {"options", [](bytes& b) { b[12] = 1; }},
        {"drive side", [](bytes& b) { b[24] = 2; }},
        {"pristine size", [](bytes& b) { b[96] ^= 1; }},
        {"pristine crc", [](bytes& b) { b[100] ^= 1; }},
        {"empty stream", [](bytes& b) { std::memset(&b[104], 0, 4); }},
        {"truncated", [](bytes& b) { b.pop_back(); }},
        {"left over", [](bytes& b) { b.push_back(0); }},
    };
    for (const bad_case& c : cases) {
        bytes b = block;
        c.spoil(b);
        EXPECT_FALSE(fds_media_deserialize(b.data(), b.size(), false)) << c.what;
        EXPECT_FALSE(fds_media_deserialize(b.data(), b.size(), true)) << c.what;
    }
    EXPECT_EQ(cyc_fds_disk_generation(), g + 1);

    // A block whose stored generation is ahead of the running one (a state of
    // a longer run): still the running generation + 1.
    bytes ahead = block;
    for (int i = 0; i < 8; ++i) ahead[48 + i] = 0xEE;
    ASSERT_TRUE(fds_media_deserialize(ahead.data(), ahead.size(), true));
    EXPECT_EQ(cyc_fds_disk_generation(), g + 2);
}

}  // namespace fds_media_test
