// Barcode digits as they come from the command line (--barcode and
// --barcode-module-cycles) to the Datach reader: the input's first four
// bytes are the module duration, the rest the digit text.
//
// Checked besides "no crash":
// - a refused code leaves the cartridge record byte-identical, and codes
//   are refused on every other board;
// - a code is taken exactly when it has 8, 12 or 13 digits with a valid check
//   digit and the duration is 1 to 1,000,000 cycles (checked here
//   independently of the reader);
// - a taken code fills a fixed number of modules, each 0 or 1, the rest of the
//   buffer clear, and the same code gives the same modules twice.
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "fuzz_check.h"
#include "machine/zapper.h"
#include "nes_rom.h"

namespace {

bool well_formed(const std::string& digits, uint32_t cycles) {
    if (cycles < 1 || cycles > 1000000) return false;
    const size_t n = digits.size();
    if (n != 8 && n != 12 && n != 13) return false;
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = digits[n - 1 - i];
        if (c < '0' || c > '9') return false;
        sum += unsigned(c - '0') * ((i & 1) ? 3u : 1u);
    }
    return sum % 10 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> datach = fuzz_rom_image(157, 2);
    static const std::vector<uint8_t> nrom = fuzz_rom_image(0);
    static std::vector<uint8_t> before(sizeof hw_cart);
    if (size < 4) return 0;
    uint32_t cycles;
    std::memcpy(&cycles, data, 4);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::string digits = text.substr(0, text.find('\0'));  // a C string ends at its NUL
    const bool expected = well_formed(digits, cycles);

    // Another board refuses every code and keeps its record.
    FUZZ_CHECK(fuzz_power_on(nrom));
    std::memcpy(before.data(), &hw_cart, sizeof hw_cart);
    FUZZ_CHECK(!cyc_scan_barcode(text.c_str(), cycles));
    FUZZ_CHECK(std::memcmp(before.data(), &hw_cart, sizeof hw_cart) == 0);

    FUZZ_CHECK(fuzz_power_on(datach));
    std::memcpy(before.data(), &hw_cart, sizeof hw_cart);
    const bool taken = cyc_scan_barcode(text.c_str(), cycles);
    FUZZ_CHECK(taken == expected);
    if (!taken) {
        FUZZ_CHECK(std::memcmp(before.data(), &hw_cart, sizeof hw_cart) == 0);
        return 0;
    }
    const datach_barcode first = hw_cart.barcode;
    FUZZ_CHECK(first.count == (digits.size() == 8 ? 132u : 160u));
    FUZZ_CHECK(first.cycles_per_module == cycles);
    for (uint32_t i = 0; i < sizeof first.bits; ++i) FUZZ_CHECK(first.bits[i] == (i < first.count ? first.bits[i] & 1 : 0));
    // Light lead-in and trailer around the code.
    FUZZ_CHECK(first.bits[0] == 1 && first.bits[first.count - 1] == 1);
    FUZZ_CHECK(cyc_scan_barcode(text.c_str(), cycles));
    FUZZ_CHECK(std::memcmp(&first, &hw_cart.barcode, sizeof first) == 0);
    return 0;
}
