// The disk media: side streams built from the disk image, the drive's side,
// the write bookkeeping, and the media's save-state block.
#include "cart/fds_media.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_hle.h"
#include "machine/ring.h"
#include "machine/trace.h"

namespace {

// Keeps the loaded disk in one static record: a malloc'd stream and an untouched copy per side,
// the side in the drive, the counters and the open write run. The stream builder reads only its
// arguments and runs twice per side at load, first to measure and then to fill, and the finished
// set replaces the old one at the very end. Changes to stream bytes are folded into stream_hash
// and move generation on. A save-state block is fully checked and its memory allocated before
// commit swaps it in, while a snapshot copies just the record and not the streams it points to.
fds_media media{cyc_fds_options{}, nullptr, 0, -1, 0, 0, 0, 0, fds_write_run{}};

// With the computed-CRC layout, a side holding one 56-byte block takes 3537 + 1 mark + 56 + 2 CRC
// + 122 = 3718 bytes before the final padding.
constexpr uint32_t LEADING_GAP = 3537;
constexpr uint32_t BLOCK_GAP = 122;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

// Counts down once per alloc_stream call: 1 makes the very next one fail, and 0 turns the count
// off. It is back at 0 after the failure, so later allocations work again. The calloc and realloc
// calls below are not counted.
unsigned s_fail_nth;  // test support: which allocation from now fails

uint8_t* alloc_stream(size_t n) {
    if (s_fail_nth) {
        if (--s_fail_nth == 0) return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failure, so at least one byte is
    // requested.
    return static_cast<uint8_t*>(std::malloc(n ? n : 1));
}

// Image byte at side position d (may be negative): outside the file, before
// the data offset, or (bounded) outside the side it reads as 0.
struct side_reader {
    const fds_image_info* l;
    uint32_t side;
    bool bounded;
    // Signed 64-bit arithmetic keeps a negative d meaningful: on side 1, d = -3 is the third-last
    // byte of side 0.
    int64_t index(int64_t d) const { return int64_t(l->offset) + int64_t(side) * l->side_size + d; }
    bool in_file(int64_t d) const {
        int64_t i = index(d);
        return i >= int64_t(l->offset) && i < int64_t(l->size);
    }
    uint8_t at(int64_t d) const {
        if (bounded && (d < 0 || d >= int64_t(l->side_size))) return 0;
        return in_file(d) ? l->data[index(d)] : 0;
    }
};

// n counts bytes that were not stored too, so a null buffer measures the length with the same code
// that later fills it.
struct stream_out {
    uint8_t* buffer;
    size_t capacity;
    uint64_t n = 0;
    void put(uint8_t v) {
        if (buffer && n < capacity) buffer[n] = v;
        ++n;
    }
    void zeros(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) put(0);
    }
};

// Works on a partly built set as well: the array comes from calloc, so streams not yet allocated
// are null and free ignores them.
void free_sides(fds_side* sides, uint32_t count) {
    if (!sides) return;
    for (uint32_t i = 0; i < count; ++i) {
        std::free(sides[i].stream);
        std::free(sides[i].pristine);
    }
    std::free(sides);
}

bool side_exists(uint32_t side) { return side < media.side_count; }

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

}  // namespace

// Walks the blocks from the start of the side, taking each length from its type byte, and emits
// mark, block, CRC and gap for each. The walk ends at the first unknown type or block that does
// not fit; zeros then fill the stream up to the side's size.
uint32_t nes_fds_side_stream(const fds_image_info* layout, uint32_t side, bool bounded, bool mesen_crc,
                             uint8_t* buffer, size_t capacity) {
    if (!layout || !layout->data || side >= layout->side_count) return 0;
    const bool qd = layout->layout == FDS_LAYOUT_QD;
    const side_reader r{layout, side, bounded};
    const int64_t side_size = layout->side_size;
    stream_out out{buffer, capacity};
    out.zeros(LEADING_GAP);
    int64_t d = 0;
    // The longest block is type 4 with size 65535: 1 + 65535, plus 2 stored CRC bytes under QD,
    // makes 65538 bytes.
    uint8_t block[65536 + 3];
    while (d < side_size) {
        const uint8_t type = r.at(d);
        const bool type_in_file = r.in_file(d);
        if (type < 1 || type > 4 || !type_in_file) {
            // Bounded mode keeps whatever follows the last block as raw bytes behind one mark,
            // without a CRC. Unbounded mode drops it.
            if (bounded) {
                out.put(0x80);
                for (int64_t p = d; p < side_size; ++p) out.put(r.at(p));
            }
            break;
        }
        int64_t length = type == 1 ? 56 : type == 2 ? 2 : type == 3 ? 16 : 0;
        if (type == 4) {
            // A data block has no length of its own; its size is the little-endian pair at offsets
            // 13 and 14 of the 16-byte header in front. That is 3 bytes back, or 5 under QD, where
            // the header's two CRC bytes lie between.
            const int64_t back = qd ? 5 : 3;
            length = 1 + (r.at(d - back) | r.at(d - back + 1) << 8);
        }
        // QD images store the CRC after each block, so it is copied as part of the block and none
        // is appended below.
        if (qd) length += 2;
        // Bounded mode measures the block against the side; unbounded mode asks only that its last
        // byte lie in the file, so a block may run on into the next side's bytes. A refused block
        // is left out whole.
        const bool accepted = bounded ? d + length < side_size : r.in_file(d + length - 1);
        if (!accepted) break;
        out.put(0x80);
        for (int64_t i = 0; i < length; ++i) {
            block[i] = r.at(d + i);
            out.put(block[i]);
        }
        if (!qd) {
            if (mesen_crc) {
                out.put(0x4D);
                out.put(0x62);
            } else {
                // The CRC is taken over the block including its type byte but not the mark, and is
                // stored low byte first.
                const uint16_t crc = nes_fds_crc16(block, size_t(length));
                out.put(uint8_t(crc));
                out.put(uint8_t(crc >> 8));
            }
        }
        out.zeros(BLOCK_GAP);
        d += length;
    }
    while (out.n < uint64_t(side_size)) out.put(0);
    // At least side_size, and more when marks, CRCs and gaps outgrow the room left on the side.
    return uint32_t(out.n);
}

// Measures with a null buffer, so nothing is allocated. Since -1 also covers unusable input, a
// caller that needs a valid image must check that itself, as the load does first.
int32_t nes_fds_oversized_side(const uint8_t* data, size_t size, const cyc_fds_options* options, uint32_t* length) {
    fds_image_info layout;
    if (!data || !options || !nes_fds_image(data, size, options->qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout))
        return -1;
    for (uint32_t s = 0; s < layout.side_count; ++s) {
        const uint32_t n = nes_fds_side_stream(&layout, s, options->profile != 0, options->crc_mode == 1, nullptr, 0);
        // A stream of exactly 1,048,576 bytes still passes.
        if (n > FDS_SIDE_STREAM_MAX) {
            if (length) *length = n;
            return int32_t(s);
        }
    }
    return -1;
}

bool cyc_fds_load_media(const uint8_t* data, size_t size, const cyc_fds_options* options) {
    if (!data || !options) return false;
    fds_image_info layout;
    if (!nes_fds_image(data, size, options->qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout)) return false;
    const bool bounded = options->profile != 0;
    const bool mesen_crc = options->crc_mode == 1;
    // Every side's stream must fit what a real disk side holds: nothing is
    // allocated for an image whose blocks are packed beyond that.
    if (nes_fds_oversized_side(data, size, options, nullptr) >= 0) return false;
    // Zeroed memory matters here: the failure path below frees all sides, including those not
    // reached yet.
    fds_side* sides = static_cast<fds_side*>(std::calloc(layout.side_count, sizeof(fds_side)));
    if (!sides) return false;
    for (uint32_t s = 0; s < layout.side_count; ++s) {
        const uint32_t n = nes_fds_side_stream(&layout, s, bounded, mesen_crc, nullptr, 0);
        fds_side& side = sides[s];
        side.stream = alloc_stream(n);
        side.pristine = alloc_stream(n);
        if (!side.stream || !side.pristine ||
            nes_fds_side_stream(&layout, s, bounded, mesen_crc, side.stream, n) != n) {
            free_sides(sides, layout.side_count);
            return false;
        }
        std::memcpy(side.pristine, side.stream, n);
        side.size = side.pristine_size = n;
    }
    // Nothing from here on can fail, so the old disk is released only now. It must go before
    // side_count changes, because the old count says how many sides to free.
    free_sides(media.sides, media.side_count);
    media.options = *options;
    media.sides = sides;
    media.side_count = layout.side_count;
    media.has_crc = layout.layout == FDS_LAYOUT_QD;
    media.stream_hash = 0;
    media.disk_writes = 0;
    media.generation = 0;
    media.run = fds_write_run{};
    const int32_t boot = options->boot_side;
    // A boot side that is negative or beyond the last side leaves the drive empty.
    media.drive_side = boot >= 0 && uint32_t(boot) < media.side_count ? boot : -1;
    return true;
}

uint32_t cyc_fds_side_count() { return media.side_count; }
int cyc_fds_side() { return media.drive_side; }

// The pointer stays good until the stream is resized, a save state is committed or another image
// is loaded. For a side that does not exist, *size is not written.
const uint8_t* cyc_fds_side_stream(uint32_t side, uint32_t* size) {
    if (!side_exists(side)) return nullptr;
    *size = media.sides[side].size;
    return media.sides[side].stream;
}

const uint8_t* cyc_fds_side_base(uint32_t side, uint32_t* size) {
    if (!side_exists(side)) return nullptr;
    *size = media.sides[side].pristine_size;
    return media.sides[side].pristine;
}

uint32_t cyc_fds_disk_writes() { return media.disk_writes; }
uint64_t cyc_fds_disk_generation() { return media.generation; }
bool cyc_fds_motor_on() { return cyc_is_fds() && media.drive_side >= 0 && hw_cart.fds.motor; }
// A run still open after the motor stops does not count as writing.
bool cyc_fds_writing() { return cyc_fds_motor_on() && media.run.active; }
const cyc_fds_options* cyc_fds_media_options() { return &media.options; }

bool cyc_fds_set_side_stream(uint32_t side, const uint8_t* bytes, uint32_t size) {
    if (!size || !bytes || !side_exists(side)) return false;
    // The side in the drive cannot be replaced while the motor runs.
    if (int32_t(side) == media.drive_side && hw_cart.fds.motor) return false;
    fds_side& s = media.sides[side];
    const uint32_t old_size = s.size;
    if (size != s.size) {
        // The result is held apart until checked: when realloc fails, the old stream is still
        // valid and still recorded.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(s.stream, size));
        if (!grown) return false;
        s.stream = grown;
        s.size = size;
        media.generation++;
    }
    // Bytes beyond a shorter old stream count as different.
    if (size > old_size || std::memcmp(s.stream, bytes, size) != 0) {
        std::memcpy(s.stream, bytes, size);
        // Generation can rise by two in one call, for a new size and for new bytes; a plain
        // truncation raises it by one and identical content not at all.
        media.generation++;
    }
    // The CRC fills the low 32 bits and the side starts at bit 40. This is mixed in even when the
    // bytes were identical, so the hash follows the sequence of calls rather than the contents.
    media.stream_hash = (media.stream_hash ^ (uint64_t(nes_crc32(0, bytes, size)) | uint64_t(side) << 40)) *
                        FNV_PRIME;
    // The head must stay inside a shortened stream. size is not zero here, so size - 1 cannot
    // wrap.
    if (int32_t(side) == media.drive_side && hw_cart.fds.position >= size) hw_cart.fds.position = size - 1;
    return true;
}

// Harmless to call with no run open: nothing is logged and the record is cleared again.
void fds_media_close_run() {
    const fds_write_run& r = media.run;
    if (r.active) {
        // The changed count saturates to fit 16 bits, so 70000 is logged as 65535. Side and start
        // share one word: side 1, start 0x1234 gives 0x01001234. r refers to the live run, so this
        // must come before the reset.
        cyc_ring_push_len(RING_FDS_WRUN, uint16_t(r.changed < 65535 ? r.changed : 65535),
                          r.side << 24 | (r.start & 0xFFFFFF), r.written);
    }
    media.run = fds_write_run{};
}

void fds_media_byte_changed(uint32_t side, uint32_t position, uint8_t byte) {
    // Each change is chained onto the previous hash, so order counts, and writing the old value
    // back does not bring the old hash back. Byte, position and side sit at bits 0, 8 and 32,
    // which keeps positions below 2^24 clear of the side.
    media.stream_hash =
        (media.stream_hash ^ (uint64_t(side) << 32 | uint64_t(position) << 8 | byte)) * FNV_PRIME;
    media.disk_writes++;
    media.generation++;
}

fds_media& fds_media_live() { return media; }

bool fds_drive_eject(unsigned source) {
    if (media.drive_side < 0) return false;
    // The run is closed while its side is still in the drive, so its log entry comes before the
    // eject's, where 255 stands for no side.
    fds_media_close_run();
    media.drive_side = -1;
    cyc_ring_push(RING_FDS_SIDE, uint16_t(source), 255);
    return true;
}

// There is no implicit swap: an occupied drive refuses the insert, so an eject has to come first.
bool fds_drive_insert(uint32_t side, unsigned source) {
    if (media.drive_side >= 0 || !side_exists(side)) return false;
    media.drive_side = int32_t(side);
    cyc_ring_push(RING_FDS_SIDE, uint16_t(source), side);
    return true;
}

// The host's eject tells the loading assist even when the drive is empty:
// ejecting while the assist holds a side out takes the drive over, so its
// pending insert is cancelled and the drive stays empty.
bool cyc_fds_eject() {
    fds_hle_host_disk_change();
    if (media.drive_side < 0) return false;
    return fds_drive_eject(0);
}

bool cyc_fds_insert(uint32_t side) {
    // The same test as in fds_drive_insert, made earlier so that a refused insert does not reach
    // the loading assist.
    if (media.drive_side >= 0 || !side_exists(side)) return false;
    fds_hle_host_disk_change();
    return fds_drive_insert(side, 0);
}

size_t fds_media_snapshot_size() { return sizeof(fds_media); }
void fds_media_snapshot(void* buffer) { std::memcpy(buffer, &media, sizeof media); }
void fds_media_restore(const void* buffer) {
    // The snapshot's pointers may name memory freed or resized since, so the live array and its
    // count are kept. Stream contents are not rolled back here.
    fds_side* sides = media.sides;
    const uint32_t count = media.side_count;
    std::memcpy(&media, buffer, sizeof media);
    media.sides = sides;
    media.side_count = count;
}

// Returns the size needed whether or not it wrote: a null or too small buffer is left alone, so
// the caller compares the result with its capacity.
size_t fds_media_serialize(uint8_t* buffer, size_t capacity) {
    size_t total = FDS_MEDIA_BLOCK_HEADER;
    for (uint32_t s = 0; s < media.side_count; ++s) total += 12 + size_t(media.sides[s].size);
    if (!buffer || capacity < total) return total;
    // Clears the unused bytes between the fields, so equal states give equal blocks.
    std::memset(buffer, 0, FDS_MEDIA_BLOCK_HEADER);
    std::memcpy(buffer, &media.options, sizeof media.options);
    put32(buffer + 20, media.side_count);
    // An empty drive, -1, is stored as 0xFFFFFFFF and turns back into -1 through the int32_t cast
    // on reading.
    put32(buffer + 24, uint32_t(media.drive_side));
    buffer[28] = media.has_crc;
    put64(buffer + 32, media.stream_hash);
    put32(buffer + 40, media.disk_writes);
    put64(buffer + 48, media.generation);
    const fds_write_run& r = media.run;
    buffer[56] = r.active;
    put32(buffer + 60, r.side);
    put32(buffer + 64, r.start);
    put32(buffer + 68, r.written);
    put32(buffer + 72, r.changed);
    put32(buffer + 76, r.block_state);
    put32(buffer + 80, r.block_start);
    put32(buffer + 84, r.block_count);
    buffer[88] = r.block_code;
    uint8_t* p = buffer + FDS_MEDIA_BLOCK_HEADER;
    for (uint32_t s = 0; s < media.side_count; ++s) {
        const fds_side& side = media.sides[s];
        put32(p, side.pristine_size);
        // The untouched stream is represented by its size and CRC alone, which is how prepare
        // recognises a block made from another image.
        put32(p + 4, side.pristine_size ? nes_crc32(0, side.pristine, side.pristine_size) : 0);
        put32(p + 8, side.size);
        std::memcpy(p + 12, side.stream, side.size);
        p += 12 + side.size;
    }
    return total;
}

// A media block checked against the loaded media, with every new stream
// allocated: taking it over cannot fail.
struct fds_media_prepared {
    // Streams owned by this record; an entry is null before its allocation and after commit has
    // handed it to the media.
    std::vector<uint8_t*> streams;
    std::vector<uint32_t> sizes;
    const uint8_t* block;
};

// The first pass validates the whole block and notes where each side starts; the second allocates
// and copies. The media is only read throughout.
void* fds_media_prepare(const uint8_t* block, size_t size) {
    if (!block || size < FDS_MEDIA_BLOCK_HEADER) return nullptr;
    if (get32(block + 20) != media.side_count) return nullptr;
    // A byte comparison, so any differing option refuses the block, even the boot side.
    if (std::memcmp(block, &media.options, sizeof media.options) != 0) return nullptr;
    const int32_t drive = int32_t(get32(block + 24));
    if (drive < -1 || drive >= int32_t(media.side_count)) return nullptr;
    // A write run under way names a side that exists.
    if (block[56] && get32(block + 60) >= media.side_count) return nullptr;
    size_t at = FDS_MEDIA_BLOCK_HEADER;
    std::vector<size_t> offsets(media.side_count);
    for (uint32_t s = 0; s < media.side_count; ++s) {
        const fds_side& side = media.sides[s];
        // at never passes size, thanks to the checks here and below, so the subtraction cannot
        // wrap.
        if (size - at < 12) return nullptr;
        const uint8_t* p = block + at;
        if (get32(p) != side.pristine_size) return nullptr;
        const uint32_t crc = side.pristine_size ? nes_crc32(0, side.pristine, side.pristine_size) : 0;
        if (get32(p + 4) != crc) return nullptr;
        const uint32_t n = get32(p + 8);
        // Comparing n with the room left, rather than adding it to at, avoids overflow with a huge
        // stored length.
        if (n == 0 || size - at - 12 < n) return nullptr;
        offsets[s] = at;
        at += 12 + size_t(n);
    }
    // Bytes left over after the last side refuse the block too.
    if (at != size) return nullptr;
    auto* prepared = new (std::nothrow) fds_media_prepared;
    if (!prepared) return nullptr;
    prepared->block = block;
    // All entries start null so that discard can clean up after a failure partway through.
    prepared->streams.assign(media.side_count, nullptr);
    prepared->sizes.assign(media.side_count, 0);
    for (uint32_t s = 0; s < media.side_count; ++s) {
        const uint32_t n = get32(block + offsets[s] + 8);
        prepared->streams[s] = alloc_stream(n);
        if (!prepared->streams[s]) {
            fds_media_discard(prepared);
            return nullptr;
        }
        std::memcpy(prepared->streams[s], block + offsets[s] + 12, n);
        prepared->sizes[s] = n;
    }
    return prepared;
}

void fds_media_discard(void* prepared) {
    auto* p = static_cast<fds_media_prepared*>(prepared);
    if (!p) return;
    for (uint8_t* f : p->streams) std::free(f);
    delete p;
}

void fds_media_commit(void* prepared) {
    auto* p = static_cast<fds_media_prepared*>(prepared);
    const uint8_t* block = p->block;
    // The vectors have one entry per side as counted by prepare, so no other image may be loaded
    // between the two steps.
    for (uint32_t s = 0; s < media.side_count; ++s) {
        std::free(media.sides[s].stream);
        media.sides[s].stream = p->streams[s];
        media.sides[s].size = p->sizes[s];
        // Ownership has moved to the media; without this the discard at the end would free the
        // stream now in use.
        p->streams[s] = nullptr;
    }
    media.drive_side = int32_t(get32(block + 24));
    media.has_crc = block[28] ? 1 : 0;
    media.stream_hash = get64(block + 32);
    media.disk_writes = get32(block + 40);
    fds_write_run& r = media.run;
    r.active = block[56];
    r.side = get32(block + 60);
    r.start = get32(block + 64);
    r.written = get32(block + 68);
    r.changed = get32(block + 72);
    r.block_state = get32(block + 76);
    r.block_start = get32(block + 80);
    r.block_count = get32(block + 84);
    r.block_code = block[88];
    // A loaded state is a new disk for whoever compares generations: the
    // running generation moves on, the stored one is not taken.
    media.generation += 1;
    fds_media_discard(p);
}

bool fds_media_deserialize(const uint8_t* block, size_t size, bool apply) {
    void* prepared = fds_media_prepare(block, size);
    if (!prepared) return false;
    if (apply)
        fds_media_commit(prepared);
    else
        fds_media_discard(prepared);
    return true;
}

// Streams may be longer in a stored block than they are now, so the limit is used and not the
// current size. Two sides give 96 + 2 × (12 + 1,048,576) = 2,097,272 bytes.
size_t fds_media_max_block_size() {
    size_t total = FDS_MEDIA_BLOCK_HEADER;
    for (uint32_t s = 0; s < media.side_count; ++s)
        total += 12 + std::max<size_t>(media.sides[s].pristine_size, FDS_SIDE_STREAM_MAX);
    return total;
}

uint64_t fds_media_hash(uint64_t h) {
    // Adding 1 maps an empty drive to 0 and side 0 to 1, placed in the top byte. The write count
    // and generation stay out of the hash.
    return cyc_trace_mix(h, (uint64_t(int64_t(media.drive_side) + 1) << 56) ^ media.stream_hash);
}

void fds_media_fail_allocation(unsigned nth) { s_fail_nth = nth; }
