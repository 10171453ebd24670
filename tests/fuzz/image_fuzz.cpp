// Game images as the runtime opens them: the iNES / NES 2.0 decode, the
// cartridge loader (an accepted image powers on and runs two frames, so the
// board's set-up and first frames run on the fuzzed header), and, for what is
// not a cartridge, disk-image recognition with and without the QD hint.
//
// Checked besides "no crash":
// - a refused image leaves the loaded cartridge byte-identical (its record,
//   PRG and CHR bytes and PRG hash);
// - an accepted image runs to the same machine hashes when loaded twice;
// - the buffers a load allocates stay within what the header's sizes and the
//   file allow (the ROM is copied from the file, never beyond it);
// - disk recognition's sides lie inside the file.
#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "fuzz_check.h"
#include "machine/console.h"
#include "machine/ines.h"
#include "machine/loader.h"
#include "native/run.h"

namespace {

// The live cartridge: its whole record and the bytes behind its buffers,
// kept in buffers allocated once (a copy per case would cost more than the
// case itself).
struct cart_snapshot {
    std::vector<uint8_t> record, prg, chr;
    uint32_t prg_hash = 0;
};

void take_snapshot(cart_snapshot* s) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&hw_cart);
    s->record.assign(raw, raw + sizeof hw_cart);
    s->prg.assign(hw_cart.prg_data, hw_cart.prg_data + size_t(hw_cart.prg_pages) * 4096);
    s->chr.assign(hw_cart.chr_data, hw_cart.chr_data + size_t(hw_cart.chr_pages) * 1024);
    s->prg_hash = cyc_prg_hash();
}

bool unchanged(const cart_snapshot& s) {
    return std::memcmp(s.record.data(), &hw_cart, sizeof hw_cart) == 0 &&
           std::memcmp(s.prg.data(), hw_cart.prg_data, s.prg.size()) == 0 &&
           std::memcmp(s.chr.data(), hw_cart.chr_data, s.chr.size()) == 0 && s.prg_hash == cyc_prg_hash();
}

bool same_info(const cart_info& a, const cart_info& b) {
    return a.prg_rom == b.prg_rom && a.chr_rom == b.chr_rom && a.prg_ram == b.prg_ram &&
           a.prg_nvram == b.prg_nvram && a.chr_ram == b.chr_ram && a.chr_nvram == b.chr_nvram &&
           a.mapper == b.mapper && a.submapper == b.submapper && a.nes2 == b.nes2 &&
           a.four_screen == b.four_screen && a.mirroring == b.mirroring && a.battery == b.battery &&
           a.trainer == b.trainer && a.timing == b.timing && a.console_type == b.console_type &&
           a.prg_offset == b.prg_offset;
}

// A 32 KB NROM cartridge whose program spins at its reset vector: the
// cartridge every case starts from.
const std::vector<uint8_t>& baseline_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(16 + 32768 + 8192, 0);
        const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 1, 0};
        std::memcpy(v.data(), header, 16);
        uint8_t* prg = v.data() + 16;
        const uint8_t loop[] = {0x78, 0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x4C, 0x06, 0x80};  // sei; lda; sta $2001; jmp *
        std::memcpy(prg, loop, sizeof loop);
        prg[0x7FFC] = 0x00;
        prg[0x7FFD] = 0x80;
        for (size_t i = 0; i < 8192; ++i) v[16 + 32768 + i] = uint8_t(i * 7);
        return v;
    }();
    return image;
}

uint64_t run_two_frames() {
    cyc_set_region(cyc_cart_region() ? 1 : 0);
    cyc_power_on(0);
    cyc_run_power_on();
    cyc_run_frame();
    cyc_run_frame();
    return cyc_mem_state_hash() ^ (cyc_hw_state_hash() * 3);
}

cart_snapshot s_live;  // the baseline cartridge as loaded and powered on

void load_baseline() {
    const std::vector<uint8_t>& b = baseline_image();
    FUZZ_CHECK(cyc_load_ines(b.data(), b.size()));
    cyc_set_region(0);
    cyc_power_on(0);
    cyc_run_power_on();
    take_snapshot(&s_live);
}

void check_disk(const uint8_t* data, size_t size) {
    for (uint32_t hint : {0u, uint32_t(FDS_LAYOUT_QD)}) {
        fds_image_info a, b;
        const bool ok = nes_fds_image(data, size, hint, &a);
        FUZZ_CHECK(nes_fds_image(data, size, hint, &b) == ok);
        FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0);
        FUZZ_CHECK(a.data == data && a.size == size);
        FUZZ_CHECK(ok == (a.status == 0));
        if (!ok) continue;
        FUZZ_CHECK(a.side_count != 0);
        FUZZ_CHECK(a.side_size == 65500 || a.side_size == 65536);
        FUZZ_CHECK(a.layout >= FDS_LAYOUT_HEADER && a.layout <= FDS_LAYOUT_QD);
        if (hint == FDS_LAYOUT_QD) FUZZ_CHECK(a.layout == FDS_LAYOUT_QD);
        const uint64_t end = a.offset + uint64_t(a.side_count) * a.side_size;
        // Sides announced but missing are reported as such, never read past.
        FUZZ_CHECK((end > size) == (a.mismatch == 1));
        FUZZ_CHECK((end < size) == (a.mismatch == 2));
        if (a.layout != FDS_LAYOUT_HEADER) FUZZ_CHECK(end <= size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        load_baseline();
        return true;
    }();
    (void)ready;

    // The runtime's order: a cartridge first, else a disk image.
    cart_info info, again;
    const bool decoded = nes_cart_image(data, size, &info);
    FUZZ_CHECK(nes_cart_image(data, size, &again) == decoded);
    FUZZ_CHECK(same_info(info, again));
    if (!decoded) {
        check_disk(data, size);
    } else {
        FUZZ_CHECK(info.prg_offset + info.prg_rom + info.chr_rom <= size);
    }

    if (!cyc_load_ines(data, size)) {
        FUZZ_CHECK(unchanged(s_live));
        return 0;
    }
    FUZZ_CHECK(decoded);

    // The loaded cartridge is the file's: sizes from the header, buffers no
    // larger than the next power of two of what the file holds, ROM bytes
    // copied from the file.
    const cart_state& c = hw_cart;
    FUZZ_CHECK(c.prg_size == info.prg_rom && c.header.mapper == info.mapper);
    const uint64_t prg_buf = uint64_t(c.prg_pages) * 4096;
    FUZZ_CHECK(prg_buf >= c.prg_size && prg_buf < 2 * uint64_t(c.prg_size));
    FUZZ_CHECK(std::memcmp(c.prg_data, data + info.prg_offset, info.prg_rom) == 0);
    const uint64_t chr_buf = uint64_t(c.chr_pages) * 1024;
    FUZZ_CHECK(chr_buf >= c.chr_size && chr_buf <= 4096 + 2 * uint64_t(c.chr_size));
    if (info.chr_rom) {
        FUZZ_CHECK(!c.chr_is_ram && c.chr_size == info.chr_rom);
        FUZZ_CHECK(std::memcmp(c.chr_data, data + info.prg_offset + info.prg_rom, info.chr_rom) == 0);
    } else {
        FUZZ_CHECK(c.chr_is_ram && c.chr_size <= 0x100000);
    }
    FUZZ_CHECK(c.wram_size <= sizeof c.wram);

    const uint64_t first = run_two_frames();
    FUZZ_CHECK(cyc_load_ines(data, size));
    const uint64_t second = run_two_frames();
    FUZZ_CHECK(first == second);

    load_baseline();
    return 0;
}
