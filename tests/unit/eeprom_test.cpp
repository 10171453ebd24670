// Serial EEPROM (X24C01 / 24C02) driven by a bit-banging master, alone and
// through the Bandai boards' $x00D register.
#include <functional>

#include "cart/eeprom.h"
#include "tests/unit/board_rig.h"

namespace eeprom_test {

namespace {

// An I2C-style master: sets the clock and data lines and samples the data
// line (with its own driver released) while the clock is high.
struct master {
    std::function<void(int scl, int sda)> set;
    std::function<bool()> line_high;

    void start() {
        set(0, 1);
        set(1, 1);
        set(1, 0);
    }
    void stop() {
        set(0, 0);
        set(1, 0);
        set(1, 1);
    }
    // Eight bits, most significant first; true when the device acknowledged.
    bool write_byte(uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            const int bit = (b >> i) & 1;
            set(0, bit);
            set(1, bit);
        }
        set(0, 1);  // release the line for the acknowledge
        set(1, 1);
        return !line_high();
    }
    uint8_t read_byte(bool ack) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) {
            set(0, 1);
            set(1, 1);
            b = uint8_t(b << 1 | (line_high() ? 1 : 0));
        }
        set(0, ack ? 0 : 1);
        set(1, ack ? 0 : 1);
        return b;
    }
};

// A device on its own, one step per CPU cycle.
struct bench {
    nes_eeprom dev{};
    uint64_t cycle = 100;
    master m;
    explicit bench(uint16_t size) {
        for (uint8_t& b : dev.data) b = 0xFF;
        dev.size = size;
        dev.scl = dev.sda = 1;
        m.set = [this](int scl, int sda) { nes_eeprom_lines(&dev, uint8_t(scl), uint8_t(sda), cycle++); };
        m.line_high = [this] { return dev.out == 0; };
    }
    // 24C02 random read of n bytes from `address`.
    std::vector<uint8_t> read(uint8_t address, int n) {
        std::vector<uint8_t> out;
        m.start();
        EXPECT_TRUE(m.write_byte(0xA0));
        EXPECT_TRUE(m.write_byte(address));
        m.start();
        EXPECT_TRUE(m.write_byte(0xA1));
        for (int i = 0; i < n; ++i) out.push_back(m.read_byte(i + 1 < n));
        m.stop();
        return out;
    }
};

}  // namespace

TEST(Eeprom, FiveByteWriteWrapsInThePageAndCommitsLate) {
    bench b(256);
    b.m.start();
    EXPECT_TRUE(b.m.write_byte(0xA0));
    EXPECT_TRUE(b.m.write_byte(0x02));
    for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55}) EXPECT_TRUE(b.m.write_byte(v));
    b.m.stop();
    const uint64_t stop_cycle = b.cycle - 1;
    EXPECT_EQ(b.dev.commit_cycle, stop_cycle + 8949);
    for (uint8_t v : b.dev.data) ASSERT_EQ(v, 0xFF);  // nothing written yet

    EXPECT_TRUE(nes_eeprom_commit(&b.dev, stop_cycle + 8948));
    EXPECT_EQ(b.dev.data[0], 0xFF);
    EXPECT_FALSE(nes_eeprom_commit(&b.dev, stop_cycle + 8949));
    const uint8_t expect[5] = {0x33, 0x44, 0x55, 0x22, 0xFF};  // the fifth byte replaced the first
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.dev.data[i], expect[i]) << i;
    for (int i = 4; i < 256; ++i) ASSERT_EQ(b.dev.data[i], 0xFF) << i;
    b.cycle = stop_cycle + 9000;
    EXPECT_EQ(b.read(0, 4), (std::vector<uint8_t>{0x33, 0x44, 0x55, 0x22}));
}

TEST(Eeprom, BusyDeviceIgnoresStartsAndDoesNotAcknowledge) {
    bench b(256);
    b.m.start();
    b.m.write_byte(0xA0);
    b.m.write_byte(0x10);
    b.m.write_byte(0x77);
    b.m.stop();
    const uint64_t commit = b.dev.commit_cycle;
    b.m.start();
    EXPECT_EQ(b.dev.state, 0);  // start ignored
    EXPECT_FALSE(b.m.write_byte(0xA0));
    b.m.stop();
    EXPECT_EQ(b.dev.data[0x10], 0xFF);
    b.cycle = commit;
    EXPECT_EQ(b.read(0x10, 1), (std::vector<uint8_t>{0x77}));
}

TEST(Eeprom, AddressingAndNoAcknowledge) {
    bench b(256);
    b.m.start();
    EXPECT_FALSE(b.m.write_byte(0xA2));  // another device address
    EXPECT_FALSE(b.m.write_byte(0x00));  // the device stays off the bus
    b.m.stop();
    EXPECT_EQ(b.dev.state, 0);
    EXPECT_EQ(b.dev.pending, 0);

    // Sequential reads wrap from 255 to 0; a master NACK ends the read.
    b.dev.data[255] = 0x12;
    b.dev.data[0] = 0x34;
    EXPECT_EQ(b.read(255, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(b.dev.state, 0);
    EXPECT_EQ(b.dev.out, 0);
}

TEST(Eeprom, X24c01AddressInControlByteWrapsAt127) {
    bench b(128);
    b.m.start();
    EXPECT_TRUE(b.m.write_byte(uint8_t(0x7F << 1)));  // write at 127
    EXPECT_TRUE(b.m.write_byte(0xAB));
    b.m.stop();
    b.cycle = b.dev.commit_cycle;
    b.dev.data[0] = 0xCD;
    b.m.start();
    EXPECT_TRUE(b.m.write_byte(uint8_t(0x7F << 1 | 1)));
    EXPECT_EQ(b.m.read_byte(true), 0xAB);
    EXPECT_EQ(b.m.read_byte(false), 0xCD);
    b.m.stop();
    for (int i = 128; i < 256; ++i) ASSERT_EQ(b.dev.data[i], 0xFF);
}

TEST(Eeprom, AbsentDeviceNeverPullsTheLine) {
    bench b(0);
    b.m.start();
    EXPECT_FALSE(b.m.write_byte(0xA0));
    EXPECT_EQ(b.m.read_byte(true), 0xFF);
    b.m.stop();
    EXPECT_EQ(b.dev.state, 0);
}

// Board 159: $800D bit 5 is the clock, bits 6-7 the data, $6000 bit 4 the line.
TEST(Eeprom, BandaiBoardWritesAndReadsThroughItsRegisters) {
    rig::load({.prg_kb = 128, .chr_kb = 128, .mapper = 159, .nes2 = true, .b10 = 0x10});
    ASSERT_EQ(hw_cart.eeprom[0].size, 128);
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));  // read enable (bit 7) clear
    master m;
    m.set = [](int scl, int sda) {
        hw.cycles++;
        hw_bus_write(0x800D, uint8_t((scl ? 0x20 : 0) | (sda ? 0xC0 : 0)));
    };
    m.line_high = [] {
        uint8_t b = 0;
        EXPECT_TRUE(hw_cart_cpu_read(0x6000, &b));
        return (b & 0x10) != 0;
    };
    m.start();
    EXPECT_TRUE(m.write_byte(0x05 << 1));
    EXPECT_TRUE(m.write_byte(0x5A));
    m.stop();
    // The board clock stores the page when the write time is over.
    for (int i = 0; i < 8948; ++i) {
        hw.cycles++;
        hw_cart_cpu_clock();
    }
    EXPECT_EQ(hw_cart.eeprom[0].data[5], 0xFF);
    hw.cycles++;
    hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart.eeprom[0].data[5], 0x5A);
    m.start();
    EXPECT_TRUE(m.write_byte(0x05 << 1 | 1));
    EXPECT_EQ(m.read_byte(false), 0x5A);
    m.stop();
}

// The Datach shares one data line between the reader's 24C02 (clock: $x00D
// bit 5) and the cartridge's X24C01 (clock: bit 3 of the CHR register the
// PPU addresses); each write settles the line three times so a device sees
// the other's new level at once.
TEST(Eeprom, DatachSettlesTheSharedLine) {
    rig::load({.prg_kb = 128, .chr_kb = 0, .mapper = 157, .nes2 = true, .b10 = 0x10, .b11 = 0x07});
    ASSERT_EQ(hw_cart.eeprom[0].size, 256);
    ASSERT_EQ(hw_cart.eeprom[1].size, 128);
    master m;
    m.set = [](int scl, int sda) {
        hw.cycles++;
        hw_bus_write(0x800D, uint8_t((scl ? 0x20 : 0) | (sda ? 0xC0 : 0)));
    };
    m.line_high = [] {
        uint8_t b = 0;
        EXPECT_TRUE(hw_cart_cpu_read(0x6000, &b));
        return (b & 0x10) != 0;
    };
    m.start();
    for (int i = 7; i >= 0; --i) {  // $A0, without the acknowledge clock
        const int bit = (0xA0 >> i) & 1;
        m.set(0, bit);
        m.set(1, bit);
    }
    // The falling clock makes the 24C02 pull the line low; in the same
    // write the X24C01 already sees the low level.
    m.set(0, 1);
    EXPECT_EQ(hw_cart.eeprom[0].out, 1);
    EXPECT_EQ(hw_cart.eeprom[1].sda, 0);
    m.set(1, 1);
    EXPECT_FALSE(m.line_high());
    // Reading $6000 needs bit 7 of $x00D: without it the range is open bus.
    hw_bus_write(0x800D, 0x00);
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
}

}  // namespace eeprom_test
