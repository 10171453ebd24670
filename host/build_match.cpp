/*
 * Recomputes the metadata digest under each header form the image could have had and compares it
 * with the expected one; an empty candidate list means no match.
 */
#include "host/build_match.h"

namespace {

void fnv_word(uint32_t* h, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        *h ^= (word >> (8 * i)) & 0xFF;
        *h *= 0x01000193u;
    }
}

}  // namespace

uint32_t cart_metadata_digest(const cart_info& info, uint32_t header_kind, uint32_t timing) {
    // The word order is part of the digest, and header_kind and timing come from the arguments, so
    // one image can give several digests.
    const uint32_t words[15] = {
        info.prg_rom,     info.chr_rom,   info.prg_ram, info.prg_nvram, info.chr_ram,
        info.chr_nvram,   info.mapper,    info.submapper, header_kind,  info.four_screen,
        info.mirroring,   info.battery,   info.trainer, timing,         info.console_type,
    };
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words) fnv_word(&h, w);
    return h;
}

int cart_digest_candidates(const cart_info& info, uint32_t region, uint32_t out[3][2]) {
    // Mapper 71 images were described by the header form they came with only.
    bool m71 = info.mapper == 71;
    int n = 0;
    // No path below adds more than three pairs, which is all out can hold.
    auto add = [&](uint32_t kind, uint32_t timing) {
        out[n][0] = kind;
        out[n][1] = timing;
        ++n;
    };
    if (region == 0) {
        if (info.timing != 0 && info.timing != 2) return 0;
        if (!m71) {
            add(0, 0), add(1, 0), add(1, 2);
        } else if (!info.nes2) {
            add(0, 0);
        } else {
            add(1, 0), add(1, 2);
        }
        return n;
    }
    // Timing rules an image out here only when nes2 is set, while region 0 checks it for both
    // header forms.
    if (info.nes2 && info.timing != 1 && info.timing != 2) return 0;
    if (!m71) {
        // Kind 0 keeps timing 0 in this region too.
        add(0, 0), add(1, 1), add(1, 2);
    } else if (!info.nes2) {
        add(0, 0);
    } else {
        add(1, 1), add(1, 2);
    }
    return n;
}

bool cart_metadata_matches(const cart_info& info, uint32_t region, uint32_t expected) {
    uint32_t candidates[3][2];
    int n = cart_digest_candidates(info, region, candidates);
    for (int i = 0; i < n; ++i)
        if (cart_metadata_digest(info, candidates[i][0], candidates[i][1]) == expected) return true;
    return false;
}
