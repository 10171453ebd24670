// Machine snapshots for isolated mod scopes: plain copies of the machine's
// records and of the variable parts owned by the board and the RAM views.
#include "extensions/snapshot.h"

#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"
#include "machine/zapper.h"
#include "native/ramview.h"

namespace {

// The variable parts, each sized when the snapshot is made.
enum { PART_CART, PART_CHR_RAM, PART_APU, PART_MEDIA, PART_ASSIST, PART_SOUND, PART_VIEWS, PART_COUNT };

// Holds nothing but size_t values, so there is no padding and cyc_snapshot_stale can compare two
// of them with memcmp.
struct part_sizes {
    size_t size[PART_COUNT];
};

part_sizes sizes_now() {
    part_sizes s{};
    s.size[PART_CART] = sizeof(cart_state);
    // Zero without a CHR buffer, which makes take and restore skip the copy and never form an
    // address from a null pointer.
    s.size[PART_CHR_RAM] = hw_cart.chr_data ? hw_cart.chr_ram_size : 0;
    s.size[PART_APU] = APU_SAVED_BYTES;
    s.size[PART_MEDIA] = fds_media_snapshot_size();
    s.size[PART_ASSIST] = FDS_HLE_BLOCK_SIZE;
    s.size[PART_SOUND] = hw_cart_sound_snapshot_size();
    s.size[PART_VIEWS] = cyc_ramview_validity_size();
    return s;
}

}  // namespace

// Allocated with calloc and released with free, so its members must need no constructor or
// destructor. The part buffers belong to the snapshot.
struct cyc_snapshot {
    cpu_state cpu;
    hw_state hw;
    extra_timing extra;
    zapper_state zapper;
    region_timing region;
    uint8_t* part[PART_COUNT];
    part_sizes sizes;
    ppu_state ppu;
    // The copies in both directions take their length from this array, so its seven entries must
    // match cyc_ramview_stats.
    uint64_t ramview_stats[7];
    uint8_t ram_code_dirty;
    uint8_t frame_done, observe_hit, frame_end_hit;
    uint32_t dma_stalls;
};

cyc_snapshot* cyc_snapshot_new() {
    auto* s = static_cast<cyc_snapshot*>(std::calloc(1, sizeof(cyc_snapshot)));
    if (!s) return nullptr;
    s->sizes = sizes_now();
    for (int i = 0; i < PART_COUNT; ++i) {
        // An empty part still gets one byte, so a null result can only mean that memory ran out.
        // Parts not reached yet are null from the calloc above, which lets cyc_snapshot_free clean
        // up a half-built snapshot.
        s->part[i] = static_cast<uint8_t*>(std::calloc(s->sizes.size[i] ? s->sizes.size[i] : 1, 1));
        if (!s->part[i]) {
            cyc_snapshot_free(s);
            return nullptr;
        }
    }
    return s;
}

void cyc_snapshot_free(cyc_snapshot* s) {
    if (!s) return;
    for (uint8_t* p : s->part) std::free(p);
    std::free(s);
}

bool cyc_snapshot_stale(const cyc_snapshot* s) {
    const part_sizes now = sizes_now();
    return std::memcmp(&now, &s->sizes, sizeof now) != 0;
}

// The snapshot must not be stale: copies use the sizes recorded at creation, and the media, sound
// and view calls are given no buffer length at all, so a part that has grown since would overrun
// its buffer.
void cyc_snapshot_take(cyc_snapshot* s) {
    // Settle the machine first: the restore drops owed PPU and APU steps, so
    // a copy of a device running behind would lose them.
    hw_ppu_sync();
    s->cpu = cpu;
    s->hw = hw;
    s->extra = hw_extra_timing;
    s->zapper = hw_zapper;
    s->region = hw_region_timing;
    // Copies the whole record including its PRG and CHR pointers, but not the ROM behind them.
    // Restore puts the same pointers back, so those buffers must stay allocated in between.
    std::memcpy(s->part[PART_CART], &hw_cart, sizeof(cart_state));
    if (size_t n = s->sizes.size[PART_CHR_RAM]) std::memcpy(s->part[PART_CHR_RAM], hw_cart.chr_data + hw_cart.chr_ram_offset, n);
    s->ppu = ppu;
    std::memcpy(s->part[PART_APU], apu_state_ptr(nullptr), s->sizes.size[PART_APU]);
    // The two disk parts are copied for every machine, whereas sound and views are skipped at size
    // 0.
    fds_media_snapshot(s->part[PART_MEDIA]);
    fds_hle_serialize(s->part[PART_ASSIST], FDS_HLE_BLOCK_SIZE);
    if (s->sizes.size[PART_SOUND]) hw_cart_sound_snapshot(s->part[PART_SOUND]);
    if (s->sizes.size[PART_VIEWS]) cyc_ramview_validity_get(s->part[PART_VIEWS]);
    std::memcpy(s->ramview_stats, cyc_ramview_stats, sizeof s->ramview_stats);
    s->ram_code_dirty = cyc_ram_code_dirty;
    s->frame_done = hw_frame_done;
    s->observe_hit = hw_observe_hit;
    s->frame_end_hit = hw_frame_end_hit;
    s->dma_stalls = hw_dma_stalls;
}

void cyc_snapshot_restore(const cyc_snapshot* s) {
    cpu = s->cpu;
    hw = s->hw;
    hw_extra_timing = s->extra;
    hw_zapper = s->zapper;
    hw_region_timing = s->region;
    std::memcpy(&hw_cart, s->part[PART_CART], sizeof(cart_state));
    // Must follow the cartridge record, because the destination uses the pointer and offset just
    // restored.
    if (size_t n = s->sizes.size[PART_CHR_RAM]) std::memcpy(hw_cart.chr_data + hw_cart.chr_ram_offset, s->part[PART_CHR_RAM], n);
    ppu = s->ppu;
    // Handing out the record settles the steps owed by the state being
    // replaced and makes the next step run in full.
    std::memcpy(apu_state_ptr(nullptr), s->part[PART_APU], s->sizes.size[PART_APU]);
    fds_media_restore(s->part[PART_MEDIA]);
    fds_hle_restore(s->part[PART_ASSIST]);
    if (s->sizes.size[PART_SOUND]) hw_cart_sound_restore(s->part[PART_SOUND]);
    if (s->sizes.size[PART_VIEWS]) cyc_ramview_validity_set(s->part[PART_VIEWS]);
    std::memcpy(cyc_ramview_stats, s->ramview_stats, sizeof s->ramview_stats);
    cyc_ram_code_dirty = s->ram_code_dirty;
    hw_frame_done = s->frame_done;
    hw_observe_hit = s->observe_hit;
    hw_frame_end_hit = s->frame_end_hit;
    hw_dma_stalls = s->dma_stalls;
    // Called once the PPU and cartridge records are both back, so it sees the restored machine and
    // not a mixture.
    ppu_state_reloaded();
}

// Points into the copy, not the running machine: a write here reaches the CPU only through a later
// restore, and the pointer dies with the snapshot.
uint8_t* cyc_snapshot_cpu_ram(cyc_snapshot* s) { return s->hw.ram; }

uint8_t* cyc_snapshot_cart_ram(cyc_snapshot* s, size_t* size) {
    auto* cart = reinterpret_cast<cart_state*>(s->part[PART_CART]);
    // The disk system is tested first and gets 32768 whatever the cartridge fields say. Otherwise
    // the size is capped at the record's array, so an 8192-byte RAM reports 8192 and one larger
    // than the array reports the array's size. Without RAM the size is 0 but the pointer is still
    // not null, so callers must go by the size.
    if (cyc_is_fds())
        *size = 32768;
    else if (hw_cart.wram_present)
        *size = hw_cart.wram_size < sizeof cart->wram ? hw_cart.wram_size : sizeof cart->wram;
    else
        *size = 0;
    return cart->wram;
}
