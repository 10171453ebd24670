// The PPU's batched runs: settled idle dots and steady rendering dots taken
// many at a time (whole fetch groups computed at once on plain boards), the
// A12 changes of a run handed to a watching board afterwards, and the entry
// points the clock calls to step the PPU by many half-dots (ppu_run_steps) or
// to learn how far it may run unwatched (ppu_quiet_dots). Every run leaves the
// state the single dots of ppu_render.cpp would.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/ppu_dot_inline.h"
#include "machine/ppu_internal.h"
#include "machine/zapper.h"

using namespace ppu_detail;

namespace {

// n dots of sprite counting at once: each counter stops at 0.
inline void count_down_sprites_by(uint32_t n) {
    // All eight counters at once, as byte lanes.
    typedef uint8_t counters __attribute__((vector_size(8)));
    counters x;
    std::memcpy(&x, ppu.spr_x, 8);
    const counters step = counters{} + uint8_t(std::min<uint32_t>(n, 255));
    x = (x - step) & (x > step);
    std::memcpy(ppu.spr_x, &x, 8);
}

// Watchers that must see the dots as they come: everything but a board
// address watcher that is passive (a run hands it the final bus address) or
// follows A12 with the cycle of each change (a run hands it the changes
// afterwards; see replay_a12), and a read-strobe watcher that takes its
// reads with their cycles (see run_steps_rd_timed). `kind` is the address
// watcher's kind (-1: none) and `rd` whether the read strobe is watched.
inline bool dot_hooks_seen(int kind, bool rd) {
    return (hw_zapper.port | cyc_background_enabled) || kind == PPU_WATCH_EVERY_DOT ||
           (rd && !hw_cart_ppu_rd_timed());
}

// What a steady run keeps in registers: the colour pipe, the output's
// emphasis and greyscale, and the sprite countdown owed.
struct steady_run_state {
    uint32_t pipe;
    uint16_t emphasis;
    uint8_t grey;
    bool no_sprite_bits;
    int sl;
    uint32_t countdown;
};

// Steady render-line dots in one go, each with its half, with nothing
// watching: the dots after the current one that steady_dot covers, up to max.
// The colour pipe stays in a register, and greyscale and emphasis hold still
// (a $2001 write ends the run). A run lies in dots 2-340; in dots 1-256,
// with no sprite pattern bits left nothing can shift out, so the sprite
// counters are counted down once, before the sprite fetches. With the
// vblank latches at rest on a render line they keep their values: they, the
// blanking latches and the I/O decay are brought up to date once.
// One dot of a steady run with its half; P is its fetch phase when known.
template <bool Visible, int P, bool Plain = false>
inline __attribute__((always_inline)) void steady_run_dot(steady_run_state& r) {
    int d = steady_render_dot_begin<false, true, P, Plain>(!Visible);
    r.pipe = (r.pipe << 8) | (r.pipe & 0xFF);
    if (P >= 0 || d <= 256) {
        steady_bg_fetch_phase(P >= 0 ? unsigned(P) : unsigned(d - 1) & 7);
        if (r.no_sprite_bits) {
            if (Visible) r.pipe = (r.pipe & ~0xFFu) | select_pixel_on<true, false>(d, r.sl);
            r.countdown++;
        } else {
            if (Visible) r.pipe = (r.pipe & ~0xFFu) | select_pixel_on<true>(d, r.sl);
            sprite_shifters();
        }
    } else {
        steady_late_fetch(d, !Visible);
    }
    if (Visible && unsigned(d - 4) <= 255u)
        hw_frame_index[r.sl * PPU_WIDTH + d - 4] = uint16_t(r.emphasis | ((r.pipe >> 24) & r.grey));
    steady_half_on<true, P>(true);
}

template <bool Visible, int... P>
inline void steady_run_group(steady_run_state& r, std::integer_sequence<int, P...>) {
    (steady_run_dot<Visible, P>(r), ...);
}

// The dots of phases p .. e - 1 of a fetch group in dots 2-256, the next
// dot being of phase p, one by one with their phases known (nothing to
// commit when they start: an address phase then has nothing to commit).
template <bool Visible>
inline void steady_run_phases(steady_run_state& r, unsigned p, unsigned e) {
    for (unsigned ph = p; ph < e; ++ph) {
        switch (ph) {
            case 0: steady_run_dot<Visible, 0>(r); break;
            case 1: steady_run_dot<Visible, 1>(r); break;
            case 2: steady_run_dot<Visible, 2>(r); break;
            case 3: steady_run_dot<Visible, 3>(r); break;
            case 4: steady_run_dot<Visible, 4>(r); break;
            case 5: steady_run_dot<Visible, 5>(r); break;
            case 6: steady_run_dot<Visible, 6>(r); break;
            default: steady_run_dot<Visible, 7>(r); break;
        }
    }
}

// Byte P of an entry is bit 7 - P of its index: the eight pixels of a fetch
// group with the leftmost in the lowest byte.
constexpr auto bits_to_bytes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned p = 0; p < 8; ++p) t[b] |= uint64_t((b >> (7 - p)) & 1) << (8 * p);
    return t;
}();

// The palette entries of the eight lanes of index (each below 32) as the
// eight bytes of a word. Where the processor has a byte shuffle, two
// shuffles of the palette's halves select them; else one at a time.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) uint64_t palette_lanes_shuffled(uint64_t index) {
    const __m128i lanes = _mm_cvtsi64_si128(int64_t(index));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu.palette));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu.palette + 16));
    const __m128i upper = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(15));
    const __m128i picked = _mm_or_si128(_mm_and_si128(upper, _mm_shuffle_epi8(high, lanes)),
                                        _mm_andnot_si128(upper, _mm_shuffle_epi8(low, lanes)));
    return uint64_t(_mm_cvtsi128_si64(picked));
}
// The processor's features are read in first: this runs among the static
// initialisers, which may come before the run-time library's own.
const bool have_byte_shuffle = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#else
constexpr bool have_byte_shuffle = false;
inline uint64_t palette_lanes_shuffled(uint64_t) { return 0; }
#endif

inline uint64_t palette_lanes(uint64_t index, bool shuffle) {
    if (shuffle) return palette_lanes_shuffled(index);
    uint8_t lane[8], colour[8];
    store8(lane, index);
    for (int p = 0; p < 8; ++p) colour[p] = ppu.palette[lane[p]];
    return load8(colour);
}

// The eight output pixels of shown (a byte each) with the emphasis bits, at
// out[0..7].
inline void store_shown(uint16_t* out, uint64_t shown, uint16_t emphasis) {
#if defined(__x86_64__)
    const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(shown)), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(wide, _mm_set1_epi16(int16_t(emphasis))));
#else
    // Bytes 0-3 of x as four 16-bit lanes.
    auto widen_bytes = [](uint32_t x) {
        uint64_t w = x;
        w = (w | w << 16) & 0x0000FFFF0000FFFFull;
        return (w | w << 8) & 0x00FF00FF00FF00FFull;
    };
    const uint64_t e = emphasis * 0x0001000100010001ull;
    store8(reinterpret_cast<uint8_t*>(out), widen_bytes(uint32_t(shown)) | e);
    store8(reinterpret_cast<uint8_t*>(out + 4), widen_bytes(uint32_t(shown >> 32)) | e);
#endif
}

// n dots of the $2002 sprite-0 copy and the hit chain, with no new hit.
inline void sprite0_chain_dots(int n) {
    if (!(ppu.s0hit_pending1 | ppu.s0hit_pending2)) {
        if (n) ppu.s0hit_late = ppu.s0hit;
        return;
    }
    for (; n && (ppu.s0hit_pending1 | ppu.s0hit_pending2); --n) {
        ppu.s0hit_late = ppu.s0hit;
        sprite0_chain();
    }
    if (n) ppu.s0hit_late = ppu.s0hit;
}

// The sprite side of N drawn dots of a steady run (dots first .. first + N - 1
// inside dots 2-256, N 7 or 8) with pattern bits in some slot, at once: each
// slot's counter runs down to 0 and its pattern then shifts out one bit a
// dot; on each dot the first slot showing an opaque pixel wins over the
// background pixel unless it lies behind an opaque one; sprite 0 over an
// opaque background pixel flags the hit (not on dot 256), with its chain run
// dot by dot. With `show` false (sprites off, or hidden in the left column)
// the slots only shift. Lane P of the words is dot first + P. Takes the
// background's palette index (pal << 2 | pix) per lane and returns what the
// dots show; leaves the slots as the dots' shifts leave them.
template <unsigned N>
inline uint64_t sprite_group_over(int first, uint64_t bg_opaque, uint64_t index, bool show) {
    static_assert(N >= 1 && N <= 8);
    // Lane P is bit 7 - P of a dot mask.
    constexpr unsigned lane_bits = (0xFFu << (8 - N)) & 0xFF;
    const uint64_t lo_all = load8(ppu.spr_lo), hi_all = load8(ppu.spr_hi);
    const uint64_t x_all = load8(ppu.spr_x), attr_all = load8(ppu.spr_attr);
    uint64_t shown = 0, front = 0, slot0 = 0, sprite_index = 0, lo_out = 0, hi_out = 0;
    // Only the slots whose counter runs out within the dots and that hold
    // pattern bits take part (an empty slot shifts zeros), the last slot
    // first so that the first one wins.
    typedef uint8_t lanes8 __attribute__((vector_size(8)));
    lanes8 xv, patterns;
    std::memcpy(&xv, &x_all, 8);
    const uint64_t any_bits = lo_all | hi_all;
    std::memcpy(&patterns, &any_bits, 8);
    const lanes8 taking = (xv < uint8_t(N)) & (patterns != 0);
    uint64_t active;
    std::memcpy(&active, &taking, 8);
    while (active) {
        const int s = (63 - std::countl_zero(active)) >> 3;
        active &= ~(0xFFull << (8 * s));
        const unsigned c = unsigned(x_all >> (8 * s)) & 0xFF;
        const unsigned lo = unsigned(lo_all >> (8 * s)) & 0xFF, hi = unsigned(hi_all >> (8 * s)) & 0xFF;
        // Dot first + P shows bit 7 - P of the pattern shifted right by the
        // counter (nothing before the counter runs out).
        const unsigned l = (lo >> c) & lane_bits, h = (hi >> c) & lane_bits;
        lo_out |= uint64_t(uint8_t(lo << (N - c))) << (8 * s);
        hi_out |= uint64_t(uint8_t(hi << (N - c))) << (8 * s);
        if (!(l | h)) continue;
        const uint64_t lanes = bits_to_bytes[l | h];
        const uint64_t mask = lanes * 0xFF;
        const unsigned attr = unsigned(attr_all >> (8 * s));
        const uint64_t pixels = bits_to_bytes[l] | bits_to_bytes[h] << 1 | (0x10u | (attr & 3) << 2) * BYTE_ONES;
        sprite_index = (sprite_index & ~mask) | (pixels & mask);
        front = (front & ~lanes) | ((attr & 0x20) ? 0 : lanes);
        shown |= lanes;
        if (s == 0) slot0 = lanes;
    }
    // The counters: those still running at the end count the dots down, the
    // others reached 0 and shifted.
    typedef uint8_t counters __attribute__((vector_size(8)));
    counters x, running;
    std::memcpy(&x, &x_all, 8);
    running = x >= uint8_t(N);
    x = (x - uint8_t(N)) & (x > uint8_t(N));
    std::memcpy(ppu.spr_x, &x, 8);
    uint64_t keep;
    std::memcpy(&keep, &running, 8);
    store8(ppu.spr_lo, (lo_all & keep) | lo_out);
    store8(ppu.spr_hi, (hi_all & keep) | hi_out);

    uint64_t hits = 0;
    if (show) {
        const uint64_t over = shown & (front | ~bg_opaque);
        const uint64_t mask = over * 0xFF;
        index = (index & ~mask) | (sprite_index & mask);
        if (ppu.can_s0hit && ppu.cur_has_s0) {
            hits = slot0 & bg_opaque;
            if (first + int(N) - 1 == 256) hits &= ~(0xFFull << (8 * (N - 1)));
        }
    }
    if (!hits) {
        sprite0_chain_dots(N);
        return index;
    }
    const int p = std::countr_zero(hits) >> 3;
    sprite0_chain_dots(p);
    ppu.s0hit_late = ppu.s0hit;
    ppu.s0hit_pending1 = 1;
    ppu.can_s0hit = 0;
    sprite0_chain();
    sprite0_chain_dots(int(N) - 1 - p);
    return index;
}

// The bus and fetch latches after a fetch group's eighth dot (at dot `dot`)
// and its half: the read strobe up, the high plane's address and byte on the
// bus, both planes and the attribute in their latches. The pattern registers
// and v are the caller's.
inline void group_end_latches(int dot, uint16_t high_plane, uint8_t lo, uint8_t hi, uint8_t attribute) {
    ppu.dot = uint16_t(dot);
    ppu.rd = 1;
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.par_chr = high_plane;
    ppu.octal_latch = uint8_t(high_plane);
    ppu.vbus = uint16_t((high_plane & 0xFF00) | hi);
    ppu.fetch_data = hi;
    ppu.lo_plane = lo;
    ppu.hi_plane = hi;
    ppu.attribute = attribute;
    ppu.attr_latch = attribute;
}

// The eight pixels of a drawn fetch group (dots first .. first + 7 inside
// dots 9-256): bg_bits holds the eight background pattern bits of the low
// plane (bits 0-7, dot first + P at bit 7 - P) and of the high plane (bits
// 8-15), attr_bits those of the attribute registers. Writes the background
// opacity, runs the sprite side (sprite_bits: some slot holds pattern bits)
// and sends the colours through the pipe. grey_lanes is the greyscale mask
// in every byte. chain_busy tells whether the sprite-0 hit chain may be
// under way (else the caller brings the $2002 copy of the flag up to date
// once, after its groups) and comes back updated.
inline __attribute__((always_inline)) void draw_fetch_group(steady_run_state& r, int first, unsigned bg_bits,
                                                            uint64_t attr_lanes, bool sprite_bits, bool shuffle,
                                                            uint64_t grey_lanes, bool& chain_busy) {
    const unsigned lo_bits = bg_bits & 0xFF, hi_bits = bg_bits >> 8;
    const uint64_t opaque = bits_to_bytes[lo_bits | hi_bits];
    const uint64_t bg_pix = bits_to_bytes[lo_bits] | bits_to_bytes[hi_bits] << 1;
    const uint64_t bg_pal = attr_lanes & (opaque * 0xFF);
    const int pos = r.sl * PPU_WIDTH + first - 1;
    store8(&hw_frame_bg[pos], opaque);
    uint64_t index = bg_pal << 2 | bg_pix;
    if (!sprite_bits) {
        // Nothing can shift out of the sprite slots: their counters are
        // counted down at the end of the run.
        if (chain_busy) {
            sprite0_chain_dots(8);
            chain_busy = (ppu.s0hit_pending1 | ppu.s0hit_pending2) != 0;
        }
        r.countdown += 8;
    } else {
        index = sprite_group_over<8>(first, opaque, index, ppu.show_spr);
        chain_busy = (ppu.s0hit_pending1 | ppu.s0hit_pending2) != 0;
    }
    // Every lane of index is a palette entry (below 32).
    const uint64_t colours = palette_lanes(index, shuffle) & (0x3F * BYTE_ONES);
    // Output lags selection by three dots: the group writes the three
    // colours still in the pipe and its own first five, with greyscale
    // and emphasis.
    const uint64_t shown = (colours << 24 | __builtin_bswap32(r.pipe) >> 8) & grey_lanes;
    store_shown(&hw_frame_index[pos - 3], shown, r.emphasis);
    r.pipe = __builtin_bswap32(uint32_t(colours >> 32));
}

// The four background reads of a fetch group at v: nametable byte,
// attribute byte, low and high pattern plane, from the page maps on a plain
// board, through the board's own group fetch on one with fetches of its own
// (Board).
// The nametable read's address is given: the group's first dot put its low
// byte into the octal latch.
template <bool Board>
inline void group_reads(uint16_t v, uint16_t nt_address, uint8_t& tile, uint8_t& attr_byte, uint8_t& lo,
                        uint8_t& hi) {
    const unsigned fine_y = (v >> 12) & 7;
    if (Board) {
        uint8_t bytes[4];
        hw_cart_bg_fetch_group(nt_address,
                               uint16_t(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7)),
                               uint16_t(ppu.bg_table << 12 | fine_y), bytes);
        tile = bytes[0];
        attr_byte = bytes[1];
        lo = bytes[2];
        hi = bytes[3];
    } else {
        tile = plain_vram_read(nt_address);
        attr_byte = ppu.nametable[mirrored_index(uint16_t(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7)))];
        plain_pattern_pair(unsigned(ppu.bg_table) << 12 | unsigned(tile) << 4 | fine_y, lo, hi);
    }
}

// A whole aligned fetch group of a steady run (dots 8g+1 .. 8g+8 inside
// dots 9-256 or 321-336) on a plain board, computed at once: nothing outside
// the PPU sees the dots in between, so only the state after the eighth dot's
// half and the pixels count. Within the group the sprite side, the
// background fetch and the pixels share nothing, so each runs on its own.
template <bool Visible, bool Board = false>
inline void steady_fetch_group(steady_run_state& r) {
    const int first = ppu.dot + 1;
    const bool drawing = first <= 256;
    sprite_steady_group(!Visible, first);

    // The fetches: nametable byte, attribute byte, low and high pattern
    // plane of the tile at v, each an address dot (the octal latch takes the
    // low byte) and a read dot. Tile and attribute lie in one nametable. A
    // board with fetches of its own (Board) makes the four reads in order.
    const uint16_t v = ppu.v;
    const uint16_t fine_y = (v >> 12) & 7;
    uint8_t tile, attr_byte, lo, hi;
    group_reads<Board>(v, uint16_t(0x2000 | (v & 0x0FFF)), tile, attr_byte, lo, hi);
    const uint16_t pattern = uint16_t(ppu.bg_table << 12 | tile << 4 | fine_y);
    const uint8_t attribute = uint8_t((attr_byte >> (v & 2) >> ((v >> 4) & 4)) & 3);

    // Each dot's half shifts the background registers once, the attribute
    // registers taking in the latched bits; the loads of the eighth half come
    // after its shift, so all eight pixels come from the registers as they
    // stand now: dot 8g+P+1 shows bit 15 - fine_x - P of the pattern
    // registers (of the attribute registers with the latched bits below).
    const unsigned attr_fill_lo = 0xFFu * (ppu.attr_latch & 1);
    const unsigned attr_fill_hi = 0xFFu * ((ppu.attr_latch >> 1) & 1);
    const bool sprite_bits = drawing && (load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0;
    if (Visible && drawing) {
        const unsigned fx = ppu.fine_x & 7;
        const unsigned bg_bits =
            ppu.show_bg ? ((((unsigned(ppu.bg_lo) << fx) >> 8) & 0xFF) | (((unsigned(ppu.bg_hi) << fx)) & 0xFF00)) : 0;
        const unsigned attr_lo_bits = (((ppu.attr_lo & 0xFFu) << 8 | attr_fill_lo) << fx >> 8) & 0xFF;
        const unsigned attr_hi_bits = (((ppu.attr_hi & 0xFFu) << 8 | attr_fill_hi) << fx >> 8) & 0xFF;
        bool chain_busy = true;
        draw_fetch_group(r, first, bg_bits, bits_to_bytes[attr_lo_bits] | bits_to_bytes[attr_hi_bits] << 1,
                         sprite_bits, have_byte_shuffle, r.grey * BYTE_ONES, chain_busy);
    } else {
        if (sprite_bits) {
            for (int p = 0; p < 8; ++p) sprite_shifters();
        } else if (drawing) {
            r.countdown += 8;
        }
        sprite0_chain_dots(8);
        r.pipe = (r.pipe & 0xFF) * 0x01010101u;
    }

    // The state after the eighth dot: its read strobe up, the high plane's
    // address and byte on the bus, and its half's loads: both planes into the
    // low bytes of the pattern registers, the attribute into its latch, and
    // the coarse X step of v.
    group_end_latches(first + 7, uint16_t(pattern | 8), lo, hi, attribute);
    ppu.bg_lo = uint16_t(ppu.bg_lo << 8 | lo);
    ppu.bg_hi = uint16_t(ppu.bg_hi << 8 | hi);
    ppu.attr_lo = uint16_t(ppu.attr_lo << 8 | attr_fill_lo);
    ppu.attr_hi = uint16_t(ppu.attr_hi << 8 | attr_fill_hi);
    if ((v & 0x1F) == 0x1F) ppu.v = uint16_t((v & 0x7FE0) ^ 0x0400);
    else ppu.v = uint16_t((v + 1) & 0x7FFF);
}

// Dots 2-8 of a steady visible line on a plain board or one with group
// fetches of its own (Board), at once: the rest of the line's first fetch
// group (dot 1 only drove the nametable address, so all four reads come
// here), seven pixels under the left-column masks, and the secondary OAM
// clear's four writes. Leaves what the seven steady dots would.
template <bool Board>
void steady_line_start(steady_run_state& r) {
    sprite_steady_group(false, 1);
    const uint16_t v = ppu.v;
    const unsigned fine_y = (v >> 12) & 7;
    uint8_t tile, attr_byte, lo, hi;
    group_reads<Board>(v, uint16_t(0x2000 | (v & 0x0F00) | ppu.octal_latch), tile, attr_byte, lo, hi);
    const unsigned pattern = unsigned(ppu.bg_table) << 12 | unsigned(tile) << 4 | fine_y;
    const uint8_t attribute = uint8_t((attr_byte >> (v & 2) >> ((v >> 4) & 4)) & 3);

    // Dot 2 + P shows bit 15 - fine_x - P of the registers as dot 1 left
    // them (lane P of the words; lane 7 would be dot 9).
    const unsigned fx = ppu.fine_x & 7;
    const unsigned attr_fill_lo = 0xFFu * (ppu.attr_latch & 1);
    const unsigned attr_fill_hi = 0xFFu * ((ppu.attr_latch >> 1) & 1);
    unsigned lo_bits = 0, hi_bits = 0;
    if (ppu.show_bg && ppu.show_bg8) {
        lo_bits = ((unsigned(ppu.bg_lo) << fx) >> 8) & 0xFE;
        hi_bits = ((unsigned(ppu.bg_hi) << fx) >> 8) & 0xFE;
    }
    const unsigned attr_lo_bits = (((ppu.attr_lo & 0xFFu) << 8 | attr_fill_lo) << fx >> 8) & 0xFF;
    const unsigned attr_hi_bits = (((ppu.attr_hi & 0xFFu) << 8 | attr_fill_hi) << fx >> 8) & 0xFF;
    const uint64_t opaque = bits_to_bytes[lo_bits | hi_bits];
    const uint64_t bg_pix = bits_to_bytes[lo_bits] | bits_to_bytes[hi_bits] << 1;
    const uint64_t bg_pal = (bits_to_bytes[attr_lo_bits] | bits_to_bytes[attr_hi_bits] << 1) & (opaque * 0xFF);
    const int pos = r.sl * PPU_WIDTH;
    std::memcpy(&hw_frame_bg[pos + 1], &opaque, 7);
    uint64_t index = bg_pal << 2 | bg_pix;
    if ((load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0) {
        index = sprite_group_over<7>(2, opaque, index, ppu.show_spr && ppu.show_spr8);
    } else {
        sprite0_chain_dots(7);
        r.countdown += 7;
    }
    uint8_t colour[7];
    for (int p = 0; p < 7; ++p) colour[p] = ppu.palette[(index >> (8 * p)) & 31] & 0x3F;
    // Dots 4-8 show the colours of dots 1-5 (dot 1's is the newest in the
    // pipe); the pipe keeps those of dots 5-8.
    const uint16_t emphasis = r.emphasis;
    hw_frame_index[pos] = uint16_t(emphasis | (r.pipe & r.grey));
    for (int p = 0; p < 4; ++p) hw_frame_index[pos + 1 + p] = uint16_t(emphasis | (colour[p] & r.grey));
    r.pipe = uint32_t(colour[6]) | uint32_t(colour[5]) << 8 | uint32_t(colour[4]) << 16 | uint32_t(colour[3]) << 24;

    // The state after dot 8 (see steady_fetch_group); the registers shifted
    // seven times before the loads.
    group_end_latches(8, uint16_t(pattern | 8), lo, hi, attribute);
    ppu.bg_lo = uint16_t(((ppu.bg_lo << 7) & 0xFF00) | lo);
    ppu.bg_hi = uint16_t(((ppu.bg_hi << 7) & 0xFF00) | hi);
    ppu.attr_lo = uint16_t(ppu.attr_lo << 7 | (attr_fill_lo & 0x7F));
    ppu.attr_hi = uint16_t(ppu.attr_hi << 7 | (attr_fill_hi & 0x7F));
    if ((v & 0x1F) == 0x1F) ppu.v = uint16_t((v & 0x7FE0) ^ 0x0400);
    else ppu.v = uint16_t((v + 1) & 0x7FFF);
}

// The sprite side of the drawn dots first .. first + n - 1 (n 1-8) at once;
// see sprite_group_over.
inline uint64_t sprite_part_over(unsigned n, int first, uint64_t bg_opaque, uint64_t index, bool show) {
    switch (n) {
        case 1: return sprite_group_over<1>(first, bg_opaque, index, show);
        case 2: return sprite_group_over<2>(first, bg_opaque, index, show);
        case 3: return sprite_group_over<3>(first, bg_opaque, index, show);
        case 4: return sprite_group_over<4>(first, bg_opaque, index, show);
        case 5: return sprite_group_over<5>(first, bg_opaque, index, show);
        case 6: return sprite_group_over<6>(first, bg_opaque, index, show);
        case 7: return sprite_group_over<7>(first, bg_opaque, index, show);
        default: return sprite_group_over<8>(first, bg_opaque, index, show);
    }
}

// The n lowest bytes of x (n 1-8) at p.
inline void store_first_bytes(uint8_t* p, uint64_t x, unsigned n) {
    if (n & 8) {
        store8(p, x);
        return;
    }
    if (n & 4) {
        const uint32_t w = uint32_t(x);
        std::memcpy(p, &w, 4);
        p += 4;
        x >>= 32;
    }
    if (n & 2) {
        const uint16_t w = uint16_t(x);
        std::memcpy(p, &w, 2);
        p += 2;
        x >>= 16;
    }
    if (n & 1) *p = uint8_t(x);
}

// Part of a drawn fetch group of a steady visible-line run on a plain board,
// at once: the dots of phases p .. e - 1 of the group starting at dot g
// (inside dots 9-256), the next dot being g + p (a run that begins or ends
// inside the group). The background fetch phases run on local copies of
// the bus, the octal latch and the fetch latches (each read at the high
// address byte driven then and the low byte the latch took on the address
// dot before); the pixels come from the registers as they stand (no load
// comes before the group's last half); the sprite side runs dot by dot.
// Leaves what the steady dots would.
void steady_group_part(steady_run_state& r, unsigned p, unsigned e) {
    const unsigned n = e - p;
    const int first = ppu.dot + 1, g = first - int(p);
    sprite_steady_dots(false, first, g + int(e) - 1);

    const uint16_t v = ppu.v;
    const unsigned fine_y = (v >> 12) & 7, table = unsigned(ppu.bg_table) << 12;
    uint16_t vbus = ppu.vbus, par = ppu.par_chr;
    uint8_t octal = ppu.octal_latch, fetch = ppu.fetch_data, attribute = ppu.attribute;
    uint8_t lo = ppu.lo_plane, hi = ppu.hi_plane;
    auto read = [&] {
        fetch = plain_vram_read(uint16_t((vbus & 0x3F00) | octal));
        vbus = uint16_t((vbus & 0xFF00) | fetch);
    };
    for (unsigned ph = p; ph < e; ++ph) {
        switch (ph) {
            case 0: vbus = uint16_t(0x2000 | (v & 0x0FFF)); octal = uint8_t(vbus); break;
            case 1:
                vbus = uint16_t(0x2000 | (v & 0x0F00) | octal);
                read();
                par = uint16_t((par & 0x100F) | fetch << 4);
                break;
            case 2:
                vbus = uint16_t(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7));
                octal = uint8_t(vbus);
                break;
            case 3:
                vbus = uint16_t(0x2300 | (v & 0x0C00) | octal);
                read();
                attribute = uint8_t((fetch >> (v & 2) >> ((v >> 4) & 4)) & 3);
                break;
            case 4:
                par = uint16_t((table | (par & 0x0FF8) | fine_y) & ~8u);
                vbus = par;
                octal = uint8_t(vbus);
                break;
            case 5:
                vbus = uint16_t((par & 0xFF00) | octal);
                read();
                lo = fetch;
                break;
            case 6:
                par = uint16_t(table | (par & 0x0FF8) | fine_y | 8);
                vbus = par;
                octal = uint8_t(vbus);
                break;
            default:
                vbus = uint16_t((par & 0xFF00) | octal);
                read();
                hi = fetch;
                break;
        }
    }

    // Dot first + L shows bit 15 - fine_x - L of the registers as they stand
    // (lane L of the words, for L below n).
    const unsigned lanes = (0xFFu << (8 - n)) & 0xFF;
    const unsigned fx = ppu.fine_x & 7;
    const unsigned attr_fill_lo = 0xFFu * (ppu.attr_latch & 1);
    const unsigned attr_fill_hi = 0xFFu * ((ppu.attr_latch >> 1) & 1);
    unsigned lo_bits = 0, hi_bits = 0;
    if (ppu.show_bg) {
        lo_bits = ((unsigned(ppu.bg_lo) << fx) >> 8) & lanes;
        hi_bits = ((unsigned(ppu.bg_hi) << fx) >> 8) & lanes;
    }
    const unsigned attr_lo_bits = (((ppu.attr_lo & 0xFFu) << 8 | attr_fill_lo) << fx >> 8) & 0xFF;
    const unsigned attr_hi_bits = (((ppu.attr_hi & 0xFFu) << 8 | attr_fill_hi) << fx >> 8) & 0xFF;
    const uint64_t opaque = bits_to_bytes[lo_bits | hi_bits];
    const uint64_t bg_pix = bits_to_bytes[lo_bits] | bits_to_bytes[hi_bits] << 1;
    const uint64_t bg_pal = (bits_to_bytes[attr_lo_bits] | bits_to_bytes[attr_hi_bits] << 1) & (opaque * 0xFF);
    const int pos = r.sl * PPU_WIDTH + first - 1;
    store_first_bytes(&hw_frame_bg[pos], opaque, n);
    uint64_t index = bg_pal << 2 | bg_pix;
    if ((load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0) {
        index = sprite_part_over(n, first, opaque, index, ppu.show_spr);
    } else {
        sprite0_chain_dots(int(n));
        r.countdown += n;
    }
    // The colours in the order they were selected, a byte each from the
    // lowest: the four in the pipe (oldest first), then the part's. Dot
    // first + j shows the one selected three dots before (byte j + 1); the
    // pipe keeps bytes n to n + 3. Lanes n-7 of index are 0 (nothing opaque
    // there); their colours are not used.
    const uint64_t colours = palette_lanes(index, have_byte_shuffle) & (0x3F * BYTE_ONES);
    const unsigned __int128 seq = (unsigned __int128)colours << 32 | __builtin_bswap32(r.pipe);
    uint16_t out[8];
    store_shown(out, uint64_t(seq >> 8) & (r.grey * BYTE_ONES), r.emphasis);
    uint64_t words[2];
    std::memcpy(words, out, 16);
    uint8_t* const shown = reinterpret_cast<uint8_t*>(&hw_frame_index[pos - 3]);
    if (n > 4) {
        store8(shown, words[0]);
        store_first_bytes(shown + 8, words[1], 2 * (n - 4));
    } else {
        store_first_bytes(shown, words[0], 2 * n);
    }
    r.pipe = __builtin_bswap32(uint32_t(seq >> (8 * n)));

    // The state after the dot of phase e - 1 and its half: the registers
    // shifted n more times (the high plane's shifting in ones, the attribute
    // ones the latched bits), then at the group's last half the loads and
    // the coarse X step of v.
    ppu.dot = uint16_t(g + int(e) - 1);
    ppu.rd = (e - 1) & 1;
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.vbus = vbus;
    ppu.par_chr = par;
    ppu.octal_latch = octal;
    ppu.fetch_data = fetch;
    ppu.attribute = attribute;
    ppu.lo_plane = lo;
    ppu.hi_plane = hi;
    uint16_t bg_lo = uint16_t(unsigned(ppu.bg_lo) << n);
    uint16_t bg_hi = uint16_t(unsigned(ppu.bg_hi) << n | (0xFFu >> (8 - n)));
    ppu.attr_lo = uint16_t(unsigned(ppu.attr_lo) << n | (attr_fill_lo >> (8 - n)));
    ppu.attr_hi = uint16_t(unsigned(ppu.attr_hi) << n | (attr_fill_hi >> (8 - n)));
    if (e == 8) {
        bg_lo = uint16_t((bg_lo & 0xFF00) | lo);
        bg_hi = uint16_t((bg_hi & 0xFF00) | hi);
        ppu.attr_latch = attribute;
        if ((v & 0x1F) == 0x1F) ppu.v = uint16_t((v & 0x7FE0) ^ 0x0400);
        else ppu.v = uint16_t((v + 1) & 0x7FFF);
    }
    ppu.bg_lo = bg_lo;
    ppu.bg_hi = bg_hi;
}

// The eight pixels of a background tile row as palette indices, lane P (byte
// P) for bit 7 - P of the planes lo and hi: the pattern bits, with the
// attribute above them where they are not 0 (a transparent pixel is 0).
inline uint64_t tile_lanes(unsigned lo, unsigned hi, unsigned attribute) {
    return (bits_to_bytes[lo] | bits_to_bytes[hi] << 1) | bits_to_bytes[lo | hi] * (attribute << 2);
}

// Lanes k .. 7 of low, then lanes 0 .. k - 1 of high, for a shift of 8k
// bits (k below 8).
inline uint64_t lanes_across(uint64_t low, uint64_t high, unsigned shift) {
#if defined(__x86_64__)
    // One double shift: the compiler's own form of it also handles counts
    // of 64 and more.
    asm("shrdq %%cl, %1, %0" : "+r"(low) : "r"(high), "c"(shift) : "cc");
    return low;
#else
    return uint64_t(((unsigned __int128)high << 64 | low) >> shift);
#endif
}

// The palette, its entries cut to six bits, as drawn groups look it up: the
// colours of eight lanes of palette indices (each below 32; below 16 where
// only the background shows). Where the processor has a byte shuffle the
// palette's halves are held in vector registers for the groups of a run.
template <bool Shuffle>
struct group_palette {
    uint64_t background(uint64_t index) const { return any(index); }
    uint64_t any(uint64_t index) const { return palette_lanes(index, false) & (0x3F * BYTE_ONES); }
};
#if defined(__x86_64__)
template <>
struct group_palette<true> {
    __m128i low = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu.palette)), _mm_set1_epi8(0x3F));
    __m128i high =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu.palette + 16)), _mm_set1_epi8(0x3F));
    __attribute__((target("ssse3"))) uint64_t background(uint64_t index) const {
        return uint64_t(_mm_cvtsi128_si64(_mm_shuffle_epi8(low, _mm_cvtsi64_si128(int64_t(index)))));
    }
    // A lane of the high half reads 0 from the low half's shuffle (its
    // index plus 0x70 has bit 7 set) and the other way round.
    __attribute__((target("ssse3"))) uint64_t any(uint64_t index) const {
        const __m128i lanes = _mm_cvtsi64_si128(int64_t(index));
        const __m128i from_low = _mm_shuffle_epi8(low, _mm_add_epi8(lanes, _mm_set1_epi8(0x70)));
        const __m128i from_high = _mm_shuffle_epi8(high, _mm_sub_epi8(lanes, _mm_set1_epi8(0x10)));
        return uint64_t(_mm_cvtsi128_si64(_mm_or_si128(from_low, from_high)));
    }
};
#endif

// The least counter of the sprite slots that hold pattern bits (255 when
// none does): the dots before one of them can show.
inline unsigned sprite_wake() {
    const uint64_t waiting = nonzero_bytes(load8(ppu.spr_lo) | load8(ppu.spr_hi)) * 0xFF;
    const uint64_t x = load8(ppu.spr_x) | ~waiting;
#if defined(__x86_64__)
    __m128i m = _mm_cvtsi64_si128(int64_t(x));
    m = _mm_min_epu8(m, _mm_srli_epi64(m, 32));
    m = _mm_min_epu8(m, _mm_srli_epi64(m, 16));
    m = _mm_min_epu8(m, _mm_srli_epi64(m, 8));
    return unsigned(_mm_cvtsi128_si32(m)) & 0xFF;
#else
    unsigned least = 255;
    for (int s = 0; s < 8; ++s) least = std::min(least, unsigned(x >> (8 * s)) & 0xFF);
    return least;
#endif
}

// The slow cases of a drawn group of steady_draw_groups_on, kept out of its
// loop: the sprite side where some slot holds pattern bits (see
// sprite_group_over; returns the index with the sprite pixels over it), and
// the sprite-0 hit chain's eight dots while it runs.
__attribute__((noinline)) uint64_t drawn_group_sprites(int first, uint64_t opaque, uint64_t index) {
    return sprite_group_over<8>(first, opaque, index, ppu.show_spr);
}
__attribute__((noinline)) void drawn_group_chain() { sprite0_chain_dots(8); }

// The evaluation dots of the groups (see sprite_steady_dots), out of line.
__attribute__((noinline)) void drawn_groups_evaluation(int first, int last) { sprite_steady_dots(false, first, last); }

// The two planes of a pattern row on a plain board where the page's rows
// are not plain (see plain_pattern_pair), kept out of the fetch loop: the
// low plane in bits 0-7, the high one in bits 8-15.
__attribute__((noinline)) unsigned drawn_group_pattern(unsigned a) {
    uint8_t lo, hi;
    plain_pattern_pair(a, lo, hi);
    return unsigned(hi) << 8 | lo;
}

// The pattern bits of a tile word (see tile_lanes) in the order of the
// plane they came from: bit 7 - P from bit `plane` of lane P.
inline unsigned tile_plane(uint64_t lanes, unsigned plane) {
    // Each lane's bit lands on its own bit of the top byte, without carries.
    return unsigned((((lanes >> plane) & BYTE_ONES) * 0x8040201008040201ull) >> 56);
}

#if defined(__x86_64__)
// Drawn groups g, g + 1, ... two at a time while two are left before group
// `end`, where only the background shows (no sprite pixel, the hit chain at
// rest): see steady_draw_groups_on, whose tile words, output and colours of
// the group before (`previous`, lanes 5-7 still in the pipe) they take.
// Sixteen pixels at once: their indices are bytes fine_x .. fine_x + 15 of
// three tile words. Returns the group after the last one drawn.
__attribute__((target("ssse3"))) inline int draw_background_pairs(
    const uint64_t* tiles, int g, int end, unsigned fine_x, uint64_t shown_lanes, uint64_t grey_lanes,
    uint16_t emphasis, const group_palette<true>& palette, uint8_t* bg_out, uint16_t* out, uint64_t& previous) {
    // Byte L of the pixels is byte fine_x + L of the words: those below 16
    // come from the first two (a lane of 16 and more reads 0, its index plus
    // 0x70 having bit 7 set), the others from the third (a lane below 16
    // reads 0, its index less 16 having bit 7 set).
    const __m128i at = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                    _mm_set1_epi8(char(fine_x)));
    const __m128i from_pair = _mm_add_epi8(at, _mm_set1_epi8(0x70));
    const __m128i from_third = _mm_sub_epi8(at, _mm_set1_epi8(16));
    const __m128i shown = _mm_set1_epi64x(int64_t(shown_lanes)), grey = _mm_set1_epi64x(int64_t(grey_lanes));
    const __m128i emphasised = _mm_set1_epi16(int16_t(emphasis)), ones = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    __m128i before = _mm_slli_si128(_mm_cvtsi64_si128(int64_t(previous)), 8);
    for (; g + 2 <= end; g += 2) {
        const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tiles + g));
        const __m128i third = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tiles + g + 2));
        const __m128i index =
            _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(pair, from_pair), _mm_shuffle_epi8(third, from_third)), shown);
        // A transparent pixel's index is 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bg_out + 8 * g), _mm_min_epu8(index, ones));
        const __m128i colours = _mm_shuffle_epi8(palette.low, index);
        // Output lags selection by three dots.
        const __m128i pixels = _mm_and_si128(_mm_alignr_epi8(colours, before, 13), grey);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g),
                         _mm_or_si128(_mm_unpacklo_epi8(pixels, zero), emphasised));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g + 8),
                         _mm_or_si128(_mm_unpackhi_epi8(pixels, zero), emphasised));
        before = colours;
    }
    previous = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(before, before)));
    return g;
}

// An attribute's bits in a tile word's lanes (see tile_lanes).
const __m128i attribute_fills[4] = {_mm_set1_epi8(0), _mm_set1_epi8(4), _mm_set1_epi8(8), _mm_set1_epi8(12)};

// Tiles x, x + 1, ... of a nametable row two at a time from an even x while
// two are left before `end`, from a pattern table whose four pages lie one
// after another from `table_base`: the words tile_lanes makes, from word
// `out` on, with each tile's attribute latch shifted into `latches` (its
// three newest bytes). The two tiles of a pair share their attribute (names,
// attribute bytes and the half of them the row uses as
// steady_draw_groups_on reads them). Each tile's sixteen bytes are loaded
// at once and both planes' rows at fine_y spread over the lanes, a set bit
// making its lane nonzero. Returns the x after the last tile made.
__attribute__((target("ssse3"))) inline unsigned linear_tile_pairs(const uint8_t* name, const uint8_t* attr_row,
                                                                   unsigned attr_shift, const uint8_t* table_base,
                                                                   unsigned fine_y, unsigned x, unsigned end,
                                                                   uint64_t* out, unsigned& latches) {
    if (x + 2 > end) return x;
    const __m128i bits = _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40, 0x20, 0x10, 8, 4,
                                       2, 1);
    // Lanes 0-7 take the low plane's row, lanes 8-15 the high plane's.
    const __m128i rows = _mm_add_epi8(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8),
                                      _mm_set1_epi8(char(fine_y)));
    const __m128i ones = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    // The half of the row's eight attribute bytes the row uses, packed: the
    // attribute of tiles x and x + 1 (x even) at bit x.
    uint64_t attributes;
    std::memcpy(&attributes, attr_row, 8);
    attributes = (attributes >> attr_shift) & 0x0F0F0F0F0F0F0F0Full;
    attributes = (attributes | attributes >> 4) & 0x00FF00FF00FF00FFull;
    attributes = (attributes | attributes >> 8) & 0x0000FFFF0000FFFFull;
    uint32_t pair_attributes = uint32_t(attributes | attributes >> 16) >> x;
    unsigned older = 0, newest = latches & 0xFF;
    for (; x + 2 <= end; x += 2, out += 2) {
        older = newest;
        newest = pair_attributes & 3;
        pair_attributes >>= 2;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table_base + (unsigned(name[x]) << 4)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table_base + (unsigned(name[x + 1]) << 4)));
        const __m128i pa = _mm_and_si128(_mm_shuffle_epi8(a, rows), bits);
        const __m128i pb = _mm_and_si128(_mm_shuffle_epi8(b, rows), bits);
        const __m128i lo = _mm_min_epu8(_mm_unpacklo_epi64(pa, pb), ones);
        const __m128i hi = _mm_min_epu8(_mm_unpackhi_epi64(pa, pb), ones);
        const __m128i index = _mm_add_epi8(lo, _mm_add_epi8(hi, hi));
        // The attribute where the pixel is opaque.
        const __m128i words = _mm_or_si128(index, _mm_andnot_si128(_mm_cmpeq_epi8(index, zero),
                                                                         _mm_load_si128(attribute_fills + newest)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    }
    // The pairs shifted their latches in twice each: the three newest bytes
    // are the last pair's twice and the one before it.
    latches = older << 16 | newest * 0x101u;
    return x;
}
#endif

// Whole drawn fetch groups of a steady visible-line run on a plain board or
// one with group fetches of its own (Board), one after another from the
// aligned dot `next` while a group fits in dots 9-256 and up to `last` (at
// least one group fits); each leaves what steady_fetch_group would. The
// background side and the pixels share nothing with the sprite side, so
// the groups' fetches come first, then their pixels, then the sprite side's
// evaluation dots. On a plain board the two nametables the row reaches and
// the pattern pages of the background table are looked up once. Returns the
// dot after the last group.
//
// Each tile's pixels are kept as a word of palette indices (tile_lanes):
// tiles[0] is the tile in the pattern registers' high bytes as the groups
// start, tiles[1] the one in their low bytes, tiles[g + 2] the one group g
// fetches. Group g shows lanes fine_x .. 7 of tiles[g], then lanes
// 0 .. fine_x - 1 of tiles[g + 1], each tile under its own attribute: the
// attribute registers' low bytes hold the bits of the latch the group before
// started with, which came with the tile in the high bytes, and shift in the
// current latch, which came with the tile in the low bytes. Only the first
// tile takes its attribute from the registers themselves.
template <bool Board, bool Shuffle>
inline __attribute__((always_inline)) int steady_draw_groups_on(steady_run_state& r, int next, int last) {
    const int first = next;
    const int groups = (std::min(249, last - 7) - first) / 8 + 1;
    const unsigned table = unsigned(ppu.bg_table) << 12;
    const uint16_t v = ppu.v;
    const unsigned fine_y = (v >> 12) & 7;
    uint64_t tiles[34];
    {
        const unsigned lo = (ppu.bg_lo >> 8) & 0xFF, hi = (ppu.bg_hi >> 8) & 0xFF;
        const uint64_t attr = bits_to_bytes[ppu.attr_lo & 0xFF] | bits_to_bytes[ppu.attr_hi & 0xFF] << 1;
        tiles[0] = (bits_to_bytes[lo] | bits_to_bytes[hi] << 1) | ((attr << 2) & (bits_to_bytes[lo | hi] * 0xFF));
        tiles[1] = tile_lanes(ppu.bg_lo & 0xFF, ppu.bg_hi & 0xFF, ppu.attr_latch & 3u);
    }
    // The latches in turn (the newest in the low byte): each group starts
    // with the one before it, and the attribute registers shift them in.
    unsigned latches = ppu.attr_latch;
    uint8_t tile = 0;
    if (Board) {
        // The board makes all the groups' reads first, in order.
        uint8_t bytes[32][4];
        hw_cart_bg_fetch_run(v, unsigned(groups), uint16_t(table | fine_y), bytes);
        uint16_t at = v;
        for (int g = 0; g < groups; ++g) {
            const unsigned attribute = (bytes[g][1] >> (at & 2) >> ((at >> 4) & 4)) & 3;
            if ((at & 0x1F) == 0x1F) at = uint16_t((at & 0x7FE0) ^ 0x0400);
            else at = uint16_t((at + 1) & 0x7FFF);
            tiles[g + 2] = tile_lanes(bytes[g][2], bytes[g][3], attribute);
            latches = latches << 8 | attribute;
        }
        tile = bytes[groups - 1][0];
    } else {
        // The row at fine_y of each pattern page of the background table
        // where a read is plain (else the general read is made).
        const uint8_t* rows[4] = {};
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned page = (table >> 10) + k;
            if (hw_cart.ciram_pages & (1u << page)) {
                rows[k] = &ppu.nametable[ciram_page_offset(page) | fine_y];
            } else if (hw_cart.chr_data && !(hw_cart.chr_is_ram && hw_cart.chr_size &&
                                             hw_cart.chr_off[page] + 0x400u > hw_cart.chr_size)) {
                rows[k] = hw_cart.chr_data + hw_cart.chr_off[page] + fine_y;
            }
        }
        // The tiles of coarse X x .. end - 1 of the nametable row at v (k 0)
        // or the one to its right (k 1), from word `out` on.
        const unsigned attr_shift = (v >> 4) & 4;
        // The four pages one after another (a linear pattern table): one
        // base for every tile.
        const uint8_t* const linear =
            (rows[0] && rows[1] == rows[0] + 0x400 && rows[2] == rows[0] + 0x800 && rows[3] == rows[0] + 0xC00)
                ? rows[0]
                : nullptr;
        auto fetch = [&](unsigned k, unsigned x, unsigned end, uint64_t* out) {
            const uint8_t* nt = &ppu.nametable[mirrored_index(uint16_t(0x2000 | ((v & 0x0C00) ^ (k << 10))))];
            const uint8_t* name = nt + (v & 0x03E0);
            const uint8_t* attr_row = nt + (0x03C0 | ((v >> 4) & 0x38));
            if (linear) {
                // Tiles x .. to - 1 one by one.
                auto one_by_one = [&](unsigned to) {
                    for (; x < to; ++x, ++out) {
                        const unsigned t = name[x];
                        const unsigned attribute = (attr_row[x >> 2] >> (attr_shift | (x & 2))) & 3;
                        const uint8_t* row = linear + (t << 4);
                        *out = tile_lanes(row[0], row[8], attribute);
                        latches = latches << 8 | attribute;
                    }
                };
#if defined(__x86_64__)
                if constexpr (Shuffle) {
                    // An odd first tile on its own, then pairs.
                    one_by_one(std::min(end, (x + 1) & ~1u));
                    const unsigned paired_to =
                        linear_tile_pairs(name, attr_row, attr_shift, linear - fine_y, fine_y, x, end, out, latches);
                    out += paired_to - x;
                    x = paired_to;
                }
#endif
                one_by_one(end);
                tile = name[end - 1];
                return;
            }
            for (; x < end; ++x, ++out) {
                tile = name[x];
                const unsigned attribute = (attr_row[x >> 2] >> (attr_shift | (x & 2))) & 3;
                unsigned lo, hi;
                if (const uint8_t* row = rows[tile >> 6]) {
                    row += (tile & 0x3Fu) << 4;
                    lo = row[0];
                    hi = row[8];
                } else {
                    const unsigned planes = drawn_group_pattern(table | unsigned(tile) << 4 | fine_y);
                    lo = planes & 0xFF;
                    hi = planes >> 8;
                }
                *out = tile_lanes(lo, hi, attribute);
                latches = latches << 8 | attribute;
            }
        };
        // Coarse X wraps into the next nametable at most once.
        const unsigned x = v & 0x1F, end = x + unsigned(groups);
        fetch(0, x, std::min(end, 32u), &tiles[2]);
        if (end > 32) fetch(1, 0, end - 32, &tiles[2 + 32 - x]);
    }

    // The pixels.
    const unsigned fine_x = ppu.fine_x & 7;
    // With the background hidden every pixel shows index 0.
    const uint64_t shown_lanes = ppu.show_bg ? ~0ull : 0;
    const group_palette<Shuffle> palette;
    const uint64_t grey_lanes = r.grey * BYTE_ONES;
    const uint16_t emphasis = r.emphasis;
    // The colours of the group before, lanes 5-7 still in the pipe.
    uint64_t previous = uint64_t(__builtin_bswap32(r.pipe)) << 32;
    uint8_t* const bg_out = &hw_frame_bg[r.sl * PPU_WIDTH + first - 1];
    uint16_t* const out = &hw_frame_index[r.sl * PPU_WIDTH + first - 4];
    auto index_of = [&](int g) { return lanes_across(tiles[g], tiles[g + 1], 8 * fine_x) & shown_lanes; };
    // Output lags selection by three dots: a group writes the three colours
    // still in the pipe and its own first five, with greyscale and emphasis.
    auto show = [&](int g, uint64_t colours) {
        store_shown(&out[8 * g], (colours << 24 | previous >> 40) & grey_lanes, emphasis);
        previous = colours;
    };
    // Some slot holds pattern bits (else nothing can shift out of the slots,
    // and their counters are counted down at the end of the run), and the
    // sprite-0 hit chain runs (while it rests, each group's dots only copy
    // the flag for $2002, done once after the groups).
    bool sprite_bits = (load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0;
    bool chain_busy = (ppu.s0hit_pending1 | ppu.s0hit_pending2) != 0;
    // The groups before free_to show no sprite pixel: no slot with pattern
    // bits gets to the end of its count. Those with pattern bits leave the
    // slots as counting their counters down would, done before the next
    // group that can show one (owed), those without as the end of the run
    // (bare).
    auto sprite_free = [&](int g) { return sprite_bits ? std::min(groups, g + int(sprite_wake() >> 3)) : groups; };
    // Groups g .. end - 1 with only the background to show.
    auto background = [&](int g, int end) {
#if defined(__x86_64__)
        if constexpr (Shuffle)
            g = draw_background_pairs(tiles, g, end, fine_x, shown_lanes, grey_lanes, emphasis, palette, bg_out, out,
                                      previous);
#endif
        for (; g < end; ++g) {
            const uint64_t index = index_of(g);
            store8(&bg_out[8 * g], (index | index >> 1) & BYTE_ONES);
            show(g, palette.background(index));
        }
    };
    if (__builtin_expect(!(sprite_bits | chain_busy), 1)) {
        background(0, groups);
        r.countdown += 8u * unsigned(groups);
    } else {
        int free_to = sprite_free(0);
        uint32_t owed = 0, bare = 0;
        for (int g = 0; g < groups; ++g) {
            if (g < free_to && !chain_busy) {
                background(g, free_to);
                (sprite_bits ? owed : bare) += 8u * unsigned(free_to - g);
                g = free_to - 1;
                continue;
            }
            const uint64_t index = index_of(g);
            const uint64_t opaque = (index | index >> 1) & BYTE_ONES;
            store8(&bg_out[8 * g], opaque);
            if (g < free_to) {
                drawn_group_chain();
                (sprite_bits ? owed : bare) += 8;
                show(g, palette.background(index));
            } else {
                if (owed) {
                    count_down_sprites_by(owed);
                    owed = 0;
                }
                show(g, palette.any(drawn_group_sprites(first + 8 * g, opaque, index)));
                sprite_bits = (load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0;
                free_to = sprite_free(g + 1);
            }
            chain_busy = (ppu.s0hit_pending1 | ppu.s0hit_pending2) != 0;
        }
        if (owed) count_down_sprites_by(owed);
        r.countdown += bare;
    }
    next = first + 8 * groups;
    r.pipe = __builtin_bswap32(uint32_t(previous >> 32));
    // The sprite side of all the groups at once: it shares nothing with the
    // pixels.
    drawn_groups_evaluation(first, next - 1);
    if (!chain_busy) ppu.s0hit_late = ppu.s0hit;
    // Each group shifted eight copies of its starting latch's bits in.
    auto fill = [](unsigned latch, unsigned bit) { return 0xFFu * ((latch >> bit) & 1); };
    const unsigned newest = (latches >> 8) & 3, before = (latches >> 16) & 3;
    if (groups == 1) {
        ppu.attr_lo = uint16_t(ppu.attr_lo << 8 | fill(newest, 0));
        ppu.attr_hi = uint16_t(ppu.attr_hi << 8 | fill(newest, 1));
    } else {
        ppu.attr_lo = uint16_t(fill(before, 0) << 8 | fill(newest, 0));
        ppu.attr_hi = uint16_t(fill(before, 1) << 8 | fill(newest, 1));
    }
    // The state after the last group's eighth dot (see steady_fetch_group),
    // the pattern registers holding the last two tiles' planes, with the
    // coarse X steps of v (at most one wraps into the next nametable).
    const uint64_t newer = tiles[groups + 1], older = tiles[groups];
    const uint8_t lo = uint8_t(tile_plane(newer, 0)), hi = uint8_t(tile_plane(newer, 1));
    group_end_latches(next - 1, uint16_t(table | unsigned(tile) << 4 | fine_y | 8), lo, hi, uint8_t(latches & 3));
    ppu.bg_lo = uint16_t(tile_plane(older, 0) << 8 | lo);
    ppu.bg_hi = uint16_t(tile_plane(older, 1) << 8 | hi);
    const unsigned x = (v & 0x1F) + unsigned(groups);
    ppu.v = x < 32 ? uint16_t((v & 0x7FE0) | x) : uint16_t(((v & 0x7FE0) ^ 0x0400) | (x - 32));
    return next;
}

// steady_draw_groups_on without and with the byte shuffle: the second is
// built for processors that have it, so the palette lookups and the pairs of
// groups are made in line. On a plain board everything it calls is taken in
// line (the functions built for the shuffle are not otherwise) but for the
// calls kept out of line on purpose.
template <bool Board>
int steady_draw_groups_one_by_one(steady_run_state& r, int next, int last) {
    return steady_draw_groups_on<Board, false>(r, next, last);
}
#if defined(__x86_64__)
template <bool Board>
__attribute__((target("ssse3"))) int steady_draw_groups_shuffled(steady_run_state& r, int next, int last) {
    return steady_draw_groups_on<Board, true>(r, next, last);
}
template <>
__attribute__((target("ssse3"), flatten)) int steady_draw_groups_shuffled<false>(steady_run_state& r, int next,
                                                                                  int last) {
    return steady_draw_groups_on<false, true>(r, next, last);
}
#endif

template <bool Board>
inline int steady_draw_groups(steady_run_state& r, int next, int last) {
#if defined(__x86_64__)
    if (have_byte_shuffle) return steady_draw_groups_shuffled<Board>(r, next, last);
#endif
    return steady_draw_groups_one_by_one<Board>(r, next, last);
}

// The dots of a sprite fetch group of a steady run (dots 257-320, from an
// aligned group start or dot 259) on a plain board, computed at once like
// steady_fetch_group: nothing is drawn or shifted, the sprite side loads its
// slot, and the pre-render line copies the vertical scroll bits of t into v
// on dots 281-305 (every group starting there copies before it fetches).
// The first group also takes the vertical step of v (after dot 256) and its
// horizontal copy (after dot 257) before its nametable reads, dot 257's
// background shift, and the output of the line's last three pixels. On a
// plain board the groups after it that end by dot `to` follow in the same
// call: the slot fetches touch neither the flag copies, the sprite-0 chain,
// the colour pipe nor the dot counter, so those are brought up to date once.
template <bool Visible, bool Board = false>
inline void steady_sprite_fetch_group(steady_run_state& r, int to) {
    const int first = ppu.dot + 1;
    int last = ((first - 1) | 7) + 1;
    if (first == 257) {
        ppu.v = y_increment(ppu.v);
        ppu.v = uint16_t((ppu.v & 0x7BE0) | (ppu.t & 0x041F));
        shift_background();
        if (Visible) {
            uint16_t* out = &hw_frame_index[r.sl * PPU_WIDTH + 253];
            out[0] = uint16_t(r.emphasis | ((r.pipe >> 16) & r.grey));
            out[1] = uint16_t(r.emphasis | ((r.pipe >> 8) & r.grey));
            out[2] = uint16_t(r.emphasis | (r.pipe & r.grey));
        }
    }
    if (!Visible) vertical_copy_before(first);
    if (Board) {
        sprite_fetch_group_board(first);
    } else {
        sprite_fetch_group(first);
        if (!(ppu.commit | ppu.oam2_reset)) last = sprite_fetch_groups(!Visible, last + 1, std::min(to, 320));
    }
    ppu.overflow_late = ppu.overflow;
    sprite0_chain_dots(last - first + 1);
    // Dot 259 outputs the line's last pixel, still in the pipe.
    if (Visible && first == 259)
        hw_frame_index[r.sl * PPU_WIDTH + 255] = uint16_t(r.emphasis | ((r.pipe >> 16) & r.grey));
    r.pipe = (r.pipe & 0xFF) * 0x01010101u;
    ppu.dot = uint16_t(last);
}

// The dots of a sprite fetch group of a steady run on a plain board from the
// next dot up to `last` (inside the same group), for a group taken up or
// left part-way: the sprite side (see sprite_fetch_part), dot 257's
// background shift and the last three pixels of a visible line, the colour
// pipe holding its newest colour and the sprite-0 chain.
template <bool Visible>
inline void steady_sprite_fetch_part(steady_run_state& r, int last) {
    const int first = ppu.dot + 1;
    sprite_fetch_part(!Visible, first, last);
    if (first == 257) shift_background();
    for (int d = first; d <= last && d <= 260; ++d) {
        r.pipe = (r.pipe << 8) | (r.pipe & 0xFF);
        if (Visible && d <= 259)
            hw_frame_index[r.sl * PPU_WIDTH + d - 4] = uint16_t(r.emphasis | ((r.pipe >> 24) & r.grey));
    }
    sprite0_chain_dots(last - first + 1);
}

// The dots of a steady run from the next one up to `last` (inside dots
// 321-340) that no whole group takes, each as the single steady dot runs
// it, with the $2002 flag copies and the sprite-0 chain brought up to date
// once: nothing else in the dots touches them.
template <bool Visible>
inline void steady_late_part(steady_run_state& r, int last) {
    const int first = ppu.dot + 1;
    for (int d = first; d <= last; ++d) {
        ppu.dot = uint16_t(d);
        const bool odd = (d & 1) != 0;
        ppu.rd = !odd;
        ppu.ale = odd;
        ppu.oam_latch = ppu.oam_buffer;
        if (ppu.oam2_reset) ppu.oam2_reset--;
        ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
        if (d == 339) ppu.oam2_reset = 3;
        r.pipe = (r.pipe << 8) | (r.pipe & 0xFF);
        if (d >= 337) {
            line_end_fetch(!Visible);
        } else {
            steady_bg_fetch(d);
            shift_background();
        }
        oam2_reset_step();
        commit_fetches();
        ppu.oam_buffer = ppu.oam_buffer_in;
        ppu.ale = 0;
    }
    ppu.wr = 0;
    ppu.overflow_late = ppu.overflow;
    sprite0_chain_dots(last - first + 1);
}

// How a steady run fetches on the board: one dot at a time, in whole groups
// from the page maps (a plain board), or in whole groups through the board's
// own group fetch (one with background fetch groups and no pattern page on
// nametable RAM). Fixed for a catch-up: ppu_run_steps asks once.
enum class run_fetch : uint8_t { single, plain, grouped };

inline run_fetch board_run_fetch() {
    if (plain_fetch_board(hw_cart.board)) return run_fetch::plain;
    if (hw_board_has(hw_cart.board, BOARD_GROUP_FETCH) && !hw_cart.ciram_pages) return run_fetch::grouped;
    return run_fetch::single;
}

// Dots 337-340 of a steady render line on a plain board, at once: two
// nametable fetches at v (the first's byte goes into the pattern address),
// secondary OAM read at its address, and the reset countdown dot 339 arms,
// which rewinds secondary OAM in dot 340's half. Nothing is drawn; the pipe
// holds its newest colour. Leaves what the four steady dots would.
inline void steady_line_end(steady_run_state& r) {
    const uint16_t address = uint16_t(0x2000 | (ppu.v & 0x0FFF));
    const uint8_t byte = plain_vram_read(address);
    ppu.dot = 340;
    ppu.rd = 1;
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.octal_latch = uint8_t(address);
    ppu.vbus = uint16_t((address & 0xFF00) | byte);
    ppu.fetch_data = byte;
    ppu.par_chr = uint16_t((ppu.par_chr & 0x100F) | byte << 4);
    const uint8_t b = ppu.oam2[ppu.oam2_addr & 31];
    ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = b;
    ppu.oam2_addr = 0;
    ppu.oam2_full = 0;
    ppu.overflow_late = ppu.overflow;
    sprite0_chain_dots(4);
    r.pipe = (r.pipe & 0xFF) * 0x01010101u;
}

// Parts of a drawn group this short run dot by dot: the part's fixed cost
// outweighs its dots.
constexpr unsigned PART_MIN = 2;

template <bool Visible>
uint32_t steady_render_run(uint32_t max, run_fetch fetch) {
    if ((ppu.vset | ppu.vblank_pending | ppu.read2002) || !max ||
        !steady_render_covers(ppu.dot + 1u))
        return 0;
    ppu.vset_latch1 = 1;
    ppu.vset_latch2 = 0;
    ppu.blnk_latch = 0;
    ppu.pal_enable = 0;
    const int sl = ppu.scanline;
    const uint8_t grey = output_grey_mask();
    const uint16_t emphasis = output_emphasis();
    const bool no_sprite_bits = !(load8(ppu.spr_lo) | load8(ppu.spr_hi));
    const bool plain = fetch == run_fetch::plain;
    const bool grouped = fetch == run_fetch::grouped;
    steady_run_state r{0, emphasis, grey, no_sprite_bits, sl, 0};
    std::memcpy(&r.pipe, ppu.color, 4);
    // The run ends at dot 340 at the latest: dots 0 and 1 carry the line
    // change and its events.
    const int first = ppu.dot + 1;
    const int last = std::min(first - 1 + int(std::min<uint32_t>(max, 341)), 340);
    for (int next = first; next <= last;) {
        // The sprite fetches from dot 257 on reload the counters: the
        // countdown owed by the drawn dots is paid before.
        if (next == 257 && r.countdown) {
            count_down_sprites_by(r.countdown);
            r.countdown = 0;
        }
        if (Visible && next == 2 && last >= 8 && (plain || grouped) && !(ppu.commit | ppu.oam2_reset)) {
            if (plain) steady_line_start<false>(r);
            else steady_line_start<true>(r);
            next = 9;
            continue;
        }
        if (next == 337 && last == 340 && plain && !(ppu.commit | ppu.oam2_reset)) {
            steady_line_end(r);
            next = 341;
            continue;
        }
        // Part of a drawn group: a run that begins or ends inside it.
        if (Visible && plain && next >= 9 && next <= 256 && !ppu.commit &&
            (((next - 1) & 7) != 0 || next + 7 > last) &&
            std::min(8u, (unsigned(next - 1) & 7) + unsigned(last - next + 1)) - (unsigned(next - 1) & 7) > PART_MIN) {
            const unsigned p = unsigned(next - 1) & 7;
            steady_group_part(r, p, std::min(8u, p + unsigned(last - next + 1)));
            next = ppu.dot + 1;
            continue;
        }
        // Whole 8-dot groups of dots 1-256 run with their fetch phases known.
        if (((next - 1) & 7) == 0 && next + 7 <= last && next <= 256) {
            if (Visible && (plain || grouped) && !ppu.commit) {
                next = plain ? steady_draw_groups<false>(r, next, last) : steady_draw_groups<true>(r, next, last);
                continue;
            }
            if (plain && !ppu.commit) steady_fetch_group<Visible>(r);
            else if (grouped && !ppu.commit) steady_fetch_group<Visible, true>(r);
            else steady_run_group<Visible>(r, std::make_integer_sequence<int, 8>{});
            next += 8;
        } else if (((next - 1) & 7) == 0 && next + 7 <= last && next >= 321 && (plain || grouped) &&
                   !ppu.commit) {
            if (plain) {
                // Both groups of the next line's first tiles, and dots
                // 337-340 when the run ends the line (a group leaves nothing
                // to commit).
                steady_fetch_group<Visible>(r);
                if (next == 321 && last >= 336) {
                    steady_fetch_group<Visible>(r);
                    next += 8;
                    if (last == 340 && !ppu.oam2_reset) {
                        steady_line_end(r);
                        next = 341;
                        continue;
                    }
                }
            } else {
                steady_fetch_group<Visible, true>(r);
            }
            next += 8;
        } else if (next >= 257 && next <= 320 && (next == 259 || ((next - 1) & 7) == 0) &&
                   ((next - 1) | 7) + 1 <= last && (plain || grouped) && !(ppu.commit | ppu.oam2_reset)) {
            if (plain) steady_sprite_fetch_group<Visible>(r, last);
            else steady_sprite_fetch_group<Visible, true>(r, last);
            next = ppu.dot + 1;
        } else if (plain && unsigned(next - 257) < 64u && !(ppu.commit | ppu.oam2_reset)) {
            // Part of a sprite fetch group.
            const int end = std::min(last, ((next - 1) | 7) + 1);
            steady_sprite_fetch_part<Visible>(r, end);
            next = end + 1;
        } else if (next >= 321) {
            const int end = next <= 336 ? std::min(last, ((next - 1) | 7) + 1) : last;
            steady_late_part<Visible>(r, end);
            next = end + 1;
        } else if (next <= 256 && !ppu.commit) {
            // The rest of a drawn group's dots taken one by one.
            const unsigned p = unsigned(next - 1) & 7;
            const unsigned e = std::min(8u, p + unsigned(last - next + 1));
            steady_run_phases<Visible>(r, p, e);
            next += int(e - p);
        } else {
            // The sprite fetch dots of a plain board read straight from the maps.
            if (plain && unsigned(next - 257) < 64u) steady_run_dot<Visible, -1, true>(r);
            else steady_run_dot<Visible, -1>(r);
            ++next;
        }
    }
    const uint32_t k = uint32_t(last - first + 1);
    io_decay_dots(k);
    std::memcpy(ppu.color, &r.pipe, 4);
    if (r.countdown) count_down_sprites_by(r.countdown);
    return k;
}

// The colour pipe after n dots that each take colour c in (the pipe moves
// up one stage per dot).
inline uint32_t pipe_hold(uint32_t pipe, uint32_t n, uint8_t c) {
    if (n >= 4) return c * 0x01010101u;
    for (; n; --n) pipe = (pipe << 8) | c;
    return pipe;
}

// On a post-render or vertical-blank line with rendering on, the latches a
// steady blank dot and its half rewrite (the vblank one-shot, the $2002
// copies, the bus strobes, the OAM latches) reach fixed values within a few
// dots, with no fetch left to commit. Once they hold them, a dot and its half
// change only the dot counter, the colour pipe, the I/O decay and the
// secondary OAM reset countdown.
inline bool blank_settled() {
    return !(ppu.vset | ppu.vblank_pending | ppu.read2002 | ppu.vset_latch2 | ppu.s0hit_pending1 |
             ppu.s0hit_pending2 | ppu.commit | ppu.rd | ppu.ale | ppu.wr) &&
           ppu.vset_latch1 == 1 && ppu.blnk_latch == 1 && ppu.overflow_late == ppu.overflow &&
           ppu.s0hit_late == ppu.s0hit && ppu.oam_latch == ppu.oam_buffer &&
           ppu.oam_buffer == ppu.oam_buffer_in && ppu.pal_enable == uint8_t(in_palette_space(ppu.vbus));
}

// m settled steady blank dots (see blank_settled) with their halves in one
// go, up to dot 339 at the latest. The secondary OAM reset arms on dots 63,
// 255 and 339 and counts down in both halves of a dot: those dots run their
// countdown one by one, the stretches without one are passed over.
void settled_blank_run(uint32_t m) {
    const int d0 = ppu.dot, last = d0 + int(m);
    if (d0 == 0 && ppu.scanline == 241) {
        hw_frame_end_hit = 1;
        hw_frame_done = 1;
    }
    for (int d = d0; d < last;) {
        if (!ppu.oam2_reset) {
            const int arm = d < 63 ? 63 : d < 255 ? 255 : 339;
            if (arm > last) break;
            d = arm - 1;
        }
        ++d;
        if (ppu.oam2_reset) ppu.oam2_reset--;
        if (d == 63 || d == 255 || d == 339) ppu.oam2_reset = 3;
        oam2_reset_step();
    }
    ppu.dot = uint16_t(last);
    uint32_t pipe;
    std::memcpy(&pipe, ppu.color, 4);
    pipe = pipe_hold(pipe, m, uint8_t(pipe & 0xFF));
    std::memcpy(ppu.color, &pipe, 4);
    io_decay_dots(m);
}

// On a PAL refresh line the same latches settle, but the sprite side keeps
// moving the OAM latch and buffer dot by dot; with no odd-dot corruption or
// OAM row copy armed it changes nothing else outside the sprite state.
inline bool refresh_settled() {
    return !(ppu.vset | ppu.vblank_pending | ppu.read2002 | ppu.vset_latch2 | ppu.s0hit_pending1 |
             ppu.s0hit_pending2 | ppu.commit | ppu.rd | ppu.ale | ppu.wr | ppu.eval_odd_corrupt |
             ppu.oamc_disabled_now | ppu.oamc_disabled) &&
           ppu.vset_latch1 == 1 && ppu.blnk_latch == 1 && ppu.s0hit_late == ppu.s0hit &&
           ppu.oam_buffer == ppu.oam_buffer_in && ppu.pal_enable == uint8_t(in_palette_space(ppu.vbus));
}

// m settled steady dots of a refresh line (see refresh_settled) with their
// halves in one go, up to dot 339 at the latest: the sprite side as the dots
// one by one leave it, the colour pipe held, the I/O latch decaying.
void settled_refresh_run(uint32_t m) {
    const int d0 = ppu.dot;
    refresh_steady_dots(d0 + 1, d0 + int(m));
    uint32_t pipe;
    std::memcpy(&pipe, ppu.color, 4);
    pipe = pipe_hold(pipe, m, uint8_t(pipe & 0xFF));
    std::memcpy(ppu.color, &pipe, 4);
    io_decay_dots(m);
}

// Steady dots in one go, each with its half, with nothing watching (see
// steady_dot for the dots covered). Returns the dots run.
uint32_t steady_run(uint32_t max, run_fetch fetch) {
    const int sl = ppu.scanline;
    uint32_t k = 0;
    if (sl < 240) {
        k = steady_render_run<true>(max, fetch);
    } else if (sl == prerender_line()) {
        k = steady_render_run<false>(max, fetch);
    } else if (!refresh_line()) {
        for (; k < max && ppu.dot < 339; ++k) {
            if (blank_settled()) {
                const uint32_t m = std::min<uint32_t>(max - k, uint32_t(339 - ppu.dot));
                settled_blank_run(m);
                return k + m;
            }
            steady_blank_dot_on<false>();
            steady_half_on(false);
        }
    } else {
        for (; k < max && ppu.dot < 339; ++k) {
            if (refresh_settled()) {
                const uint32_t m = std::min<uint32_t>(max - k, uint32_t(339 - ppu.dot));
                settled_refresh_run(m);
                return k + m;
            }
            steady_blank_dot_on<false, true>();
            steady_half_on(false);
        }
    }
    return k;
}

// Up to max dots of the settled idle path in one go, with no light gun,
// background capture or board watching: the dots after the current one up to
// dot 340 of this line (the line edge is left to the single dot). Returns the
// dots run.
uint32_t settled_idle_run(uint32_t max) {
    const int d0 = ppu.dot;
    if (d0 < 1 || d0 >= 340) return 0;
    const int last = int(std::min<uint32_t>(max, uint32_t(340 - d0))) + d0;
    const int sl = ppu.scanline, pre = prerender_line();
    const bool visible = sl < 240;
    uint32_t pipe;
    std::memcpy(&pipe, ppu.color, 4);
    if (visible || sl == pre) {
        // With rendering off v and the palette stand still: every visible dot
        // selects the same colour, and the sprite counters count down.
        const uint8_t c = ppu.palette[blank_index()] & 0x3F;
        const uint8_t grey = output_grey_mask();
        uint8_t e = ppu.emphasis & 7;
        if (pal()) e = uint8_t((e & 4) | (e & 1) << 1 | (e >> 1 & 1));
        int countdown = 0;
        // The first three dots still show colours selected before the run.
        const int head = std::min(last, d0 + 3);
        int d = d0 + 1;
        for (; d <= head; ++d) {
            pipe = (pipe << 8) | (pipe & 0xFF);
            if (d <= 256) {
                if (visible) {
                    hw_frame_bg[sl * PPU_WIDTH + d - 1] = 0;
                    pipe = (pipe & ~0xFFu) | c;
                }
                countdown++;
            }
            if (visible && unsigned(d - 4) <= 255u)
                hw_frame_index[sl * PPU_WIDTH + d - 4] = uint16_t(e << 6 | ((pipe >> 24) & grey));
        }
        if (d <= last) {
            // From here on every dot selects (or, past dot 256, holds) the
            // colour the pipe took in last, and every dot shows it.
            const uint8_t held = uint8_t(pipe & 0xFF);
            const int drawn_end = std::min(last, 256);
            if (d <= drawn_end) {
                if (visible) std::memset(&hw_frame_bg[sl * PPU_WIDTH + d - 1], 0, size_t(drawn_end - d + 1));
                countdown += drawn_end - d + 1;
            }
            const int shown_end = std::min(last, 259);
            if (visible && d <= shown_end)
                std::fill_n(&hw_frame_index[sl * PPU_WIDTH + d - 4], shown_end - d + 1,
                            uint16_t(e << 6 | (held & grey)));
            pipe = pipe_hold(pipe, uint32_t(last - d + 1), held);
        }
        count_down_sprites_by(countdown);
        if (last >= 257) {
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
            if (d0 < 320) ppu.cur_has_s0 = ppu.next_has_s0;
            if (d0 < 339 && last >= 339) std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
        }
    } else {
        pipe = pipe_hold(pipe, uint32_t(last - d0), uint8_t(pipe & 0xFF));
    }
    std::memcpy(ppu.color, &pipe, 4);
    if (last == 340) {
        if (sl == pre - 1) ppu.odd_frame ^= 1;
        // The dot entering PAL line 265 (a refresh line) is the full path's.
        else if (sl == 264 && pal()) dot_kind = PATH_UNDECIDED;
    }
    ppu.dot = uint16_t(last);
    io_decay_dots(uint32_t(last - d0));
    return uint32_t(last - d0);
}

// The A12 changes of a run handed to the board's watcher, each with the CPU
// cycle of its step. With a rise filter (hw_cart_ppu_a12_min_low) a fall
// waits for the rise after it: a pair whose low lasts less than the filter
// changes nothing but the watcher's record, so it is left out, unless it is
// the run's last (the record then ends as the dots leave it). The changes
// are gathered and handed over at once when the run's are known.
struct a12_feed {
    // A run of up to 340 dots changes A12 at most at 86 of its dots (phases 0
    // and 4 of each group and one lead dot).
    static constexpr uint32_t MAX_CHANGES = 2 * 43 + 2;
    uint32_t min_low;
    bool fall_pending = false, pair_left_out = false;
    uint32_t fall_step = 0, left_fall = 0, left_rise = 0;
    uint32_t n = 0;
    ppu_a12_change changes[MAX_CHANGES];

    explicit a12_feed(uint32_t filter) : min_low(filter) {}

    void hand(unsigned bit, uint32_t step) {
        if (n == MAX_CHANGES) {
            hw_cart_ppu_a12_changes(changes, n);
            n = 0;
        }
        changes[n].cycle = hw_ppu_step_cycle(step);
        changes[n].high = uint8_t(bit);
        ++n;
    }
    void change(unsigned bit, uint32_t step) {
        if (!min_low) {
            hand(bit, step);
        } else if (!bit) {
            fall_pending = true;
            pair_left_out = false;
            fall_step = step;
        } else {
            if (fall_pending) {
                fall_pending = false;
                if (hw_ppu_step_cycle(step) - hw_ppu_step_cycle(fall_step) < min_low) {
                    pair_left_out = true;
                    left_fall = fall_step;
                    left_rise = step;
                    return;
                }
                hand(0, fall_step);
            }
            hand(1, step);
        }
    }
    void finish() {
        if (fall_pending) {
            hand(0, fall_step);
        } else if (pair_left_out) {
            hand(0, left_fall);
            hand(1, left_rise);
        }
        if (n) hw_cart_ppu_a12_changes(changes, n);
    }
};

// The A12 changes of the steady render-line dots d0 + 1 to d0 + k, the first
// of them at step `step` of the run, handed to the board's watcher with the
// CPU cycle of each (see a12_feed). While rendering, the nametable and attribute fetches
// (phases 0-3 of each 8-dot group, and dots 337-340) hold A12 low and the
// pattern fetches (phases 4-7) hold the table's bit: for dots 257-320 the
// sprite table's (8x8 sprites) or the slot's tile bit 0 (8x16), the
// background's otherwise. A12 moves only at phases 0 and 4. The watcher
// learns only the changes (it ignores an A12 equal to the one it saw last,
// hw_cart.a12), so a stretch whose pattern fetches hold A12 low while A12
// is low is passed over whole: the background's with its table at $0000,
// the sprites' with theirs there (or no 8x16 tile in the upper table).
//
// A run starts after a register write or where a batch ended, possibly in
// the middle of a pattern fetch: the background's high plane (phase 6) and
// every sprite pattern dot (phases 4-7) take their address from the tables
// as they stand then, so a $2000 write after phase 4 moves A12 at the run's
// first such dot. The background's phase 5 still reads at phase 4's address.
[[gnu::noinline]] void replay_a12_changes(unsigned d0, uint32_t k, uint32_t step, uint32_t min_low) {
    const uint64_t now = hw.cycles;
    a12_feed feed(min_low);
    const unsigned end = d0 + k;
    unsigned cur = hw_cart.a12 ? 1u : 0u;
    const bool sprites_high = ppu.sprite16 ? sprite_slot_a12 == 0xFF : ppu.sprite_table != 0;
    // The closed forms below end with the run's last low: at its last
    // phase-0 dot (when after the dot `after`), with the rise four dots
    // later if the run has it.
    auto last_low = [&](unsigned after) {
        const unsigned fall = ((end - 1) & ~7u) + 1;
        if (fall <= after) return;
        const uint32_t fall_step = step + 2 * (fall - d0 - 1);
        feed.hand(0, fall_step);
        if (fall + 4 <= end) feed.hand(1, fall_step + 8);
    };
    if (ppu.bg_table && min_low > 2 && (end <= 256 || d0 >= 320 || sprites_high)) {
        // The pattern fetches of every dot of the run, the background's and
        // the sprites', hold A12 high (their tables at $1000), the others
        // low: A12 rises at the run's first pattern dot if it is low (phase
        // 4; where the run starts after phase 4, a sprite fetch's next dot or
        // the background's phase 6, as below), then every group's low is
        // left out (see below) but the run's last, at its last phase-0 dot,
        // with the rise four dots later if the run has it. The feed would
        // hand each of these as it comes (the last low is short but the
        // run's last), so they go straight in.
        unsigned after = d0;
        if (!cur) {
            const unsigned lead = d0 & 7;  // phase of the run's first dot
            const unsigned rise = lead <= 4                   ? d0 + 5 - lead
                                  : d0 + 1u - 257u < 64u        ? d0 + 1
                                  : lead == 5                   ? d0 + 2
                                  : lead == 6                   ? d0 + 1
                                                                : d0 + 6;
            if (rise > end) return;
            feed.hand(1, step + 2 * (rise - d0 - 1));
            after = rise;
        }
        last_low(after);
        feed.finish();
        hw.cycles = now;
        return;
    }
    if (!cur && !ppu.bg_table && sprites_high && min_low > 2 && d0 < 320) {
        // Only the sprite fetches' pattern dots hold A12 high, and it is low
        // at the start: it rises at the run's first such dot, then every
        // group's low is left out but the last, which ends the sprite
        // fetches at dot 321 or, in a run that ends before, comes at its
        // last phase-0 dot with the rise four dots later if the run has it
        // (each handed straight in, as above).
        const unsigned lead = d0 & 7;  // phase of the run's first dot
        const unsigned rise = d0 < 256 ? 261u : lead <= 4 ? d0 + 5 - lead : d0 + 1;
        if (rise > end) return;
        feed.hand(1, step + 2 * (rise - d0 - 1));
        if (end >= 321) feed.hand(0, step + 2 * (321 - d0 - 1));
        else last_low(rise);
        feed.finish();
        hw.cycles = now;
        return;
    }
    const unsigned sprite_bit = ppu.sprite16 ? unsigned(sprite_slot_a12 != 0) : ppu.sprite_table;
    unsigned d = d0 + 1;
    if (const unsigned lead = (d - 1) & 7; lead >= 5) {
        const bool sprites = d >= 257 && d <= 320;
        const unsigned at = sprites || lead == 6 ? d : lead == 5 ? d + 1 : 0;
        if (at && at <= end) {
            const unsigned bit = sprites ? ppu.sprite16 ? (sprite_slot_a12 >> ((at - 257) >> 3)) & 1u
                                                        : ppu.sprite_table
                                         : ppu.bg_table;
            if (bit != cur) {
                cur = bit;
                feed.change(bit, step + 2 * (at - d));
            }
        }
    }
    // From the first dot of phase 0 or 4 on, every fourth dot.
    unsigned skip = (4 - ((d - 1) & 3)) & 3;
    d += skip;
    step += 2 * skip;
    while (d <= end) {
        const bool sprites = d >= 257 && d <= 320;
        if (!cur && !(sprites ? sprite_bit : ppu.bg_table)) {
            // A12 stays low to the end of this stretch: on to dot 257, 321
            // or past the run (each the first dot of a fetch group).
            const unsigned next = sprites ? 321u : d < 257 ? 257u : end + 1;
            step += 2 * (next - d);
            d = next;
            continue;
        }
        if (min_low > 2 && cur && ((d - 1) & 7) == 0 &&
            (sprites ? ppu.sprite16 ? sprite_slot_a12 == 0xFF : ppu.sprite_table != 0 : ppu.bg_table != 0)) {
            // A12 falls here and rises four dots later in every group of the
            // stretch: each such low (eight steps, at most two cycles) is
            // left out, so the feed needs the stretch's last group alone.
            const unsigned last = std::min(end, sprites ? 320u : d <= 256 ? 256u : 340u);
            const unsigned at = d + ((last - d) & ~7u);
            step += 2 * (at - d);
            d = at;
        }
        unsigned bit = 0;
        if ((d - 1) & 4) {
            bit = ppu.bg_table;
            if (sprites)
                bit = ppu.sprite16 ? (sprite_slot_a12 >> ((d - 257) >> 3)) & 1u : ppu.sprite_table;
        }
        if (bit != cur) {
            cur = bit;
            feed.change(bit, step);
        }
        d += 4;
        step += 8;
    }
    feed.finish();
    hw.cycles = now;
}

// With A12 low and both the background's table and the sprites' at $0000
// (the background's alone for a run that ends before the sprite fetches),
// the run holds A12 low throughout: nothing to hand.
inline void replay_a12(unsigned d0, uint32_t k, uint32_t step, uint32_t min_low) {
    if (!hw_cart.a12 && !ppu.bg_table &&
        (d0 + k <= 256 || !(ppu.sprite16 ? sprite_slot_a12 : ppu.sprite_table)))
        return;
    replay_a12_changes(d0, k, step, min_low);
}

// Steady dots after a $2005, $2006 or idle $2001 write or with rendering
// just switched on, through batch(max, step): the dots while the write's
// delay counts down or the render count goes up (each a steady dot but for
// the count), the $2006 copy into v on a fetch dot of a render line with the
// steady dots after it (the copy's flag lasts for the copy dot alone, and
// matters to the dot after only where that follows dot 256, which the copy
// dot never is), and the dot after a copy made elsewhere (steady but for the
// copy's flag, unless it follows dot 256, where the vertical step takes the
// copy's value). Returns the dots run (0 when the next dot is none of these).
template <class Batch>
inline uint32_t delayed_run(uint32_t max, uint32_t step, Batch& batch) {
    const uint8_t scroll_delay = ppu.w2005_delay, addr_delay = ppu.w2006_delay, copied = ppu.copy_v;
    // An idle $2001 write's delays only count down (see mask_write_idle).
    const uint8_t mask_delay = ppu.w2001_delay, oam_delay = ppu.w2001_oam_delay, emph_delay = ppu.w2001_emph_delay;
    // Rendering on for 1-4 dots: the count goes up as the dots run.
    const uint8_t count = ppu.render_count;
    const bool ramp = render_ramp();
    if (!(scroll_delay | addr_delay | copied | mask_delay | oam_delay | emph_delay | ramp) ||
        (copied && ppu.dot == 256) || (ppu.vset | ppu.vblank_pending | ppu.read2002))
        return 0;
    uint32_t limit = max;
    if (scroll_delay) limit = std::min<uint32_t>(limit, scroll_delay - 1u);
    const bool copy = addr_delay == 1;
    if (copy) {
        // The copy dot: a fetch dot of a render line whose v the dot before
        // left alone (not after dot 256 or 257, nor in the pre-render
        // line's vertical copies), with no palette corruption armed by v
        // leaving palette space.
        const unsigned d = ppu.dot + 1u;
        const uint16_t old = ppu.w2006_old_v;
        if (!render_line() || !(d - 2u <= 253u || d - 321u <= 15u) ||
            (in_palette_space(old) && (old & 0xF) && !in_palette_space(ppu.t) && d <= 256))
            return 0;
    } else if (addr_delay) {
        limit = std::min<uint32_t>(limit, addr_delay - 1u);
    }
    if (!limit || !steady_but_for_writes()) return 0;
    const uint16_t v = ppu.v;
    ppu.w2005_delay = 0;
    ppu.w2006_delay = 0;
    ppu.copy_v = 0;
    ppu.w2001_delay = ppu.w2001_oam_delay = ppu.w2001_emph_delay = 0;
    if (ramp) ppu.render_count = RENDER_COUNT_STEADY;
    if (copy) ppu.v = ppu.t;
    dot_kind = PATH_STEADY;
    const uint32_t k = batch(limit, step);
    dot_kind = PATH_UNDECIDED;
    if (ramp) ppu.render_count = render_count_after(count, k);
    auto left = [k](uint8_t delay) { return uint8_t(delay > k ? delay - k : 0); };
    if (!k) {
        ppu.v = v;
        ppu.w2005_delay = scroll_delay;
        ppu.w2006_delay = addr_delay;
        ppu.copy_v = copied;
    }
    ppu.w2001_delay = left(mask_delay);
    ppu.w2001_oam_delay = left(oam_delay);
    ppu.w2001_emph_delay = left(emph_delay);
    if (!k) return 0;
    ppu.w2005_delay = uint8_t(scroll_delay ? scroll_delay - k : 0);
    ppu.w2006_delay = uint8_t(addr_delay && !copy ? addr_delay - k : 0);
    ppu.copy_v = copy && k == 1 ? 1 : 0;
    ++ppu_short_paths;
    return k;
}

// Steady runs through `batch(max, step)` (see run_steps_timed) that go on
// across the line edges, which the single dot would take one by one (see
// steady_edge_step); with Timed each edge dot runs with hw.cycles
// at the cycle of its own step, as the timed single dot does. Returns the
// dots run.
template <bool Timed, class Batch>
inline uint32_t across_edges(uint32_t max, uint32_t step, Batch& batch) {
    uint32_t k = batch(max, step);
    if (dot_kind != PATH_STEADY) return k;
    while (k < max) {
        bool edge;
        if constexpr (Timed) {
            const uint64_t now = hw.cycles;
            hw.cycles = hw_ppu_step_cycle(step + 2 * k);
            edge = steady_edge_step();
            hw.cycles = now;
        } else {
            edge = steady_edge_step();
        }
        if (!edge) break;
        ++k;
        // After a render line's dot 0 comes its dot 1, an edge dot too.
        if (k < max && !(ppu.dot == 0 && render_line())) k += batch(max - k, step + 2 * k);
    }
    return k;
}

// The catch-up of a board watcher that takes the dots with the CPU cycle of
// each: single dots run with hw.cycles at the cycle of their own step;
// `batch(max, step)` runs up to max settled idle or steady dots at once from
// step `step` (returning the dots run, 0 when it cannot), and `lines` does
// the same where no write's delay is counting down.
template <class Batch, class Lines>
inline void run_steps_timed(uint32_t n, bool dot_first, Batch batch, Lines lines) {
    const uint64_t now = hw.cycles;
    uint32_t step = 0;
    if (!dot_first) {
        ppu_half_dot();
        --n;
        step = 1;
    }
    for (;;) {
        // The single dot would decide first.
        if (n >= 2 && dot_kind == PATH_UNDECIDED) dot_kind = decide();
        else if (n >= 2 && (dot_kind == PATH_IDLE_SETTLED || dot_kind == PATH_STEADY)) PPU_CHECK_PATH("timed run");
        if (n >= 2 && (dot_kind == PATH_IDLE_SETTLED || dot_kind == PATH_STEADY)) {
            if (const uint32_t k = lines(n / 2, step)) {
                n -= 2 * k;
                step += 2 * k;
                continue;
            }
        } else if (n >= 2 && dot_kind == PATH_FULL) {
            if (const uint32_t k = delayed_run(n / 2, step, batch)) {
                n -= 2 * k;
                step += 2 * k;
                continue;
            }
        } else if (n >= 2 && (dot_kind == PATH_BLANK_CHAIN || dot_kind == PATH_VBLANK_CHAIN)) {
            if (const uint32_t k = chain_run<true>(n / 2, step)) {
                n -= 2 * k;
                step += 2 * k;
                continue;
            }
        }
        if (!n) break;
        hw.cycles = hw_ppu_step_cycle(step);
        ppu_dot();
        if (n >= 2) ppu_half_dot();
        hw.cycles = now;
        if (n < 2) break;
        n -= 2;
        step += 2;
    }
}

// ppu_run_steps for a board watching A12 with the cycle of each change: a
// batch hands the changes of its dots to the watcher afterwards (nothing in
// the PPU depends on what the watcher does, and no IRQ can rise within the
// run).
[[gnu::noinline]] void run_steps_a12_timed(uint32_t n, bool dot_first, run_fetch fetch) {
    const uint32_t min_low = hw_cart_ppu_a12_min_low();
    auto batch = [fetch, min_low](uint32_t max, uint32_t step) -> uint32_t {
        if (dot_kind == PATH_IDLE_SETTLED) return settled_idle_run(max);
        const unsigned d0 = ppu.dot;
        const bool fetching = render_line();
        const uint32_t k = steady_run(max, fetch);
        if (k && fetching) replay_a12(d0, k, step, min_low);
        return k;
    };
    // The watcher sees each edge dot's address at the cycle of its step.
    auto lines = [&batch](uint32_t max, uint32_t step) { return across_edges<true>(max, step, batch); };
    run_steps_timed(n, dot_first, batch, lines);
}

// ppu_run_steps for a board following the read strobe with the CPU cycle of
// each read dot (the MMC5's line detector and idle count). A batch runs the
// board's fetch hooks as its dots come (its nametable and pattern mappings
// apply to every fetch), and the board learns afterwards the cycle of the
// batch's last read dot. In a batch of rendering dots the even dots read, the
// odd ones do not; idle and blank dots never read.
[[gnu::noinline]] void run_steps_rd_timed(uint32_t n, bool dot_first, run_fetch fetch) {
    hw_cart_ppu_catch_up_begin();
    auto batch = [fetch](uint32_t max, uint32_t step) -> uint32_t {
        const unsigned d0 = ppu.dot;
        const bool reading = dot_kind == PATH_STEADY && render_line();
        // Dot d0 + j runs at step `step + 2 (j - 1)`.
        const unsigned first_read = (d0 + 2) & ~1u;
        if (reading) hw_cart_ppu_read_batch_begin();
        const uint32_t k = dot_kind == PATH_IDLE_SETTLED ? settled_idle_run(max) : steady_run(max, fetch);
        const unsigned last = d0 + k, last_read = last & ~1u;
        const bool reads = reading && k && last_read >= first_read;
        hw_cart_ppu_read_batch_end(k != 0, reads, reads ? hw_ppu_step_cycle(step + 2 * (last_read - d0 - 1)) : 0,
                                   reads && last_read == last);
        return k;
    };
    run_steps_timed(n, dot_first, batch, batch);
    hw_cart_ppu_catch_up_end();
}

}  // namespace

void ppu_run_steps(uint32_t n, bool dot_first) {
    // The watchers' kinds and the fetch way, asked once for the catch-up.
    const int kind = hw_cart.watch_ppu_bus ? hw_cart_ppu_watch_kind() : -1;
    const bool rd = hw_cart_watches_ppu_rd();
    const bool hooks = dot_hooks_seen(kind, rd);
    const run_fetch fetch = board_run_fetch();
    if (!hooks && kind == PPU_WATCH_A12_TIMED) {
        run_steps_a12_timed(n, dot_first, fetch);
        return;
    }
    if (!hooks && rd) {
        run_steps_rd_timed(n, dot_first, fetch);
        return;
    }
    if (!dot_first) {
        ppu_half_dot();
        --n;
    }
    auto steady_batch = [fetch](uint32_t max, uint32_t) { return steady_run(max, fetch); };
    while (n >= 2) {
        // The single dot would decide first.
        if (!hooks && dot_kind == PATH_UNDECIDED) dot_kind = decide();
        else if (!hooks && (dot_kind == PATH_IDLE_SETTLED || dot_kind == PATH_STEADY)) PPU_CHECK_PATH("run");
        uint32_t k = 0;
        if (!hooks && dot_kind == PATH_IDLE_SETTLED)
            k = settled_idle_run(n / 2);
        else if (!hooks && dot_kind == PATH_STEADY)
            k = kind < 0 ? across_edges<false>(n / 2, 0, steady_batch) : steady_run(n / 2, fetch);
        else if (!hooks && dot_kind == PATH_FULL)
            k = delayed_run(n / 2, 0, steady_batch);
        else if (!hooks && (dot_kind == PATH_BLANK_CHAIN || dot_kind == PATH_VBLANK_CHAIN)) {
            // Chain dots hand the watcher their bus themselves.
            if (const uint32_t chain = chain_run<false>(n / 2, 0)) {
                n -= 2 * chain;
                continue;
            }
        }
        if (k) {
            n -= 2 * k;
            // A passive watcher learns where the run left the bus (the
            // run's last half-dot leaves the bus as its last dot did).
            if (kind >= 0) hw_cart_ppu_addr_watched(ppu.vbus);
            continue;
        }
        ppu_dot();
        ppu_half_dot();
        n -= 2;
    }
    if (n) ppu_dot();
}

uint32_t ppu_quiet_dots() {
    // The light gun, the background capture and a watching board see every dot
    // (and the reference switch keeps the PPU in step as well).
    if (hw_shortcuts_off) return 0;
    const int kind = hw_cart.watch_ppu_bus ? hw_cart_ppu_watch_kind() : -1;
    const bool rd = hw_cart_watches_ppu_rd();
    if (dot_hooks_seen(kind, rd)) return 0;
    // The vertical-blank set and the $2002 clear are carried over dots by
    // latches: with one under way the PPU is not quiet.
    if (ppu.read2002 | ppu.vblank_pending | ppu.vset) return 0;
    const int lines = prerender_line() + 1;
    const int sl = ppu.scanline, d = ppu.dot;
    // Dots until dot 0 of line `at` (a whole frame when that dot has passed).
    auto until = [&](int at) {
        int n = ((at - sl + lines) % lines) * 341 - d;
        return n < 0 ? n + lines * 341 : n;
    };
    // The vertical blank starts (and the frame ends) on line 241 and ends on
    // the pre-render line; the host may observe another line.
    int quiet = std::min(until(241), until(prerender_line()));
    if (hw_observe_line >= 0) quiet = std::min(quiet, until(hw_observe_line));
    // A board following A12 may raise its IRQ within so many dots; so may
    // one following the read strobe (its line detector).
    if (kind == PPU_WATCH_A12_TIMED || rd)
        quiet = int(std::min<uint32_t>(uint32_t(quiet), hw_cart_ppu_watch_quiet_dots()));
    // The odd-frame skip can make a frame one dot shorter.
    return quiet > 2 ? uint32_t(quiet - 2) : 0;
}
