/*
 * Checks which fields of the global cartridge record change its state hash and which lines its
 * text dump prints. The tests load no image: they set the board number and a few registers in
 * hw_cart by hand, then hash or dump. Each hash check compares two calls with the same argument
 * around a single changed field, so a difference can come only from that field.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cart/cart.h"

namespace board_hash_test {

namespace {

// The stream sets buf and len when it is closed, so the close must come before the copy; the
// buffer is then the caller's to free.
std::string dump_text() {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    hw_cart_state_dump(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

class BoardHash : public ::testing::Test {
protected:
    // Clears from shift to the end of the record, which holds only while shift sits at
    // CART_REGS_OFFSET.
    void SetUp() override { std::memset(&hw_cart.shift, 0, sizeof(cart_state) - CART_REGS_OFFSET); }
    void TearDown() override {
        std::memset(&hw_cart.shift, 0, sizeof(cart_state) - CART_REGS_OFFSET);
        hw_cart.board = 0;
    }
};

}  // namespace

TEST_F(BoardHash, WriteCycleCountsOnlyOnVrcStyleBoards) {
    struct Case { int board; bool differs; } cases[] = {{1, false}, {4, false}, {21, true}, {80, true}, {16, true}};
    for (auto c : cases) {
        hw_cart.board = uint16_t(c.board);
        hw_cart.write_cycle = 100;
        uint64_t a = hw_cart_state_hash(7);
        hw_cart.write_cycle = 101;
        uint64_t b = hw_cart_state_hash(7);
        EXPECT_EQ(a != b, c.differs) << "board " << c.board;
    }
}

TEST_F(BoardHash, IgnoresCartridgeRamAndExram) {
    hw_cart.board = 5;
    uint64_t a = hw_cart_state_hash(0);
    hw_cart.wram_present ^= 1;
    hw_cart.exram[3] ^= 0xFF;
    hw_cart.wram[10] ^= 0xFF;
    EXPECT_EQ(hw_cart_state_hash(0), a);
    // Flipping the same bits again restores the three fields, so the last check sees fill_tile as
    // the only change.
    hw_cart.wram_present ^= 1;
    hw_cart.exram[3] ^= 0xFF;
    hw_cart.wram[10] ^= 0xFF;
    hw_cart.mmc5.fill_tile = 9;  // the MMC5 block is folded
    EXPECT_NE(hw_cart_state_hash(0), a);
}

TEST_F(BoardHash, TaitoX1HashesWordRegistersButDumpsNoVrcLines) {
    hw_cart.board = 80;
    uint64_t a = hw_cart_state_hash(0);
    hw_cart.vrc_chr[2] = 0x123;
    EXPECT_NE(hw_cart_state_hash(0), a);
    EXPECT_EQ(dump_text().find("cart.vrc_chr"), std::string::npos);
    // Only the board number changes here; vrc_chr[2] still holds 0x123, so the dump's choice of
    // lines follows the board.
    hw_cart.board = 21;
    std::string text = dump_text();
    EXPECT_NE(text.find("cart.vrc_chr[2] 123\n"), std::string::npos);
    EXPECT_NE(text.find("cart.irq_prescaler 0\n"), std::string::npos);
}

TEST_F(BoardHash, DumpEndsWithTheCommonLinesInOrder) {
    hw_cart.board = 1;
    hw_cart.prg_off[7] = 0x1F000;
    hw_cart.shift = 0x10;
    std::string text = dump_text();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(text.rfind("cart.prg_off[0] ", 0), 0u);
    EXPECT_NE(text.find("cart.prg_off[7] 01F000\n"), std::string::npos);
    EXPECT_NE(text.find("cart.shift 10\n"), std::string::npos);
    EXPECT_LT(text.find("cart.chr_off[7]"), text.find("cart.mirroring"));
    EXPECT_EQ(text.substr(text.size() - 14), "cart.latch 00\n");
}

}  // namespace board_hash_test
