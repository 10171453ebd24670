// Datach barcode reader: a printed EAN-13, EAN-8 or UPC-A code becomes its
// sequence of modules (0 a bar, 1 a space) with light lead-in and trailer,
// sent one module per fixed number of CPU cycles from the moment of the scan.
#include <cstring>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/zapper.h"

namespace {

constexpr unsigned LEAD_IN = 33;
constexpr unsigned TRAILER = 32;
constexpr unsigned MAX_CYCLES_PER_MODULE = 1000000;

// Left-hand odd-parity (L) patterns, seven modules each, most significant
// bit first, 1 = dark. R is L inverted; G is R reversed.
constexpr uint8_t L_CODE[10] = {0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
// Per first digit of an EAN-13: which of the six left digits use G (bit 5 =
// the first left digit).
constexpr uint8_t G_PARITY[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};

uint8_t g_code(uint8_t d) {
    const uint8_t r = uint8_t(~L_CODE[d] & 0x7F);
    uint8_t g = 0;
    for (int i = 0; i < 7; ++i) g = uint8_t(g | (((r >> i) & 1) << (6 - i)));
    return g;
}

struct module_writer {
    uint8_t* bits;
    unsigned n;
    void light(unsigned count) {
        for (unsigned i = 0; i < count; ++i) bits[n++] = 1;
    }
    // `count` modules of `pattern`, most significant first, 1 = dark.
    void pattern(uint32_t p, unsigned count) {
        for (unsigned i = count; i-- > 0;) bits[n++] = ((p >> i) & 1) ? 0 : 1;
    }
};

}  // namespace

bool cyc_scan_barcode(const char* digits, unsigned int cycles_per_module) {
    if (hw_cart.board != BOARD_DATACH || !digits) return false;
    if (cycles_per_module < 1 || cycles_per_module > MAX_CYCLES_PER_MODULE) return false;
    const size_t len = std::strlen(digits);
    if (len != 8 && len != 12 && len != 13) return false;
    uint8_t d[13];
    const size_t lead = len == 12 ? 1 : 0;  // UPC-A is EAN-13 with a leading 0
    d[0] = 0;
    for (size_t i = 0; i < len; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        d[lead + i] = uint8_t(digits[i] - '0');
    }
    const size_t n = len + lead;
    // Check digit: weights 1, 3, 1, 3, ... from the last digit leftwards.
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += d[n - 1 - i] * ((i & 1) ? 3u : 1u);
    if (sum % 10 != 0) return false;

    datach_barcode& b = hw_cart.barcode;
    std::memset(b.bits, 0, sizeof b.bits);
    module_writer w{b.bits, 0};
    w.light(LEAD_IN);
    w.pattern(0b101, 3);  // start guard
    if (n == 13) {
        const uint8_t parity = G_PARITY[d[0]];
        for (unsigned i = 0; i < 6; ++i) {
            const uint8_t digit = d[1 + i];
            const bool g = (parity >> (5 - i)) & 1;
            w.pattern(g ? g_code(digit) : L_CODE[digit], 7);
        }
        w.pattern(0b01010, 5);  // centre guard
        for (unsigned i = 0; i < 6; ++i) w.pattern(~L_CODE[d[7 + i]] & 0x7Fu, 7);
    } else {
        for (unsigned i = 0; i < 4; ++i) w.pattern(L_CODE[d[i]], 7);
        w.pattern(0b01010, 5);
        for (unsigned i = 0; i < 4; ++i) w.pattern(~L_CODE[d[4 + i]] & 0x7Fu, 7);
    }
    w.pattern(0b101, 3);  // end guard
    w.light(TRAILER);
    b.count = w.n;
    b.cycles_per_module = cycles_per_module;
    b.start_cycle = hw.cycles;
    return true;
}
