// Disk saves: the "CXFDSAV" file of changed sides, the save timer, and IPS
// import and export against the image file.
#include "host/fds_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/fds_media.h"
#include "machine/console.h"
#include "machine/ines.h"
#include "machine/ring.h"
#include "platform/save_atomic.h"

namespace {

// Keeps a disk program's writes by storing whole streams of the sides that differ from the image,
// never touching the image itself. Opening puts an earlier save back into the loaded disk and then
// applies an IPS import; after that fds_save_frame watches the disk's generation number and calls
// fds_save_flush once the drive rests or the wait grows too long. A flush builds the save file and
// the IPS export anew and writes each through save_atomic. All of this shares the single fds_save
// record, whose saved generation tells whether anything is unsaved.
constexpr uint8_t MAGIC[8] = {'C', 'X', 'F', 'D', 'S', 'A', 'V', 0x1A};
// A save file is this header, then for each changed side 12 bytes and its stream, then a CRC-32 of
// everything before it. With no changed side that makes 40 + 4 = 44 bytes, the least the parser
// takes.
constexpr size_t HEADER = 40;
constexpr uint32_t MAX_STREAM = uint32_t(FDS_SIDE_STREAM_MAX);
constexpr uint32_t IPS_EOF = 0x454F46;  // "EOF" read as an offset
constexpr size_t IPS_LIMIT = 0x1000000;  // offsets have 24 bits
// A patch that writes every byte of the largest image once takes just over
// 16 MiB; twice that leaves room for overlapping records.
constexpr uint64_t IPS_MAX_PATCH = 2 * uint64_t(IPS_LIMIT);

// The paths and the image are held as pointers, not copies. The export compares against the image
// at every flush, so the image must stay in memory until the flush at exit is done.
struct fds_save_state {
    const char* save_path;
    char default_path[1024];
    const char* export_path;
    const uint8_t* image;
    uint64_t image_size;
    fds_image_info layout;
    fds_image_identity identity;
    cyc_fds_options options;
    // The disk's generation at the last completed save. When the disk's current number equals it,
    // there is nothing to write.
    uint64_t saved_generation;
    int32_t frame;
    // The frame from which the longest wait is counted; -1 when nothing is unsaved.
    int32_t first_unsaved;
    uint32_t motor_off_frames;
    // What was put back at start-up, kept for the event that fds_save_powered_on records. Source 0
    // is the disk save, 1 an IPS import.
    uint32_t load_source, load_sides, load_bytes;
    uint8_t loaded;
    uint32_t saves_written, saves_failed;
    char status[96];
    uint8_t exit_flushed, exit_ok;  // the flush at exit ran, and how it went
};
fds_save_state fds_save{};

// Numbers are stored byte by byte with the lowest first, so the file is the same on every host.
// The wider forms are built from this one, which drops all bits above 16.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

const char* plural(uint32_t n) { return n == 1 ? "" : "s"; }

bool disk_program() { return cyc_is_fds(); }

// Compares contents, so a side that was written but ended up with its original bytes is not
// stored. The sizes are compared first; memcmp runs only when they are equal and so stays inside
// both streams.
bool side_changed(uint32_t side) {
    uint32_t n = 0, m = 0;
    const uint8_t* cur = cyc_fds_side_stream(side, &n);
    const uint8_t* base = cyc_fds_side_base(side, &m);
    if (!cur || !base) return false;
    return n != m || std::memcmp(cur, base, n) != 0;
}

bool write_export(const char* path) {
    std::vector<uint8_t> image;
    bool cut = false;
    // The export keeps the image's own layout, with or without a header. The patch builder walks
    // both images with one size, so a different length must stop here.
    if (!fds_export_image(fds_save.layout.layout == FDS_LAYOUT_HEADER, &image, &cut) ||
        image.size() != fds_save.image_size) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    // The first call only measures and the second writes; both must agree on the size. Even an
    // unchanged disk gives 8 bytes, "PATCH" and "EOF", so the allocation is never of zero bytes.
    const size_t n = fds_ips_build(fds_save.image, image.data(), image.size(), nullptr);
    uint8_t* patch = static_cast<uint8_t*>(std::malloc(n));
    char why[1300] = "";
    if (!patch) std::snprintf(why, sizeof why, "%s", std::strerror(ENOMEM));
    bool ok = patch && fds_ips_build(fds_save.image, image.data(), image.size(), patch) == n &&
              save_atomic(path, patch, n, why, sizeof why);
    std::free(patch);
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path, why[0] ? why : "the patch could not be made");
    // A side cut at its limit is only a warning: the patch was still made from what fitted, and
    // the result stays as it was.
    if (cut) std::fputs("--fds-export-ips: a side's blocks exceed 65500 bytes; cut there\n", stderr);
    return ok;
}

bool import_ips(const char* path) {
    size_t patch_size = 0;
    file_why why;
    uint8_t* patch = fds_read_whole(path, IPS_MAX_PATCH, &patch_size, &why, "--fds-import-ips", FILE_ROLE_NONE);
    if (!patch) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, why.text);
        return false;
    }
    bool ok = false;
    uint32_t replaced = 0;
    size_t result_size = 0;
    uint8_t* result = nullptr;
    // The patch is applied to the image file, not to the disk as the save left it. A side that the
    // disk save had changed but the patch leaves alone therefore returns to the image's contents.
    if (nes_fds_ips_apply(patch, patch_size, fds_save.image, fds_save.image_size, nullptr, 0, &result_size)) {
        // A request for zero bytes may return null, which would look like a lack of memory, so at
        // least one is asked for.
        result = static_cast<uint8_t*>(std::malloc(result_size ? result_size : 1));
        size_t again = 0;
        fds_image_info layout;
        if (result &&
            nes_fds_ips_apply(patch, patch_size, fds_save.image, fds_save.image_size, result, result_size, &again) &&
            again == result_size &&
            nes_fds_image(result, result_size, fds_save.options.qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout) &&
            layout.side_count == cyc_fds_side_count()) {
            const bool bounded = fds_save.options.profile != 0;
            const bool mesen_crc = fds_save.options.crc_mode == 1;
            ok = true;
            for (uint32_t s = 0; ok && s < layout.side_count; ++s) {
                // Called with no buffer to learn the stream's size, then again to fill one. The
                // profile and CRC options must match those of the loaded disk, or equal sides
                // would compare as different.
                const uint32_t n = nes_fds_side_stream(&layout, s, bounded, mesen_crc, nullptr, 0);
                if (n > FDS_SIDE_STREAM_MAX) {
                    ok = false;  // packed beyond any real disk side
                    break;
                }
                std::vector<uint8_t> stream(n ? n : 1);
                nes_fds_side_stream(&layout, s, bounded, mesen_crc, stream.data(), n);
                uint32_t cur_size = 0;
                const uint8_t* cur = cyc_fds_side_stream(s, &cur_size);
                // An equal side is left alone and not counted, so the number printed is of sides
                // that really changed.
                if (cur && cur_size == n && std::memcmp(cur, stream.data(), n) == 0) continue;
                if (!cyc_fds_set_side_stream(s, stream.data(), n))
                    ok = false;
                else
                    replaced++;
            }
        }
    }
    std::free(result);
    std::free(patch);
    // Sides replaced before a failure are not restored. The caller has to give up start-up on
    // false, and fds_save_open does.
    if (!ok) {
        std::fprintf(stderr, "%s is not a Mesen disk save for this image\n", path);
        return false;
    }
    std::printf("fds: Mesen save %s: %u side%s from it%s\n", path, replaced, plural(replaced),
                fds_save.save_path ? " (written to the disk save at the next save)" : "");
    // Overwrites the record of a disk save put back earlier, so only the import is reported as the
    // load.
    fds_save.loaded = 1;
    fds_save.load_source = 1;
    fds_save.load_sides = replaced;
    fds_save.load_bytes = uint32_t(patch_size);
    std::snprintf(fds_save.status, sizeof fds_save.status, "MESEN SAVE LOADED");
    return true;
}

// Writes the IPS records of one stretch; returns the bytes it takes.
size_t ips_record(uint8_t* out, uint32_t offset, const uint8_t* data, uint32_t length, bool run) {
    // The offset takes three bytes, highest first. A literal follows with a two-byte length and
    // its data; a run has length 0, then a two-byte count and the value. Three bytes at 0x012345
    // begin 01 23 45 00 03. A literal must therefore not be empty, and neither kind can exceed
    // 65535.
    if (out) {
        out[0] = uint8_t(offset >> 16);
        out[1] = uint8_t(offset >> 8);
        out[2] = uint8_t(offset);
        if (run) {
            out[3] = out[4] = 0;
            out[5] = uint8_t(length >> 8);
            out[6] = uint8_t(length);
            out[7] = data[0];
        } else {
            out[3] = uint8_t(length >> 8);
            out[4] = uint8_t(length);
            std::memcpy(out + 5, data, length);
        }
    }
    return run ? 8 : 5 + size_t(length);
}

}  // namespace

bool nes_fds_identity(const uint8_t* image, size_t size, bool qd, fds_image_identity* out) {
    *out = fds_image_identity{};
    fds_image_info l;
    if (!nes_fds_image(image, size, qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &l)) return false;
    const uint64_t total = uint64_t(l.side_count) * l.side_size;
    uint32_t crc = 0;
    uint64_t fnv = 0xCBF29CE484222325ull;
    // Bytes before the layout's offset are left out, and bytes past the last side are not counted.
    // A file shorter than its sides is hashed as if filled up with zeros, so trailing zeros that
    // were trimmed do not change the identity.
    const uint64_t have = size > l.offset ? size - l.offset : 0;
    const uint64_t take = have < total ? have : total;
    crc = nes_crc32(crc, image + l.offset, size_t(take));
    for (uint64_t i = 0; i < take; ++i) fnv = (fnv ^ image[l.offset + i]) * 0x100000001B3ull;
    static const uint8_t zeros[4096] = {};
    for (uint64_t left = total - take; left;) {
        const size_t n = left < sizeof zeros ? size_t(left) : sizeof zeros;
        crc = nes_crc32(crc, zeros, n);
        // The hash combines each byte by exclusive or before multiplying. For a zero byte that
        // does nothing, so only the multiplication is left.
        for (size_t i = 0; i < n; ++i) fnv *= 0x100000001B3ull;
        left -= n;
    }
    out->crc32 = crc;
    out->total = uint32_t(total);
    out->fnv64 = fnv;
    out->side_count = uint16_t(l.side_count);
    out->side_size = uint16_t(l.side_size);
    return true;
}

bool nes_fds_identity_equal(const fds_image_identity& a, const fds_image_identity& b) {
    return a.crc32 == b.crc32 && a.fnv64 == b.fnv64 && a.total == b.total && a.side_count == b.side_count &&
           a.side_size == b.side_size;
}

// The entries point into data, so it must outlive them. They may be used only after true, since a
// failure halfway can leave some behind.
bool fds_save_parse(const uint8_t* data, size_t size, const fds_image_identity& identity,
                    std::vector<fds_saved_side>* sides, const char** reason) {
    static const char* const CORRUPT = "corrupt or truncated";
    sides->clear();
    *reason = CORRUPT;
    if (!data || size < 44 || std::memcmp(data, MAGIC, 8) != 0) return false;
    const size_t body = size - 4;
    // The CRC is checked before any field is believed, so a damaged version number is reported as
    // damage and not as a newer file.
    if (nes_crc32(0, data, body) != get32(data + body)) return false;
    const uint32_t version = get32(data + 8);
    if (version > 1) {
        *reason = "written by a newer version";
        return false;
    }
    if (version == 0) return false;
    const uint32_t file_sides = get16(data + 28);
    if (get32(data + 36) != 0 || data[35] > file_sides) return false;
    size_t at = HEADER;
    int64_t previous = -1;
    // The position never passes body, so the subtraction cannot wrap. Up to 11 bytes may remain
    // when the loop ends, and the test after it rejects them.
    while (body - at >= 12) {
        const uint8_t* p = data + at;
        if (p[1] || p[2] || p[3]) return false;
        const uint32_t side = p[0];
        const uint32_t length = get32(p + 4);
        // Sides must come in rising order, which also rules out the same side twice.
        if (side >= file_sides || int64_t(side) <= previous) return false;
        // The length is compared with what is left rather than added to the position, so a huge
        // value cannot overflow. An empty stream is refused as well.
        if (length < 1 || length > MAX_STREAM || body - at - 12 < length) return false;
        if (nes_crc32(0, p + 12, length) != get32(p + 8)) return false;
        sides->push_back({side, p + 12, length});
        previous = side;
        at += 12 + size_t(length);
    }
    if (at != body) return false;
    // Compared last, so that "made for a different disk image" is said only of a file that is
    // whole.
    fds_image_identity stored;
    stored.crc32 = get32(data + 12);
    stored.fnv64 = get64(data + 16);
    stored.total = get32(data + 24);
    stored.side_count = uint16_t(get16(data + 28));
    stored.side_size = uint16_t(get16(data + 30));
    if (!nes_fds_identity_equal(stored, identity)) {
        sides->clear();
        *reason = "made for a different disk image";
        return false;
    }
    *reason = nullptr;
    return true;
}

bool fds_save_build(const fds_image_identity& identity, const cyc_fds_options& options, std::vector<uint8_t>* out,
                    uint32_t* stored, const char** reason) {
    *stored = 0;
    *reason = nullptr;
    size_t total = 44;
    uint32_t count = 0;
    // The first pass counts and measures, the second fills. Both ask side_changed, so the disk
    // must not change in between. One changed side of 70000 bytes gives 44 + 12 + 70000 = 70056.
    for (uint32_t s = 0; s < cyc_fds_side_count(); ++s) {
        if (!side_changed(s)) continue;
        uint32_t n = 0;
        cyc_fds_side_stream(s, &n);
        // The file keeps the side number and the count in a byte each, and
        // its reader takes streams of at most 1 MiB: refuse what it could not
        // read back.
        if (s > 255 || n > MAX_STREAM) {
            *reason = s > 255 ? "a changed side above 255" : "a stream over 1 MiB";
            return false;
        }
        ++count;
        total += 12 + size_t(n);
    }
    // Side numbers 0 to 255 allow 256 changed sides, one more than the count byte can hold.
    if (count > 255) {
        *reason = "more than 255 changed sides";
        return false;
    }
    // The zero fill matters: the parser refuses a file whose bytes 36-39 or the three after a side
    // number are not zero, and they are not written below.
    out->assign(total, 0);
    uint8_t* p = out->data();
    std::memcpy(p, MAGIC, 8);
    put32(p + 8, 1);
    put32(p + 12, identity.crc32);
    put64(p + 16, identity.fnv64);
    put32(p + 24, identity.total);
    put16(p + 28, identity.side_count);
    put16(p + 30, identity.side_size);
    // Notes of the options the streams were made with. The parser does not read these three bytes,
    // so they do not decide whether a file is accepted.
    p[32] = options.profile != 0 ? 1 : 0;
    p[33] = options.crc_mode == 1 ? 1 : 0;
    p[34] = options.write_at == 1 ? 2 : 0;
    p[35] = uint8_t(count);
    size_t at = HEADER;
    for (uint32_t s = 0; s < cyc_fds_side_count(); ++s) {
        if (!side_changed(s)) continue;
        uint32_t n = 0;
        const uint8_t* cur = cyc_fds_side_stream(s, &n);
        p[at] = uint8_t(s);
        put32(p + at + 4, n);
        put32(p + at + 8, nes_crc32(0, cur, n));
        std::memcpy(p + at + 12, cur, n);
        at += 12 + size_t(n);
    }
    // Here the position is the total less four, so the CRC covers the header and every record and
    // fills the last four bytes.
    put32(p + at, nes_crc32(0, p, at));
    *stored = count;
    return true;
}

// Works in two walks: the first checks every record and finds the size, the second applies them.
// With a null output it stops after the first, which is how a caller learns how much to allocate.
bool nes_fds_ips_apply(const uint8_t* patch, size_t patch_size, const uint8_t* source, size_t source_size,
                       uint8_t* output, size_t output_capacity, size_t* output_size) {
    if (!patch || patch_size < 8 || std::memcmp(patch, "PATCH", 5) != 0) return false;
    size_t pos = 5, result = source_size, eof = 0;
    bool found = false;
    while (!found) {
        // The end mark is looked for before a record is read, so a record at offset 0x454F46 would
        // be taken for the end. The builder below avoids that offset for this reason.
        if (patch_size - pos >= 3 && std::memcmp(patch + pos, "EOF", 3) == 0) {
            eof = pos;
            found = true;
            break;
        }
        if (patch_size - pos < 5) return false;
        const size_t offset = size_t(patch[pos]) << 16 | size_t(patch[pos + 1]) << 8 | patch[pos + 2];
        const size_t length = size_t(patch[pos + 3]) << 8 | patch[pos + 4];
        pos += 5;
        size_t end;
        if (length) {
            if (patch_size - pos < length) return false;
            end = offset + length;
            pos += length;
        } else {
            // A length of 0 announces a run, which needs three more bytes: the count and the
            // value.
            if (patch_size - pos < 3) return false;
            end = offset + (size_t(patch[pos]) << 8 | patch[pos + 1]);
            pos += 3;
        }
        // The result starts at the source's size and only grows. A record at 0x100 with 16 bytes
        // needs 0x110 in all.
        if (end > result) result = end;
    }
    size_t final_size = result;
    // Three bytes after the end mark, if present, give a size to cut the result to. A size above
    // the result is ignored, so it can never lengthen it.
    if (patch_size - eof >= 6) {
        const size_t truncate = size_t(patch[eof + 3]) << 16 | size_t(patch[eof + 4]) << 8 | patch[eof + 5];
        if (truncate <= result) final_size = truncate;
    }
    *output_size = final_size;
    if (!output) return true;
    if (final_size > output_capacity) return false;
    // The records may reach past the truncated size: apply them in a work
    // buffer of the whole result, then keep the truncated part.
    uint8_t* work = static_cast<uint8_t*>(std::calloc(result ? result : 1, 1));
    if (!work) return false;
    if (source && source_size) std::memcpy(work, source, source_size < result ? source_size : result);
    pos = 5;
    // No bounds are tested here because the first walk proved every record whole and measured its
    // end. Records go in file order, so a later one wins where two overlap.
    while (pos != eof) {
        const size_t offset = size_t(patch[pos]) << 16 | size_t(patch[pos + 1]) << 8 | patch[pos + 2];
        const size_t length = size_t(patch[pos + 3]) << 8 | patch[pos + 4];
        pos += 5;
        if (length) {
            std::memcpy(work + offset, patch + pos, length);
            pos += length;
        } else {
            const size_t count = size_t(patch[pos]) << 8 | patch[pos + 1];
            std::memset(work + offset, patch[pos + 2], count);
            pos += 3;
        }
    }
    std::memcpy(output, work, final_size);
    std::free(work);
    return true;
}

// Turns each side's stream back into image form: only the blocks' own bytes are kept, packed
// without the gaps, the marks or the two bytes after each block. What a side does not fill stays
// zero from the assignment below. False when a side has no stream.
bool fds_export_image(bool header, std::vector<uint8_t>* out, bool* cut) {
    *cut = false;
    const uint32_t count = cyc_fds_side_count();
    const size_t base = header ? 16 : 0;
    out->assign(base + size_t(count) * 65500, 0);
    if (header) {
        std::memcpy(out->data(), "FDS\x1A", 4);
        (*out)[4] = uint8_t(count);
    }
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t n = 0;
        const uint8_t* st = cyc_fds_side_stream(s, &n);
        if (!st) return false;
        uint8_t* area = out->data() + base + size_t(s) * 65500;
        size_t filled = 0, pos = 0;
        uint32_t file_size = 0;
        for (;;) {
            while (pos < n && st[pos] != 0x80) ++pos;
            if (pos >= n || pos + 1 >= n) break;
            const size_t t = pos + 1;
            const uint8_t type = st[t];
            // The length follows from the type byte, which it includes. A block of type 4 takes
            // its size from the type 3 block before it: size bytes 00 20 mean 0x2000, so 8193
            // bytes are copied.
            size_t length = 1;
            if (type == 1) length = 56;
            else if (type == 2) length = 2;
            else if (type == 3) {
                length = 16;
                if (t + 14 < n) file_size = st[t + 13] | st[t + 14] << 8;
            } else if (type == 4) length = size_t(file_size) + 1;
            // A last block that the stream does not hold completely is left out, and with it the
            // rest of the side.
            if (t + length > n) break;
            for (size_t i = 0; i < length; ++i) {
                if (filled < 65500)
                    area[filled++] = st[t + i];
                else
                    *cut = true;
            }
            // The two bytes skipped belong to the block just copied. Without this a 0x80 among
            // them would be taken for the next mark.
            pos = t + length + 2;
        }
    }
    return true;
}

// Both images must have this size. The path with a null out adds up the same records without
// writing, so a measuring call and a writing call on equal input agree.
size_t fds_ips_build(const uint8_t* old_bytes, const uint8_t* new_bytes, size_t size, uint8_t* out) {
    size_t n = 0;
    if (out) std::memcpy(out, "PATCH", 5);
    n += 5;
    size_t i = 0;
    while (i < size) {
        if (old_bytes[i] == new_bytes[i]) {
            ++i;
            continue;
        }
        size_t start = i;
        // A record at the offset that spells "EOF" would end the patch for
        // its readers: start it one byte earlier, as a literal record.
        const bool at_eof = start == IPS_EOF;
        // The early start adds one byte in front, so the stretch stops at 65534 to keep the record
        // within 65535.
        const size_t cap = at_eof ? 65534 : 65535;
        const uint8_t v = new_bytes[start];
        size_t r = start;
        while (r < size && r - start < cap && new_bytes[r] != old_bytes[r] && new_bytes[r] == v) ++r;
        // A run costs 8 bytes whatever its length, a literal 5 plus its data. Four equal bytes
        // cost 9 as a literal, so a run is shorter from there on; three would cost the same 8.
        if (!at_eof && r - start >= 4) {
            n += ips_record(out ? out + n : nullptr, uint32_t(start), new_bytes + start, uint32_t(r - start), true);
            i = r;
            continue;
        }
        size_t j = start, run = 0;
        int previous = -1;
        while (j < size && j - start < cap && new_bytes[j] != old_bytes[j]) {
            run = new_bytes[j] == previous ? run + 1 : 1;
            previous = new_bytes[j];
            // Fourteen equal bytes inside a literal are worth leaving it for: a run of 8 plus 5
            // for starting another literal is 13. The position steps back to the first of them,
            // and the next turn writes the run. The comparison with start keeps the literal from
            // becoming empty.
            if (run == 14 && j - 13 > start) {
                j -= 13;
                break;
            }
            ++j;
        }
        // The byte in front is either unchanged or already patched, so writing it again from the
        // new image does no harm.
        if (at_eof) start -= 1;
        n += ips_record(out ? out + n : nullptr, uint32_t(start), new_bytes + start, uint32_t(j - start), false);
        i = j;
    }
    if (out) std::memcpy(out + n, "EOF", 3);
    return n + 3;
}

// The size of a file in which every side is changed and as long as allowed. It bounds the read at
// start-up, so a larger file is refused before it is parsed.
uint64_t fds_save_max_bytes(uint32_t side_count) {
    return HEADER + uint64_t(side_count) * (12 + uint64_t(MAX_STREAM)) + 4;
}

// The caller owns the returned bytes and releases them with free. On null, why holds the cause.
uint8_t* fds_read_whole(const char* path, uint64_t max_bytes, size_t* size, file_why* why, const char* as,
                        file_role role) {
    *size = 0;
    uint8_t* data = nullptr;
    if (!file_read_all(path, max_bytes, &data, size, why, as, role)) return nullptr;
    return data;
}

bool fds_save_open(const char* save_path, const char* import_path, const char* export_path, const uint8_t* image,
                   uint64_t image_size, const cyc_fds_options* options) {
    fds_save.save_path = save_path;
    fds_save.export_path = export_path;
    fds_save.exit_flushed = 0;
    fds_save.image = image;
    fds_save.image_size = image_size;
    fds_save.options = *options;
    fds_save.first_unsaved = -1;
    // The host has already checked this layout with the same arguments, so the result is not
    // tested again here.
    nes_fds_image(image, size_t(image_size), options->qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &fds_save.layout);
    nes_fds_identity(image, size_t(image_size), options->qd, &fds_save.identity);
    if (import_path || export_path) {
        if (fds_save.layout.layout == FDS_LAYOUT_QD) {
            std::fputs("--fds-export-ips / --fds-import-ips: Mesen 0.9.9 has no .qd saves\n", stderr);
            return false;
        }
        // The export is always built from whole sides, so an image of another size could never be
        // matched. Two sides with a header are 16 + 2 * 65500 = 131016 bytes.
        const uint64_t whole = uint64_t(fds_save.layout.side_count) * 65500 +
                               (fds_save.layout.layout == FDS_LAYOUT_HEADER ? 16 : 0);
        if (image_size != whole) {
            std::fprintf(stderr,
                         "--fds-export-ips / --fds-import-ips: the image is not a whole number of sides (%zu bytes)\n",
                         size_t(image_size));
            return false;
        }
        if (image_size > IPS_LIMIT) {
            std::fprintf(stderr,
                         "--fds-export-ips / --fds-import-ips: the image is over 16 MiB, beyond IPS offsets (%zu "
                         "bytes)\n",
                         size_t(image_size));
            return false;
        }
    }
    std::snprintf(fds_save.status, sizeof fds_save.status, "%s", save_path ? "NO SAVE YET" : "SAVING OFF");
    if (save_path) {
        size_t size = 0;
        file_why why;
        uint8_t* data = fds_read_whole(save_path, fds_save_max_bytes(fds_save.layout.side_count), &size, &why,
                                       "the disk save", FILE_ROLE_SAVE);
        // A missing file is the normal first run. Any other read failure stops start-up, since
        // going on would let the next save replace a file that may still be good.
        if (!data && why.missing) {
            std::printf("fds: no disk save yet at %s; writes will be saved there\n", save_path);
        } else if (!data) {
            std::fprintf(stderr, "cannot read disk save %s: %s\n", save_path, why.text);
            return false;
        } else {
            std::vector<fds_saved_side> sides;
            const char* reason = nullptr;
            if (!fds_save_parse(data, size, fds_save.identity, &sides, &reason)) {
                std::fprintf(stderr,
                             "disk save %s is %s; not applied, left as it is (move it away to start from the image)\n",
                             save_path, reason);
                std::free(data);
                return false;
            }
            // The entries point into data, so it is freed only after the loop. A side that is
            // refused ends start-up, as a half-restored disk would otherwise be saved over the
            // whole one.
            for (const fds_saved_side& s : sides) {
                if (!cyc_fds_set_side_stream(s.side, s.bytes, s.size)) {
                    std::fprintf(stderr, "disk save %s: side %u could not be put back\n", save_path, s.side);
                    std::free(data);
                    return false;
                }
            }
            const uint32_t count = uint32_t(sides.size());
            std::printf("fds: disk save %s: %u changed side%s put back\n", save_path, count, plural(count));
            fds_save.loaded = 1;
            fds_save.load_source = 0;
            fds_save.load_sides = count;
            fds_save.load_bytes = uint32_t(size);
            std::snprintf(fds_save.status, sizeof fds_save.status, "SAVE LOADED");
            std::free(data);
        }
    }
    // Taken after the save is put back, so those sides do not count as unsaved, and before the
    // import, so imported sides do and reach the disk save at the next flush.
    fds_save.saved_generation = cyc_fds_disk_generation();
    if (import_path && !import_ips(import_path)) return false;
    return true;
}

void fds_save_frame(long frame) {
    fds_save.frame = int32_t(frame);
    if (!disk_program() || cyc_fds_disk_generation() == fds_save.saved_generation) {
        fds_save.first_unsaved = -1;
        return;
    }
    // Starts with the first change not yet saved; later writes do not restart it, so a game that
    // keeps writing cannot put off the save for ever.
    if (fds_save.first_unsaved < 0) {
        fds_save.first_unsaved = int32_t(frame);
        fds_save.motor_off_frames = 0;
        if (fds_save.save_path) std::snprintf(fds_save.status, sizeof fds_save.status, "UNSAVED");
    }
    // Counts frames in a row with the motor off. A change seen at frame 1000 with the motor off
    // from 1010 is saved at 1069; if the motor never rests that long, the save comes at 4600. The
    // equality test is enough because a flush either ends the wait or sets the count back to 0.
    fds_save.motor_off_frames = cyc_fds_motor_on() ? 0 : fds_save.motor_off_frames + 1;
    if (fds_save.motor_off_frames == 60)
        fds_save_flush(1);
    else if (frame - fds_save.first_unsaved >= 3600)
        fds_save_flush(4);
}

// Nothing unsaved counts as success. With no save path the export is still written. Both must
// succeed before the generation is taken as saved, so a failed export makes the next try write the
// disk save again too.
bool fds_save_flush(int reason) {
    if (!disk_program() || cyc_fds_disk_generation() == fds_save.saved_generation) return true;
    bool ok = true;
    if (fds_save.save_path) {
        std::vector<uint8_t> file;
        uint32_t stored = 0;
        const char* why = nullptr;
        char failure[1300] = "";
        bool written = fds_save_build(fds_save.identity, fds_save.options, &file, &stored, &why);
        if (written)
            written = save_atomic(fds_save.save_path, file.data(), file.size(), failure, sizeof failure,
                                  FILE_ROLE_SAVE);
        else
            std::snprintf(failure, sizeof failure, "%s cannot be stored", why ? why : "the disk");
        // Failures are recorded as well. The lowest bit tells success and the reason sits above
        // it: reason 3 gives 7 when written and 6 when not.
        cyc_ring_push_len(RING_FDS_SAVE, uint16_t(reason * 2 + (written ? 1 : 0)), stored, uint32_t(file.size()));
        if (written) {
            fds_save.saves_written++;
            std::printf("[cyc disk] f=%ld saved %u changed side%s to %s\n", long(fds_save.frame), stored,
                        plural(stored), fds_save.save_path);
            std::snprintf(fds_save.status, sizeof fds_save.status, "SAVED F%ld", long(fds_save.frame));
        } else {
            fds_save.saves_failed++;
            std::fprintf(stderr, "cannot write disk save %s: %s%s\n", fds_save.save_path, failure,
                         file_reason_previous_lost(failure) ? "" : "; previous file retained");
            std::snprintf(fds_save.status, sizeof fds_save.status, "SAVE FAILED F%ld", long(fds_save.frame));
            ok = false;
        }
    }
    if (fds_save.export_path && !write_export(fds_save.export_path)) ok = false;
    if (ok) {
        fds_save.saved_generation = cyc_fds_disk_generation();
        fds_save.first_unsaved = -1;
    } else {
        // Restarts both waits, so a failing disk is tried again after another rest or the long
        // wait and not on each frame.
        fds_save.first_unsaved = fds_save.frame;
        fds_save.motor_off_frames = 0;
    }
    return ok;
}

bool fds_save_flush_at_exit() {
    // The flush runs on the first call only. Later calls return its result, so several exit paths
    // may ask without writing or reporting twice.
    if (!fds_save.exit_flushed) {
        fds_save.exit_ok = fds_save_flush(3) ? 1 : 0;
        fds_save.exit_flushed = 1;
    }
    return fds_save.exit_ok != 0;
}

void fds_save_powered_on() {
    // Without a save or import put back there is nothing to record, and the load fields have no
    // meaning.
    if (fds_save.loaded)
        cyc_ring_push_len(RING_FDS_LOAD, uint16_t(fds_save.load_source), fds_save.load_sides, fds_save.load_bytes);
}

uint32_t fds_saves_written() { return fds_save.saves_written; }
const char* fds_save_path() { return fds_save.save_path; }
// The text lives in the shared record and changes with the next save event, so a caller that needs
// it longer must copy it.
const char* cyc_host_disk_save_status() { return fds_save.status; }
