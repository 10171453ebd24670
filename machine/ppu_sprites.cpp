// The sprite side of the PPU dot: secondary OAM clear (dots 0-64), evaluation
// of the 64 OAM entries with the hardware's overflow scan (dots 65-256),
// pattern fetches into the eight sprite slots (dots 257-320), the idle reads
// of dots 321-340, and the OAM row corruption that follows switching
// rendering off during evaluation.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/ppu.h"
#include "machine/ppu_internal.h"

using namespace ppu_detail;

namespace {

inline unsigned sprite_height() { return ppu.sprite16 ? 16u : 8u; }

inline uint8_t reverse_bits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Low-plane pattern address of the sprite being fetched (bit 3 clear).
uint16_t sprite_pattern_address() {
    unsigned row = ppu.sprite_row;
    unsigned vflip = (ppu.load_attr >> 7) & 1;
    unsigned r = (row & 7) ^ (vflip ? 7 : 0);
    unsigned a;
    if (ppu.sprite16) {
        a = (ppu.load_tile & 1u) << 12 | (ppu.par_chr & 0x0FE8u) | (((row & 8) * 2) ^ (vflip << 4)) | r;
    } else {
        a = unsigned(ppu.sprite_table) << 12 | (ppu.par_chr & 0x0FF8u) | r;
    }
    return uint16_t(a & ~8u);
}

uint8_t sprite_plane_fetch(int slot) {
    uint8_t b = vram_fetch();
    if (ppu.spr_attr[slot] & 0x40) b = reverse_bits(b);
    if (ppu.sprite_row >= sprite_height()) b = 0;
    return b;
}

}  // namespace

void ppu_detail::oamc_arm(uint8_t index) {
    ppu.oamc_disabled = 0;
    ppu.oamc_disabled_now = 0;
    ppu.oamc_pending = 1;
    ppu.oamc_index = index;
}

void ppu_detail::oam_row_copy() {
    if (!(ppu.instant_bg | ppu.instant_spr) || !ppu.oamc_pending) return;
    ppu.oamc_pending = 0;
    if (!ppu.oamc_reenabled) {
        if (ppu.oamc_index == 32) ppu.oamc_index = 0;
        unsigned row = ppu.oamc_index & 31;
        std::memmove(&ppu.oam[row * 8], &ppu.oam[0], 8);
        ppu.oam2[row] = ppu.oam2[0];
    }
    ppu.oamc_reenabled = 0;
}

void ppu_detail::eval_clear(bool pre) {
    int d = ppu.dot;
    bool odd = d & 1;
    if (!(ppu.eval_bg | ppu.eval_spr) && !refresh_line()) {
        if (odd || d == 0) return;
        if (ppu.oamc_disabled_now | ppu.oamc_disabled) oamc_arm(ppu.oam2_addr);
        return;
    }
    if (odd) {
        ppu.oam_buffer_in = pre ? oam2_at(ppu.oam2_addr) : 0xFF;
        if (d == 1) {
            ppu.oam2_addr = 0;
            ppu.eval_tick = 0;
            ppu.eval_wrapped = 0;
        }
        if (ppu.oamc_disabled_now | ppu.oamc_disabled) oamc_arm(ppu.oam2_addr);
        return;
    }
    if (d == 0) {
        if (!ppu.oam2_full) oam2_step();
        return;
    }
    if (!pre) oam2_at(ppu.oam2_addr) = ppu.oam_buffer;
    if (ppu.oamc_disabled) oamc_arm(ppu.oam2_addr);
    if (!ppu.oam2_full) oam2_step();
    if (d == 64 && ppu.oamc_disabled_now) {
        ppu.oamc_disabled = 0;
        ppu.oamc_disabled_now = 0;
        ppu.oamc_pending = 1;
    }
}

void ppu_detail::eval_objects(bool pre) {
    int d = ppu.dot;
    bool odd = d & 1;
    bool refresh = refresh_line();
    if (d == 65 && eval_active()) {
        ppu.eval_odd_corrupt = 0;
        ppu.eval_wrapped = 0;
        ppu.eval_nine = 0;
    }
    if (!(ppu.instant_bg | ppu.instant_spr) && !ppu.oamc_disabled_now) {
        if (!refresh) return;
        if (odd) {
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
            return;
        }
    } else if (odd) {
        ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        if (ppu.oamc_disabled_now) {
            ppu.oamc_disabled = 0;
            if (!pre) ppu.oam_addr++;
            ppu.eval_odd_corrupt = 1;
        }
        return;
    }

    // Even dot: copy the byte read last dot and decide on it.
    uint8_t m = ppu.oam_addr;
    unsigned a = ppu.oam2_addr & 31;
    uint8_t flag = 1;
    bool odd_or_pre = ppu.eval_odd_corrupt || pre;
    unsigned h = sprite_height();
    if (ppu.eval_wrapped) {
        if (!odd_or_pre) ppu.oam_addr = uint8_t((ppu.oam_addr & 0xFC) + 4);
        ppu.oam_buffer_in = ppu.oam2[a];
        flag = ppu.eval_odd_corrupt == 0;
    } else {
        if (!pre && !ppu.oam2_full) ppu.oam2[a] = ppu.oam_buffer;
        ppu.oam_buffer_in = ppu.oam2[a];
        bool tail = true;
        bool skip_post = false;
        switch (ppu.eval_tick & 3) {
            case 3: {
                int dy = int(ppu.scanline) - int(ppu.oam_buffer);
                if (dy >= 0 && dy < int(h)) {
                    if (!odd_or_pre) ppu.oam_addr = uint8_t(ppu.oam_addr + (ppu.oam2_full ? 4 : 1));
                } else if (ppu.oam2_full || !odd_or_pre) {
                    ppu.oam_addr = uint8_t((ppu.oam_addr + 1) & 0xFC);
                }
                break;
            }
            case 1:
            case 2:
                if (!odd_or_pre) ppu.oam_addr++;
                break;
            default: {
                tail = false;
                unsigned y = refresh ? ppu.scanline : (ppu.scanline & 0xFF);
                ppu.sprite_row = uint16_t(y - ppu.oam_buffer);
                bool in_range = !pre && !ppu.eval_nine && ppu.sprite_row < h;
                if (in_range) {
                    if (!ppu.oam2_full) {
                        if (!ppu.eval_odd_corrupt) {
                            ppu.oam_addr++;
                            oam2_step();
                        }
                        if (d == 66) ppu.next_has_s0 = 1;
                    } else {
                        // A ninth sprite on the line.
                        ppu.eval_nine = 1;
                        ppu.oam_addr++;
                        ppu.overflow = 1;
                    }
                    ppu.eval_tick = 1;
                } else {
                    if (d == 66) ppu.next_has_s0 = 0;
                    if (odd_or_pre) {
                        ppu.eval_odd_corrupt = 0;
                        skip_post = true;
                    } else if (!ppu.eval_nine && ppu.oam2_full) {
                        // After eight sprites the scan moves diagonally through
                        // the entries, reading other bytes as Y.
                        ppu.oam_addr = uint8_t(ppu.oam_addr + 1 + ((ppu.oam_addr & 3) != 3 ? 4 : 0));
                    } else {
                        ppu.oam_addr = uint8_t((ppu.oam_addr & 0xFC) + 4);
                    }
                }
                break;
            }
        }
        if (tail) {
            ppu.eval_tick = (ppu.eval_tick + 1) & 3;
            if (!pre && !ppu.oam2_full) oam2_step();
        }
        if (!skip_post) {
            ppu.eval_odd_corrupt = 0;
            if (ppu.oam_addr < m && ppu.oam_addr < 4) ppu.eval_wrapped = 1;
        }
    }

    // Rendering switched off during evaluation: arm the OAM row copy.
    if (ppu.oamc_disabled_now) {
        ppu.oamc_disabled = 0;
        ppu.oamc_pending = 1;
        if (!pre && (ppu.oam2_addr & 3) != 0 && !ppu.eval_wrapped) {
            ppu.oam2_addr = uint8_t((ppu.oam2_addr & 0xFC) + 4);
            if (ppu.oam2_addr >= 32) {
                ppu.oam2_addr = 0;
                ppu.oam2_full = 1;
            }
        }
        ppu.oamc_index = d == 256 ? flag : ppu.oam2_addr;
    }
    ppu.oamc_disabled_now = 0;
}

namespace {

// The nametable read of the second and fourth dots of a sprite fetch group
// (the background fetch's first phase, committed in the half) on a plain
// board: straight from the maps.
inline void plain_sprite_nametable_read() {
    const uint16_t a = uint16_t(0x2000 | (ppu.v & 0x0F00) | ppu.octal_latch);
    const uint8_t byte = plain_vram_read(a);
    ppu.vbus = uint16_t((a & 0xFF00) | byte);
    ppu.fetch_data = byte;
    ppu.commit |= 1;
}

// A pattern plane read at the address on the bus on a plain board, flipped
// or cleared for the slot.
inline uint8_t plain_sprite_plane_read(unsigned slot) {
    const uint16_t a = ppu.vbus;
    uint8_t b = plain_vram_read(uint16_t(a & 0x3FFF));
    ppu.vbus = uint16_t((a & 0xFF00) | b);
    if (ppu.spr_attr[slot] & 0x40) b = reverse_bits(b);
    if (ppu.sprite_row >= sprite_height()) b = 0;
    return b;
}

// The phases of a sprite fetch group's dot d (rendering on); Plain: the
// reads go straight to the maps of a plain board.
template <bool Plain>
inline void sprite_fetch_phase(int d) {
    const unsigned slot = unsigned((d - 1) >> 3) & 7;
    switch ((d - 1) & 7) {
        case 0:
            ppu.vbus = uint16_t(0x2000 | (ppu.v & 0x0FFF));
            if (!ppu.oam2_full) oam2_step();
            break;
        case 1:
            ppu.sprite_row = uint16_t((ppu.scanline & 0xFF) - ppu.oam_buffer);
            if constexpr (Plain) plain_sprite_nametable_read();
            else bg_fetch();
            if (!ppu.oam2_full) oam2_step();
            break;
        case 2:
            ppu.load_tile = ppu.oam_buffer;
            note_slot_tile(slot, ppu.load_tile);
            ppu.vbus = uint16_t(0x2000 | (ppu.v & 0x0FFF));
            if (!ppu.oam2_full) oam2_step();
            break;
        case 3:
            ppu.spr_attr[slot] = ppu.oam_buffer;
            ppu.load_attr = ppu.oam_buffer;
            if constexpr (Plain) plain_sprite_nametable_read();
            else bg_fetch();
            break;
        case 4: {
            ppu.spr_x[slot] = ppu.oam_buffer;
            const uint16_t a = sprite_pattern_address();
            ppu.vbus = a;
            ppu.par_chr = a;
            break;
        }
        case 5: {
            const uint16_t a = sprite_pattern_address();
            ppu.par_chr = a;
            ppu.vbus = uint16_t((a & 0xFF00) | ppu.octal_latch);
            ppu.spr_lo[slot] = Plain ? plain_sprite_plane_read(slot) : sprite_plane_fetch(int(slot));
            break;
        }
        case 6: {
            const uint16_t a = uint16_t(sprite_pattern_address() | 8);
            ppu.vbus = a;
            ppu.par_chr = a;
            break;
        }
        default: {
            const uint16_t a = uint16_t(sprite_pattern_address() | 8);
            ppu.par_chr = a;
            ppu.vbus = uint16_t((a & 0xFF00) | ppu.octal_latch);
            ppu.spr_hi[slot] = Plain ? plain_sprite_plane_read(slot) : sprite_plane_fetch(int(slot));
            if (!ppu.oam2_full) oam2_step();
            break;
        }
    }
    if (ppu.ale && !ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
}

}  // namespace

void ppu_detail::sprite_fetch_step() {
    bool active = eval_active();
    ppu.cur_has_s0 = ppu.next_has_s0;
    if (active) ppu.oam_addr = 0;
    if (ppu.oamc_disabled) oamc_arm(ppu.oam2_addr);
    if (ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
    ppu.oam_buffer_in = active ? oam2_at(ppu.oam2_addr) : ppu.oam[ppu.oam_addr];
    if (active) sprite_fetch_phase<false>(ppu.dot);
    else if (ppu.ale && !ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
}

void ppu_detail::sprite_fetch_step_plain() {
    ppu.cur_has_s0 = ppu.next_has_s0;
    ppu.oam_addr = 0;
    if (ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
    ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
    sprite_fetch_phase<true>(ppu.dot);
}

void ppu_detail::sprite_fetch_part(bool pre, int first, int last) {
    // Every dot sets these two the same way.
    ppu.cur_has_s0 = ppu.next_has_s0;
    ppu.oam_addr = 0;
    for (int d = first; d <= last; ++d) {
        // The scroll updates keyed on the dot just finished.
        const unsigned finished = unsigned(d - 1);
        if (finished == 256) ppu.v = y_increment(ppu.v);
        else if (finished == 257) ppu.v = uint16_t((ppu.v & 0x7BE0) | (ppu.t & 0x041F));
        else if (pre) vertical_copy_before(d);
        ppu.dot = uint16_t(d);
        const bool odd = (d & 1) != 0;
        ppu.rd = !odd;
        ppu.ale = odd;
        ppu.oam_latch = ppu.oam_buffer;
        if (!odd) ppu.octal_latch = uint8_t(ppu.vbus);
        ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
        sprite_fetch_phase<true>(d);
        // The half: a nametable read's byte goes into the pattern address.
        if (ppu.commit) {
            ppu.par_chr = uint16_t((ppu.par_chr & 0x100F) | ppu.load_tile << 4);
            ppu.commit = 0;
        }
        ppu.oam_buffer = ppu.oam_buffer_in;
    }
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.overflow_late = ppu.overflow;
}

void ppu_detail::sprite_late_step() {
    if (ppu.oamc_disabled_now | ppu.oamc_disabled) oamc_arm(ppu.oam2_addr);
    ppu.oam_buffer_in = rendering() ? oam2_at(ppu.oam2_addr) : ppu.oam[ppu.oam_addr];
    if (ppu.dot == 339 && !rendering()) std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
}


namespace {

// One steady dot of the sprite side with its half, the reference way: the
// OAM latch, the $2002 overflow copy, the reset countdown, the clear,
// evaluation or fetch step, the buffer load.
void sprite_steady_one(bool pre, int d) {
    ppu.dot = uint16_t(d);
    ppu.oam_latch = ppu.oam_buffer;
    ppu.overflow_late = ppu.overflow;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    sprite_steady_step<-1>(pre);
    oam2_reset_step();
    ppu.oam_buffer = ppu.oam_buffer_in;
}

// Pairs of secondary OAM clear dots (an odd dot d up to 63 and the even one
// after it, both up to `to`), no reset countdown running: the odd dot reads
// $FF (the pre-render line: secondary OAM at its address), the even one
// writes it back (not on the pre-render line) and steps the address. Dot 63
// arms the reset countdown, which rewinds secondary OAM in dot 64's half.
// Each pair leaves the latch, the buffer and its input holding the byte
// read. Returns the dot after the last pair.
int clear_pairs(bool pre, int d, int to) {
    uint8_t a2 = ppu.oam2_addr, full = ppu.oam2_full, b = 0xFF;
    const int last = std::min(63, to - 1);  // the last pair's odd dot
    if (pre) {
        for (; d <= last; d += 2) {
            b = ppu.oam2[a2 & 31];
            if (!full && ++a2 >= 32) {
                a2 = 0;
                full = 1;
            }
        }
    } else {
        // n writes of $FF from the address, which stays put once secondary
        // OAM is full.
        const unsigned n = unsigned(last - d) / 2 + 1;
        if (full) {
            ppu.oam2[a2 & 31] = 0xFF;
        } else {
            const unsigned room = 32u - (a2 & 31u), m = std::min(n, room);
            std::memset(&ppu.oam2[a2 & 31], 0xFF, m);
            a2 = uint8_t(a2 + m);
            if (a2 >= 32) {
                a2 = 0;
                full = 1;
                if (n > m) ppu.oam2[0] = 0xFF;
            }
        }
        d += 2 * int(n);
    }
    if (d - 2 == 63) {
        // Dot 63 armed the reset countdown, which rewinds secondary OAM in
        // dot 64's half.
        a2 = 0;
        full = 0;
    }
    ppu.dot = uint16_t(d - 1);
    ppu.oam2_addr = a2;
    ppu.oam2_full = full;
    ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = b;
    ppu.overflow_late = ppu.overflow;
    return d;
}

// Bit i: the Y byte of OAM entry i lies in range of the line (the line
// minus Y below the sprite height h). The line may lie past 255 (a PAL
// refresh line), where only the top Y values can be in range.
uint64_t entries_in_range(const uint8_t* oam, unsigned line, unsigned h) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    // In range: line - h < Y <= line, compared as unsigned bytes with
    // saturating differences (Y itself is at most 255).
    const int low = std::max(0, int(line) - int(h) + 1);
    if (low > 255) return 0;
    const __m128i top = _mm_set1_epi8(char(std::min(line, 255u))), bottom = _mm_set1_epi8(char(low));
    const __m128i zero = _mm_setzero_si128(), low_byte = _mm_set1_epi32(0xFF);
    for (int q = 0; q < 4; ++q) {
        // The Y bytes of entries 16q .. 16q + 15, packed.
        __m128i w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 64 * q + 16 * j)), low_byte);
        const __m128i y = _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]), _mm_packs_epi32(w[2], w[3]));
        const __m128i above = _mm_subs_epu8(y, top), below = _mm_subs_epu8(bottom, y);
        const __m128i in = _mm_cmpeq_epi8(_mm_or_si128(above, below), zero);
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(in))) << (16 * q);
    }
#else
    for (unsigned i = 0; i < 64; ++i)
        if (uint16_t(line - oam[4 * i]) < h) mask |= uint64_t(1) << i;
#endif
    return mask;
}

// Evaluation dots d .. to of a visible line or a PAL refresh line (d from 65
// up to 254, to from d + 1 on, or d odd up to 253 and to = d), evaluation
// active with no reset countdown running and no odd-dot corruption: every
// step of eval_objects for that case on local copies of the scan state, so
// that the latch, the buffer and its input end as the dot-by-dot steps leave
// them. An odd dot
// reads primary OAM at its address, the even one after it decides on the
// byte read: a leading even dot decides on the byte in the buffer, the
// pairs go at once, a trailing odd dot only reads. Dot 65 starts the
// evaluation; dot 255 arms the reset countdown, which rewinds secondary OAM
// in dot 256's half (a run ending at 255 is left to the single dot).
// Returns the dot after the last one taken.
inline __attribute__((always_inline)) int eval_dots(int d, int to) {
    const int end = std::min(to, 256);
    if (d == 65) {
        ppu.eval_wrapped = 0;
        ppu.eval_nine = 0;
    }
    const uint8_t* oam = ppu.oam;
    uint8_t* oam2 = ppu.oam2;
    const unsigned h = ppu.sprite16 ? 16u : 8u;
    // Below 240, or 265-310 on a refresh line (compared unmasked there).
    const unsigned line = ppu.scanline;
    uint8_t addr = ppu.oam_addr, a2 = ppu.oam2_addr, full = ppu.oam2_full, tick = ppu.eval_tick,
            wrapped = ppu.eval_wrapped, nine = ppu.eval_nine, overflow = ppu.overflow;
    uint16_t row = ppu.sprite_row;
    uint8_t latch = ppu.oam_latch, buffer = ppu.oam_buffer, overflow_late = overflow;
    // Which entries are in range, found when first needed (primary OAM does
    // not change meanwhile).
    uint64_t in_range = 0;
    bool have_mask = false;

    // The even dot e deciding on x, the byte the odd dot before read: the
    // latch takes x, the buffer what the step loads.
    auto even_step = [&](uint8_t x, int e) {
        overflow_late = overflow;
        latch = x;
        if (wrapped) {
            // Every entry has been scanned: the address steps by whole
            // entries and secondary OAM is read back.
            addr = uint8_t((addr & 0xFC) + 4);
            buffer = oam2[a2 & 31];
            return;
        }
        const uint8_t m = addr;
        const unsigned a = a2 & 31u;
        if (!full) oam2[a] = x;
        buffer = oam2[a];
        if ((tick & 3) == 0) {
            row = uint16_t(line - x);
            const bool in = !nine && row < h;
            if (e == 66) ppu.next_has_s0 = in;
            if (in) {
                addr++;
                if (!full) {
                    if (++a2 >= 32) {
                        a2 = 0;
                        full = 1;
                    }
                } else {
                    // A ninth sprite on the line.
                    nine = 1;
                    overflow = 1;
                }
                tick = 1;
            } else if (!nine && full) {
                // After eight sprites the scan moves diagonally through the
                // entries, reading other bytes as Y.
                addr = uint8_t(addr + 1 + ((addr & 3) != 3 ? 4 : 0));
            } else {
                addr = uint8_t((addr & 0xFC) + 4);
            }
        } else {
            if ((tick & 3) == 3) {
                // The fourth byte is compared as a Y too.
                const int dy = int(line) - int(x);
                addr = dy >= 0 && dy < int(h) ? uint8_t(addr + (full ? 4 : 1)) : uint8_t((addr + 1) & 0xFC);
            } else {
                addr++;
            }
            tick = uint8_t((tick + 1) & 3);
            if (!full && ++a2 >= 32) {
                a2 = 0;
                full = 1;
            }
        }
        if (addr < m && addr < 4) wrapped = 1;
    };

    if (!(d & 1)) {
        // A leading even dot decides on the byte in the buffer.
        even_step(buffer, d);
        ++d;
    }
    while (d + 1 <= end) {
        const int pairs = (end - d + 1) >> 1;
        if (wrapped) {
            // Every entry has been scanned: up to the end at once.
            overflow_late = overflow;
            latch = oam[pairs == 1 ? addr : uint8_t((addr & 0xFC) + 4 * (pairs - 1))];
            addr = uint8_t((addr & 0xFC) + 4 * pairs);
            buffer = oam2[a2 & 31];
            d += 2 * pairs;
        } else if (!(tick & 3) && !(full | nine) && !(addr & 3) && unsigned(int(line) - int(oam[addr])) >= h) {
            // Entries whose Y is out of range while secondary OAM has room:
            // each Y is written to the same secondary OAM byte and the scan
            // moves on by whole entries, the step from $FC wrapping to 0 and
            // ending the scan. A few are looked at one by one, many through
            // the mask of the entries in range.
            const int limit = std::min(pairs, (256 - addr) >> 2);
            int k = 1;
            if (limit <= 8) {
                while (k < limit && unsigned(int(line) - int(oam[addr + 4 * k])) >= h) ++k;
            } else {
                if (!have_mask) {
                    in_range = entries_in_range(oam, line, h);
                    have_mask = true;
                }
                const uint64_t ahead = in_range >> (addr >> 2);
                k = std::min(limit, ahead ? std::countr_zero(ahead) : limit);
            }
            if (d == 65) ppu.next_has_s0 = 0;
            const uint8_t y = oam[addr + 4 * (k - 1)];
            oam2[a2 & 31] = y;
            latch = buffer = y;
            overflow_late = overflow;
            row = uint16_t(line - y);
            if (addr + 4 * k == 256) wrapped = 1;
            addr = uint8_t(addr + 4 * k);
            d += 2 * k;
        } else if (!(tick & 3) && !(full | nine) && !(addr & 3) && !(a2 & 3) && pairs >= 4) {
            // An entry in range with room for its four bytes: they are
            // copied, the fourth compared as a Y too (which leaves an aligned
            // scan at the next entry either way).
            if (d == 65) ppu.next_has_s0 = 1;
            row = uint16_t(line - oam[addr]);
            std::memcpy(&oam2[a2], &oam[addr], 4);
            latch = buffer = oam[addr + 3];
            overflow_late = overflow;
            if (addr == 0xFC) wrapped = 1;
            addr = uint8_t(addr + 4);
            if ((a2 = uint8_t(a2 + 4)) >= 32) {
                a2 = 0;
                full = 1;
            }
            d += 8;
        } else if (!(tick & 3) && nine) {
            // After a ninth sprite: every pair steps the address to the next
            // entry and decides nothing, the step from $FC on wrapping to 0
            // and ending the scan.
            const int k = std::min(pairs, (256 - (addr & 0xFC)) >> 2);
            latch = oam[k == 1 ? addr : uint8_t((addr & 0xFC) + 4 * (k - 1))];
            buffer = oam2[a2 & 31];
            overflow_late = overflow;
            row = uint16_t(line - latch);
            if ((addr & 0xFC) + 4 * k == 256) wrapped = 1;
            addr = uint8_t((addr & 0xFC) + 4 * k);
            d += 2 * k;
        } else if (!(tick & 3) && full && d != 65) {
            // Eight sprites found: the scan moves diagonally through the
            // entries (secondary OAM is only read) up to a byte in range,
            // which the step one by one takes as the ninth sprite, or the
            // wrap from the last entry, which ends the scan.
            int k = 0;
            uint8_t x = latch;
            while (k < pairs) {
                const uint8_t y = oam[addr];
                if (uint16_t(line - y) < h) break;
                x = y;
                const uint8_t m = addr;
                addr = uint8_t(addr + ((addr & 3) != 3 ? 5 : 1));
                ++k;
                if (addr < m && addr < 4) {
                    wrapped = 1;
                    break;
                }
            }
            if (k) {
                latch = x;
                buffer = oam2[a2 & 31];
                overflow_late = overflow;
                row = uint16_t(line - x);
                d += 2 * k;
            } else {
                even_step(oam[addr], d + 1);
                d += 2;
            }
        } else {
            even_step(oam[addr], d + 1);
            d += 2;
        }
        if (d - 1 == 256) {
            // Dot 255 armed the reset countdown, which rewinds secondary OAM
            // in dot 256's half.
            a2 = 0;
            full = 0;
        }
    }
    if (d == end && d < 255) {
        // A trailing odd dot reads the byte at the address.
        overflow_late = overflow;
        latch = buffer;
        buffer = oam[addr];
        ++d;
    }
    ppu.dot = uint16_t(d - 1);
    ppu.oam_addr = addr;
    ppu.oam2_addr = a2;
    ppu.oam2_full = full;
    ppu.eval_tick = tick;
    ppu.eval_wrapped = wrapped;
    ppu.eval_nine = nine;
    ppu.overflow = overflow;
    ppu.overflow_late = overflow_late;
    ppu.sprite_row = row;
    ppu.oam_latch = latch;
    ppu.oam_buffer = ppu.oam_buffer_in = buffer;
    return d;
}

}  // namespace

void ppu_detail::sprite_steady_dots(bool pre, int from, int to) {
    // Evaluation dots after the scan has wrapped (as eval_dots takes them,
    // inside dots 66-254): the even dots only step the OAM address by whole
    // entries and read secondary OAM back, the odd ones read primary OAM.
    if (ppu.eval_wrapped && from >= 66 && to <= 254 && (from < to || (from & 1)) && !ppu.oam2_reset && !pre &&
        ppu.scanline < 240 && !(ppu.eval_odd_corrupt | ppu.oamc_disabled_now) &&
        (ppu.instant_bg | ppu.instant_spr)) {
        uint8_t addr = ppu.oam_addr, latch = ppu.oam_latch, buffer = ppu.oam_buffer;
        const uint8_t back = ppu.oam2[ppu.oam2_addr & 31];
        int d = from;
        if (!(d & 1)) {
            latch = buffer;
            addr = uint8_t((addr & 0xFC) + 4);
            buffer = back;
            ++d;
        }
        if (const int pairs = (to - d + 1) >> 1) {
            latch = ppu.oam[pairs == 1 ? addr : uint8_t((addr & 0xFC) + 4 * (pairs - 1))];
            addr = uint8_t((addr & 0xFC) + 4 * pairs);
            buffer = back;
            d += 2 * pairs;
        }
        if (d == to) {
            latch = buffer;
            buffer = ppu.oam[addr];
        }
        ppu.dot = uint16_t(to);
        ppu.oam_addr = addr;
        ppu.overflow_late = ppu.overflow;
        ppu.oam_latch = latch;
        ppu.oam_buffer = ppu.oam_buffer_in = buffer;
        return;
    }
    // Whole pairs of dots (odd, then even) of the clear and the evaluation
    // go at once where no reset countdown runs; the other dots one by one.
    for (int d = from; d <= to;) {
        if ((d & 1) && d < to && !ppu.oam2_reset) {
            if (d <= 63) {
                d = clear_pairs(pre, d, to);
                continue;
            }
        }
        // Evaluation dots from 65 up to 256 (not a lone dot 255, which arms
        // the reset countdown, nor a lone even dot, which costs as much
        // either way).
        if (unsigned(d - 65) <= 189u && (d < to || ((d & 1) && d < 255)) && !ppu.oam2_reset && !pre &&
            ppu.scanline < 240 && !(ppu.eval_odd_corrupt | ppu.oamc_disabled_now) &&
            (ppu.instant_bg | ppu.instant_spr)) {
            d = eval_dots(d, to);
            continue;
        }
        sprite_steady_one(pre, d);
        ++d;
    }
}

namespace {

// One dot of a PAL refresh line's sprite side with its half, the reference
// way (as the steady refresh dot runs it).
void refresh_one(int d) {
    ppu.dot = uint16_t(d);
    ppu.oam_latch = ppu.oam_buffer;
    ppu.overflow_late = ppu.overflow;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (d <= 64) eval_clear(false);
    else if (d <= 256) eval_objects(false);
    else if (d <= 320) ppu.oam_addr = 0;
    if (d == 63 || d == 255 || d == 339) ppu.oam2_reset = 3;
    oam2_reset_step();
    ppu.oam_buffer = ppu.oam_buffer_in;
}

}  // namespace

void ppu_detail::refresh_steady_dots(int from, int to) {
    for (int d = from; d <= to;) {
        if (!ppu.oam2_reset) {
            // The clear after dot 1 (which starts it), by whole pairs: as on
            // a visible line.
            if (d >= 3 && (d & 1) && d < to && d <= 63) {
                d = clear_pairs(false, d, to);
                continue;
            }
            // The evaluation, as on a visible line (evaluation runs on a
            // refresh line whether rendering is on or not).
            if (unsigned(d - 65) <= 189u && (d < to || ((d & 1) && d < 255))) {
                d = eval_dots(d, to);
                continue;
            }
            // Dots 257-338: the OAM address held at 0 up to dot 320, the
            // buffer as the evaluation left it.
            if (unsigned(d - 257) <= 81u) {
                const int last = std::min(to, 338);
                if (d <= 320) ppu.oam_addr = 0;
                ppu.oam_latch = ppu.oam_buffer;
                ppu.overflow_late = ppu.overflow;
                ppu.dot = uint16_t(last);
                d = last + 1;
                continue;
            }
        }
        refresh_one(d);
        ++d;
    }
}

void ppu_detail::sprite_steady_group_general(bool pre, int first) {
    // A countdown still running, and on the pre-render line the groups
    // holding dot 63 or 255 (the reset countdown arms) or dot 65 (evaluation
    // starts), go dot by dot.
    if (ppu.oam2_reset || (pre && (first == 57 || first == 65 || first == 249))) {
        sprite_steady_dots(pre, first, first + 7);
        return;
    }
    ppu.overflow_late = ppu.overflow;
    if (first < 64) {
        // Secondary OAM clear: odd dots read $FF (the pre-render line reads
        // secondary OAM instead), even dots write it back (not on the
        // pre-render line) and step the address.
        uint8_t b = 0xFF;
        for (int i = 0; i < 4; ++i) {
            if (pre) b = oam2_at(ppu.oam2_addr);
            else oam2_at(ppu.oam2_addr) = 0xFF;
            if (!ppu.oam2_full) oam2_step();
        }
        ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = b;
        if (first == 57) {
            // Dot 63 armed the reset countdown, which rewinds secondary OAM
            // in dot 64's half.
            ppu.oam2_addr = 0;
            ppu.oam2_full = 0;
        }
        return;
    }
    if (first > 320) {
        // Dots 321-340 read secondary OAM at its address.
        ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
        return;
    }
    // Evaluation: odd dots read primary OAM into the buffer, even dots copy it
    // to secondary OAM and decide on it. While secondary OAM has room (and
    // not on the pre-render line or after a corrupting odd step) the steps
    // run on local copies of the scan state: a Y byte out of range moves the
    // scan to the next entry, one in range starts the copy of its other
    // three bytes. Any other step goes through eval_objects, after which the
    // copies are taken again.
    const unsigned h = ppu.sprite16 ? 16u : 8u;
    const unsigned y_line = ppu.scanline & 0xFF;
    uint8_t addr, wrapped, oam2_addr, full, tick, nine;
    bool plain;
    uint8_t buffer_in = ppu.oam_buffer_in, read = 0;
    auto take = [&] {
        addr = ppu.oam_addr;
        wrapped = ppu.eval_wrapped;
        oam2_addr = ppu.oam2_addr;
        full = ppu.oam2_full;
        tick = ppu.eval_tick;
        nine = ppu.eval_nine;
        plain = !(ppu.eval_odd_corrupt || pre);
    };
    auto put = [&] {
        ppu.oam_addr = addr;
        ppu.eval_wrapped = wrapped;
        ppu.oam2_addr = oam2_addr;
        ppu.oam2_full = full;
        ppu.eval_tick = tick;
    };
    auto oam2_next = [&] {
        if (++oam2_addr >= 32) {
            oam2_addr = 0;
            full = 1;
        }
    };
    if (first == 65) {
        // Dot 65 starts the evaluation.
        ppu.eval_odd_corrupt = 0;
        ppu.eval_wrapped = 0;
        ppu.eval_nine = 0;
    }
    take();
    for (int d = first + 1; d < first + 8; d += 2) {
        read = ppu.oam[addr];
        ppu.overflow_late = ppu.overflow;
        if (wrapped) {
            // Every entry has been scanned: the address steps by whole
            // entries and secondary OAM is read back.
            if (plain) addr = uint8_t((addr & 0xFC) + 4);
            buffer_in = ppu.oam2[oam2_addr & 31];
            continue;
        }
        if (plain && !full) {
            ppu.oam2[oam2_addr & 31] = read;
            buffer_in = read;
            const uint8_t m = addr;
            switch (tick & 3) {
                case 0: {
                    const uint16_t row = uint16_t(y_line - read);
                    ppu.sprite_row = row;
                    const bool in_range = !(row >= h || nine);
                    // Dot 66 notes whether sprite 0 is on the next line.
                    if (d == 66) ppu.next_has_s0 = in_range;
                    if (!in_range) {
                        // Out of range: written without stepping the
                        // address, on to the next entry.
                        addr = uint8_t((m & 0xFC) + 4);
                    } else {
                        addr++;
                        oam2_next();
                        tick = 1;
                    }
                    break;
                }
                case 3: {
                    // The fourth byte is compared as a Y too.
                    const int dy = int(ppu.scanline) - int(read);
                    addr = dy >= 0 && dy < int(h) ? uint8_t(m + 1) : uint8_t((m + 1) & 0xFC);
                    tick = 0;
                    oam2_next();
                    break;
                }
                default:
                    addr++;
                    tick = uint8_t((tick + 1) & 3);
                    oam2_next();
                    break;
            }
            if (addr < m && addr < 4) wrapped = 1;
            continue;
        }
        put();
        ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = read;
        ppu.dot = uint16_t(d);
        eval_objects(pre);
        buffer_in = ppu.oam_buffer_in;
        take();
    }
    put();
    ppu.oam_latch = read;
    ppu.oam_buffer = ppu.oam_buffer_in = buffer_in;
    if (first == 249) {
        // Dot 255 armed the reset countdown, which rewinds secondary OAM in
        // dot 256's half.
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
}

namespace {

// A secondary OAM entry read whole from e: the sprite's row on the current
// line, its tile, attributes and X.
inline void oam2_entry_at(const uint8_t* e, uint16_t& row, uint8_t& tile, uint8_t& attr, uint8_t& x) {
    row = uint16_t((ppu.scanline & 0xFF) - e[0]);
    tile = e[1];
    attr = e[2];
    x = e[3];
}

// The secondary OAM address of a sprite fetch group and its step: the
// address steps on the group's first three dots and its last, and stops
// stepping once it has run past the end (full).
struct oam2_cursor {
    uint8_t addr, full;
    void step() {
        if (!full && ++addr >= 32) {
            addr = 0;
            full = 1;
        }
    }
    // The reads of a group's first four dots: the Y (the row comes from it
    // on the second dot), the tile, the attribute and the X.
    void entry(uint16_t& row, uint8_t& tile, uint8_t& attr, uint8_t& x) {
        if (!full && addr <= 28) {
            // The whole entry lies below the end of secondary OAM: the
            // first three steps cannot wrap.
            oam2_entry_at(&ppu.oam2[addr], row, tile, attr, x);
            addr = uint8_t(addr + 3);
            return;
        }
        row = uint16_t((ppu.scanline & 0xFF) - oam2_at(addr));
        step();
        tile = oam2_at(addr);
        step();
        attr = oam2_at(addr);
        step();
        x = oam2_at(addr);
    }
};

template <bool Board>
inline void sprite_fetch_group_on(int first) {
    const unsigned slot = unsigned(first - 257) >> 3;
    oam2_cursor oam2{ppu.oam2_addr, ppu.oam2_full};
    // Secondary OAM is read at its address every dot; a group taken up at
    // its third dot finds the tile in the buffer.
    uint8_t tile = ppu.oam_buffer, attr, x;
    if (((first - 1) & 7) == 0) {
        oam2.entry(ppu.sprite_row, tile, attr, x);
    } else {
        attr = oam2_at(oam2.addr);
        oam2.step();
        x = oam2_at(oam2.addr);
    }
    ppu.load_tile = tile;
    note_slot_tile(slot, tile);
    ppu.load_attr = attr;
    ppu.spr_attr[slot] = attr;
    ppu.spr_x[slot] = x;
    ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = x;
    ppu.oam_addr = 0;
    ppu.cur_has_s0 = ppu.next_has_s0;

    // The second and fourth dots fetch the nametable byte at v (unused); the
    // fourth's loads fetch_data, and its half puts the tile into the pattern
    // address. Then the low plane (address dot, read dot) and the high plane.
    // A board with fetches of its own sees each read (the second dot's only
    // when the group starts at its first dot).
    const uint16_t nt_address = uint16_t(0x2000 | (ppu.v & 0x0FFF));
    uint8_t lo, hi;
    uint16_t a;
    if (Board) {
        uint8_t bytes[2];
        if (((first - 1) & 7) == 0) hw_cart_nt_fetch(nt_address);
        ppu.fetch_data = hw_cart_nt_fetch(nt_address);
        ppu.par_chr = uint16_t((ppu.par_chr & 0x100F) | tile << 4);
        a = sprite_pattern_address();
        hw_cart_pattern_fetch_pair(a, bytes);
        lo = bytes[0];
        hi = bytes[1];
    } else {
        ppu.fetch_data = ppu.nametable[mirrored_index(nt_address)];
        ppu.par_chr = uint16_t((ppu.par_chr & 0x100F) | tile << 4);
        a = sprite_pattern_address();
        plain_pattern_pair(a, lo, hi);
    }
    const bool flip = (attr & 0x40) != 0, outside = ppu.sprite_row >= sprite_height();
    ppu.spr_lo[slot] = outside ? 0 : flip ? reverse_bits(lo) : lo;
    ppu.spr_hi[slot] = outside ? 0 : flip ? reverse_bits(hi) : hi;
    oam2.step();
    ppu.oam2_addr = oam2.addr;
    ppu.oam2_full = oam2.full;

    // The last dot: the read strobe up, the high plane's address latched and
    // its byte on the bus.
    const uint16_t high_plane = uint16_t(a | 8);
    ppu.par_chr = high_plane;
    ppu.octal_latch = uint8_t(high_plane);
    ppu.vbus = uint16_t((high_plane & 0xFF00) | hi);
    ppu.rd = 1;
    ppu.ale = 0;
    ppu.wr = 0;
}

}  // namespace

void ppu_detail::sprite_fetch_group(int first) { sprite_fetch_group_on<false>(first); }

int ppu_detail::sprite_fetch_groups(bool pre, int first, int to) {
    if (first + 7 > to) return first - 1;
    oam2_cursor oam2{ppu.oam2_addr, ppu.oam2_full};
    const unsigned height = sprite_height();
    const bool tall = ppu.sprite16 != 0;
    const unsigned table = unsigned(ppu.sprite_table) << 12;
    // What one group leaves for the next (see sprite_fetch_group_on).
    unsigned par = ppu.par_chr;
    uint16_t row = ppu.sprite_row;
    uint8_t tile = 0, attr = 0, x = 0, hi = 0;
    // Pattern ROM behind all eight pattern pages: each row is read from it
    // directly (else through plain_pattern_pair).
    const uint8_t* const rom = (hw_cart.ciram_pages & 0xFF) || hw_cart.chr_is_ram ? nullptr : hw_cart.chr_data;
    // The slots' tile bits (see note_slot_tile), set once after the loop.
    unsigned slots_taken = 0, slot_tiles = 0;
    // A group's pattern fetch once its entry is read.
    auto fetch_slot = [&](unsigned slot) {
        slots_taken |= 1u << slot;
        slot_tiles |= (tile & 1u) << slot;
        ppu.spr_attr[slot] = attr;
        ppu.spr_x[slot] = x;
        // The fourth dot's half puts the tile into the pattern address.
        par = (par & 0x100F) | unsigned(tile) << 4;
        const unsigned vflip = (attr >> 7) & 1, r = (row & 7u) ^ (vflip ? 7u : 0u);
        const unsigned a = (tall ? (tile & 1u) << 12 | (par & 0x0FE8u) | (((row & 8u) * 2) ^ (vflip << 4)) | r
                                 : table | (par & 0x0FF8u) | r) &
                           ~8u;
        uint8_t lo;
        if (rom) {
            const uint8_t* p = rom + (hw_cart.chr_off[(a >> 10) & 7] | (a & 0x03F7));
            lo = p[0];
            hi = p[8];
        } else {
            plain_pattern_pair(a, lo, hi);
        }
        const bool flip = (attr & 0x40) != 0, outside = row >= height;
        ppu.spr_lo[slot] = outside ? 0 : flip ? reverse_bits(lo) : lo;
        ppu.spr_hi[slot] = outside ? 0 : flip ? reverse_bits(hi) : hi;
        par = a | 8;
    };
    int d = first;
    const unsigned groups = unsigned(to - first + 1) >> 3;
    if (!oam2.full && !(oam2.addr & 3) && oam2.addr + 4 * groups <= 32) {
        // Every group's entry whole at a multiple of four below the end of
        // secondary OAM: entry k lies 4k on, and the address steps by four a
        // group; at the end it wraps to 0 and stops (full).
        const unsigned slot0 = unsigned(first - 257) >> 3;
        for (unsigned k = 0; k < groups; ++k) {
            if (pre) vertical_copy_before(int(first + 8 * k));
            oam2_entry_at(&ppu.oam2[oam2.addr + 4 * k], row, tile, attr, x);
            fetch_slot(slot0 + k);
        }
        oam2.addr = uint8_t(oam2.addr + 4 * groups);
        if (oam2.addr == 32) oam2 = {0, 1};
        d += int(8 * groups);
    } else {
        for (; d + 7 <= to; d += 8) {
            if (pre) vertical_copy_before(d);
            oam2.entry(row, tile, attr, x);
            fetch_slot(unsigned(d - 257) >> 3);
            oam2.step();
        }
    }
    sprite_slot_a12 = uint8_t((sprite_slot_a12 & ~slots_taken) | slot_tiles);
    ppu.sprite_row = row;
    ppu.load_tile = tile;
    ppu.load_attr = attr;
    ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = x;
    ppu.oam_addr = 0;
    ppu.cur_has_s0 = ppu.next_has_s0;
    ppu.fetch_data = ppu.nametable[mirrored_index(uint16_t(0x2000 | (ppu.v & 0x0FFF)))];
    ppu.oam2_addr = oam2.addr;
    ppu.oam2_full = oam2.full;
    ppu.par_chr = uint16_t(par);
    ppu.octal_latch = uint8_t(par);
    ppu.vbus = uint16_t((par & 0xFF00) | hi);
    ppu.rd = 1;
    ppu.ale = 0;
    ppu.wr = 0;
    return d - 1;
}
void ppu_detail::sprite_fetch_group_board(int first) { sprite_fetch_group_on<true>(first); }
