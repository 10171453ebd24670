// Capture of RAM code that ran on the interpreter, for the generator of the
// next module: the distinct instructions seen at each RAM address, snapshots of
// the 1 KB blocks that held them with the addresses executed there, and the
// "volatile" bytes (watched view bytes changed to values no view expects).
// Also the RAM-view list.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/file_io.h"
#include "platform/save_atomic.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "native/module.h"
#include "native/ramview.h"

namespace {

constexpr uint32_t INDEXES = 0x8800;
constexpr uint32_t GROUPS = 34;
constexpr uint32_t SNAP_BYTES = 1026;   // 1 KB plus the 2 bytes after it
constexpr uint32_t MAX_SNAPSHOTS = 256;
constexpr uint32_t MAX_VARIANT_SLOTS = 65535;

// The largest capture log read and written. The log is merged whole in
// memory, and one that grew past this could never be read back: every record
// takes room for the longest line it can write when it enters a table, and a
// record that would take the log past the bound is dropped and counted.
constexpr uint64_t CAPTURE_LOG_MAX_BYTES = uint64_t(256) << 20;

// The longest line of each record: "insn %04X " with 3 bytes and a 10-digit
// count; "volatile %04X %02X %08X %u"; a code line listing all 1024 addresses
// of its block with its data line of 1026 bytes.
constexpr uint32_t INSN_LINE_MAX = 10 + 2 * 3 + 1 + 10 + 1;
constexpr uint32_t VOLATILE_LINE_MAX = 9 + 4 + 1 + 2 + 1 + 8 + 1 + 10 + 1;
constexpr uint32_t CODE_LINES_MAX = 30 + (5 * 1024 - 1) + 1 + 5 + 2 * SNAP_BYTES + 1;

// The header, whose second line names the program, and the dropped-records
// line, each of those two written through a 256-byte buffer.
constexpr char HEADER_FIRST[] = "# RAM code that ran on the interpreter with no compiled view (cycle backend).\n";
constexpr char HEADER_LAST[] =
    "# insn ADDR BYTES COUNT | code ADDR HASH COUNT PCS + data HEX (1026 bytes) | volatile ADDR VALUE IMAGE COUNT\n";
constexpr uint64_t FIXED_LINES_MAX = (sizeof HEADER_FIRST - 1) + 255 + (sizeof HEADER_LAST - 1) + 255;

struct variant {
    uint8_t length;
    uint8_t bytes[3];
    uint32_t count;
};
struct variant_list {
    uint16_t count;
    uint16_t capacity;
    variant* items;
};
struct snapshot {
    uint8_t data[SNAP_BYTES];
    uint8_t executed[128];
    uint32_t count;
};
struct snapshot_list {
    snapshot* items;
    uint32_t count;
    uint32_t capacity;
};
struct volatile_entry {
    uint32_t image;
    uint32_t count;
    uint16_t address;
    uint8_t value;
    uint8_t used;
};

uint8_t s_capturing;
variant_list* s_variants;  // INDEXES lists
snapshot_list s_groups[GROUPS];
volatile_entry* s_volatile;
uint32_t s_volatile_capacity;
uint32_t s_volatile_used;
uint32_t s_dropped;
uint64_t s_log_bound = CAPTURE_LOG_MAX_BYTES;  // lowered by tests
uint64_t s_log_bytes;                          // the longest log the tables can write, less the fixed lines
uint8_t s_full_said;

inline void sat_add(uint32_t& c, uint32_t n) {
    c = n > std::numeric_limits<uint32_t>::max() - c ? std::numeric_limits<uint32_t>::max() : c + n;
}

// Whether a new record's line would take the log past its bound: then the
// record is dropped and counted, and the first time the run says so.
bool log_full(uint32_t line_bytes) {
    if (s_log_bytes + line_bytes + FIXED_LINES_MAX <= s_log_bound) return false;
    sat_add(s_dropped, 1);
    if (!s_full_said) {
        s_full_said = 1;
        std::fprintf(stderr, "capture-log: the capture is full (the log holds at most %llu bytes); later records "
                             "are dropped\n",
                     (unsigned long long)s_log_bound);
    }
    return true;
}

inline uint16_t group_base(uint32_t g) { return uint16_t(g < 2 ? g * 0x400 : g * 0x400 + 0x5800); }

inline uint8_t peek(uint16_t address) {
    uint8_t b = 0;
    return cyc_debug_peek(address, &b) ? b : 0;
}

void add_variant(uint32_t index, uint8_t length, const uint8_t* bytes, uint32_t count) {
    variant_list& list = s_variants[index];
    for (uint32_t k = 0; k < list.count; ++k) {
        variant& v = list.items[k];
        if (v.length == length && std::memcmp(v.bytes, bytes, 3) == 0) {
            sat_add(v.count, count);
            return;
        }
    }
    if (log_full(INSN_LINE_MAX)) return;
    if (list.count == list.capacity) {
        uint32_t grown = list.capacity ? uint32_t(list.capacity) * 2 : 2;
        if (grown > MAX_VARIANT_SLOTS) {
            sat_add(s_dropped, 1);
            return;
        }
        auto* items = static_cast<variant*>(std::realloc(list.items, grown * sizeof(variant)));
        if (!items) {
            sat_add(s_dropped, 1);
            return;
        }
        list.items = items;
        list.capacity = uint16_t(grown);
    }
    variant& v = list.items[list.count++];
    v.length = length;
    std::memcpy(v.bytes, bytes, 3);
    v.count = count;
    s_log_bytes += INSN_LINE_MAX;
}

// Adds an executed address with its instruction to its group, into the
// newest snapshot that holds the same bytes there, or into a new snapshot
// (of the given data, or of the machine's RAM).
void add_executed(uint32_t g, uint16_t pc, const uint8_t* bytes, uint8_t length, uint32_t count,
                  const uint8_t* data) {
    uint32_t offset = uint32_t(pc - group_base(g));
    // Once two different instructions with this opcode were seen here, the
    // game rewrites its operands: only the opcode must match.
    uint32_t compare = length;
    int index = cyc_ramview_index(pc);
    if (index >= 0) {
        const variant_list& list = s_variants[index];
        uint32_t same_opcode = 0;
        for (uint32_t k = 0; k < list.count; ++k)
            if (list.items[k].bytes[0] == bytes[0]) same_opcode++;
        if (same_opcode >= 2) compare = 1;
    }
    snapshot_list& snaps = s_groups[g];
    if (offset + compare <= SNAP_BYTES) {
        for (uint32_t k = snaps.count; k-- > 0;) {
            snapshot& s = snaps.items[k];
            if (std::memcmp(&s.data[offset], bytes, compare) == 0) {
                s.executed[offset >> 3] |= uint8_t(1u << (offset & 7));
                sat_add(s.count, count);
                return;
            }
        }
    }
    if (snaps.count >= MAX_SNAPSHOTS) {
        sat_add(s_dropped, 1);
        return;
    }
    if (log_full(CODE_LINES_MAX)) return;
    if (snaps.count == snaps.capacity) {
        uint32_t grown = snaps.capacity ? snaps.capacity * 2 : 2;
        auto* items = static_cast<snapshot*>(std::realloc(snaps.items, grown * sizeof(snapshot)));
        if (!items) {
            sat_add(s_dropped, 1);
            return;
        }
        snaps.items = items;
        snaps.capacity = grown;
    }
    snapshot& s = snaps.items[snaps.count++];
    std::memset(&s, 0, sizeof s);
    if (data) {
        std::memcpy(s.data, data, SNAP_BYTES);
    } else {
        uint16_t base = group_base(g);
        for (uint32_t k = 0; k < SNAP_BYTES; ++k) s.data[k] = peek(uint16_t(base + k));
    }
    s.executed[offset >> 3] |= uint8_t(1u << (offset & 7));
    s.count = count;
    s_log_bytes += CODE_LINES_MAX;
}

inline uint32_t volatile_slot(uint16_t address, uint8_t value, uint32_t image, uint32_t capacity) {
    return (uint32_t(address) * 0x9E3779B1u ^ uint32_t(value) * 0x9E37u ^ image) & (capacity - 1);
}

bool volatile_grow() {
    uint32_t capacity = s_volatile_capacity ? s_volatile_capacity * 2 : 1024;
    auto* table = static_cast<volatile_entry*>(std::calloc(capacity, sizeof(volatile_entry)));
    if (!table) return false;
    for (uint32_t k = 0; k < s_volatile_capacity; ++k) {
        const volatile_entry& e = s_volatile[k];
        if (!e.used) continue;
        uint32_t slot = volatile_slot(e.address, e.value, e.image, capacity);
        while (table[slot].used) slot = (slot + 1) & (capacity - 1);
        table[slot] = e;
    }
    std::free(s_volatile);
    s_volatile = table;
    s_volatile_capacity = capacity;
    return true;
}

void add_volatile(uint16_t address, uint8_t value, uint32_t image, uint32_t count) {
    if (s_volatile_capacity) {
        uint32_t slot = volatile_slot(address, value, image, s_volatile_capacity);
        while (s_volatile[slot].used) {
            volatile_entry& e = s_volatile[slot];
            if (e.image == image && e.address == address && e.value == value) {
                sat_add(e.count, count);
                return;
            }
            slot = (slot + 1) & (s_volatile_capacity - 1);
        }
    }
    if (log_full(VOLATILE_LINE_MAX)) return;
    if (2 * (uint64_t(s_volatile_used) + 1) > s_volatile_capacity && !volatile_grow()) {
        sat_add(s_dropped, 1);
        return;
    }
    uint32_t slot = volatile_slot(address, value, image, s_volatile_capacity);
    while (s_volatile[slot].used) slot = (slot + 1) & (s_volatile_capacity - 1);
    s_volatile[slot] = volatile_entry{image, count, address, value, 1};
    s_volatile_used++;
    s_log_bytes += VOLATILE_LINE_MAX;
}

// ---- Merging an existing log -------------------------------------------

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void merge_insn(const char* line) {
    unsigned address, count;
    char text[16];
    if (std::sscanf(line, "insn %x %15s %u", &address, text, &count) != 3) return;
    if (address > 0xFFFF) return;
    int index = cyc_ramview_index(uint16_t(address));
    if (index < 0) return;
    size_t n = std::strlen(text);
    if (n < 2 || n > 7) return;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t length = uint8_t(n / 2);
    for (uint8_t k = 0; k < length; ++k) {
        int hi = hex_digit(text[2 * k]), lo = hex_digit(text[2 * k + 1]);
        if (hi < 0 || lo < 0) return;
        bytes[k] = uint8_t(hi << 4 | lo);
    }
    add_variant(uint32_t(index), length, bytes, count);
}

void merge_volatile(const char* line) {
    unsigned address, value, image, count;
    if (std::sscanf(line, "volatile %x %x %x %u", &address, &value, &image, &count) != 4) return;
    if (address > 0xFFFF || value > 0xFF) return;
    add_volatile(uint16_t(address), uint8_t(value), image, count);
}

// A code record and its data line.
void merge_code(const char* line, const char* data_line) {
    unsigned group_address, count;
    char hash[16];
    int rest = -1;
    if (std::sscanf(line, "code %x %15s %u %n", &group_address, hash, &count, &rest) != 3 || rest < 0)
        return;
    const char* hex = data_line + 5;
    if (std::strlen(hex) != 2 * SNAP_BYTES) return;
    uint8_t data[SNAP_BYTES];
    for (uint32_t k = 0; k < SNAP_BYTES; ++k) {
        int hi = hex_digit(hex[2 * k]), lo = hex_digit(hex[2 * k + 1]);
        if (hi < 0 || lo < 0) return;
        data[k] = uint8_t(hi << 4 | lo);
    }
    if (group_address > 0xFFFF) return;
    int index = cyc_ramview_index(uint16_t(group_address));
    if (index < 0 || (index & 0x3FF) != 0) return;
    uint32_t g = uint32_t(index) >> 10;
    const char* p = line + rest;
    bool first = true;
    while (*p) {
        char* end;
        errno = 0;
        unsigned long pc = std::strtoul(p, &end, 16);
        bool ok = end != p && errno == 0;
        p = end;
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
        if (!ok || pc < group_address || pc >= uint64_t(group_address) + 0x400) continue;
        uint32_t offset = uint32_t(pc - group_address);
        uint8_t bytes[3] = {data[offset], 0, 0};
        uint8_t length = cpu6502_op_length[data[offset]];
        for (uint8_t k = 1; k < length; ++k) bytes[k] = data[offset + k];
        add_executed(g, uint16_t(pc), bytes, length, first ? count : 0, data);
        first = false;
    }
}

void merge(const char* text, size_t size) {
    // Lines end at a line feed; carriage returns are ignored; a last line
    // without a line feed counts.
    std::string line, next;
    size_t pos = 0;
    auto next_line = [&](std::string* out) {
        if (pos >= size) return false;
        out->clear();
        while (pos < size && text[pos] != '\n') {
            if (text[pos] != '\r') out->push_back(text[pos]);
            ++pos;
        }
        ++pos;
        return true;
    };
    bool have = next_line(&line);
    while (have) {
        if (line.compare(0, 5, "insn ") == 0) {
            merge_insn(line.c_str());
        } else if (line.compare(0, 9, "volatile ") == 0) {
            merge_volatile(line.c_str());
        } else if (line.compare(0, 5, "code ") == 0) {
            if (!next_line(&next)) break;
            if (next.compare(0, 5, "data ") != 0) {
                // Not a data line: the code record is dropped, the line is
                // handled on its own.
                line.swap(next);
                continue;
            }
            merge_code(line.c_str(), next.c_str());
        }
        have = next_line(&line);
    }
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) out->append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

uint32_t fnv1a32(const uint8_t* data, size_t n) {
    uint32_t h = 0x811C9DC5u;
    for (size_t k = 0; k < n; ++k) h = (h ^ data[k]) * 0x01000193u;
    return h;
}

}  // namespace

void cyc_ramview_capture_start() {
    if (s_capturing) return;
    s_variants = static_cast<variant_list*>(std::calloc(INDEXES, sizeof(variant_list)));
    if (s_variants) s_capturing = 1;
}

void cyc_ramview_capture_reset() {
    if (s_variants)
        for (uint32_t i = 0; i < INDEXES; ++i) std::free(s_variants[i].items);
    std::free(s_variants);
    s_variants = nullptr;
    for (snapshot_list& g : s_groups) {
        std::free(g.items);
        g = snapshot_list{};
    }
    std::free(s_volatile);
    s_volatile = nullptr;
    s_volatile_capacity = s_volatile_used = 0;
    s_dropped = 0;
    s_log_bytes = 0;
    s_full_said = 0;
    s_capturing = 0;
}

void cyc_ramview_capture_set_bound(uint64_t bytes) { s_log_bound = bytes ? bytes : CAPTURE_LOG_MAX_BYTES; }

uint8_t cyc_ramview_capturing() { return s_capturing; }

void cyc_ramview_capture_insn(uint16_t pc) {
    if (!s_capturing) return;
    if (pc >= 0x0100 && pc <= 0x01FF) return;
    int index = cyc_ramview_index(pc);
    if (index < 0) return;
    uint8_t bytes[3] = {peek(pc), 0, 0};
    uint8_t length = cpu6502_op_length[bytes[0]];
    for (uint8_t k = 1; k < length; ++k) bytes[k] = peek(uint16_t(pc + k));
    add_variant(uint32_t(index), length, bytes, 1);
    add_executed(uint32_t(index) >> 10, pc, bytes, length, 1, nullptr);
}

void cyc_ramview_capture_volatile(uint16_t address, uint8_t value, uint32_t image) {
    if (s_capturing) add_volatile(address, value, image, 1);
}

int cyc_ramview_capture_write(const char* path, const char* program_name, char* why, size_t why_size) {
    auto tell = [&](const char* text) {
        if (why && why_size) std::snprintf(why, why_size, "%s", text);
    };
    tell("");
    if (!s_capturing || !path) {
        tell("the capture is off");
        return -1;
    }
    uint8_t* existing = nullptr;
    size_t existing_size = 0;
    file_why previous;
    if (file_read_all(path, s_log_bound, &existing, &existing_size, &previous, "--capture-log",
                      FILE_ROLE_CAPTURE_LOG)) {
        merge(reinterpret_cast<const char*>(existing), existing_size);
        std::free(existing);
    } else if (!previous.missing) {
        // A log that exists but cannot be read is not silently replaced.
        std::fprintf(stderr, "cannot read capture log %s (%s); not rewritten\n", path, previous.text);
        tell(previous.text);
        return -1;
    }

    // Within the bound the records took room for, so the next run reads it.
    std::string out;
    out.reserve(size_t(FIXED_LINES_MAX + s_log_bytes));
    out += HEADER_FIRST;
    appendf(&out, "# Written by %s --capture-log (merged across runs); game.toml [game] cycle_capture_file.\n",
            program_name ? program_name : "cyc_interp");
    out += HEADER_LAST;
    int lines = 0;
    for (uint32_t i = 0; i < INDEXES; ++i) {
        const variant_list& list = s_variants[i];
        uint16_t address = uint16_t(i < 0x800 ? i : i + 0x5800);
        for (uint32_t k = 0; k < list.count; ++k) {
            const variant& v = list.items[k];
            appendf(&out, "insn %04X ", address);
            for (uint8_t b = 0; b < v.length; ++b) appendf(&out, "%02X", v.bytes[b]);
            appendf(&out, " %u\n", v.count);
            lines++;
        }
    }
    for (uint32_t g = 0; g < GROUPS; ++g) {
        const snapshot_list& snaps = s_groups[g];
        uint16_t base = group_base(g);
        for (uint32_t k = 0; k < snaps.count; ++k) {
            const snapshot& s = snaps.items[k];
            appendf(&out, "code %04X %08X %u ", base, fnv1a32(s.data, SNAP_BYTES), s.count);
            bool first = true;
            for (uint32_t offset = 0; offset < 1024; ++offset) {
                if (!((s.executed[offset >> 3] >> (offset & 7)) & 1)) continue;
                appendf(&out, first ? "%04X" : ",%04X", unsigned(base + offset));
                first = false;
            }
            out += "\ndata ";
            for (uint32_t b = 0; b < SNAP_BYTES; ++b) appendf(&out, "%02X", s.data[b]);
            out += "\n";
        }
    }
    for (uint32_t k = 0; k < s_volatile_capacity; ++k) {
        const volatile_entry& e = s_volatile[k];
        if (e.used) appendf(&out, "volatile %04X %02X %08X %u\n", e.address, e.value, e.image, e.count);
    }
    if (s_dropped) appendf(&out, "# %u captures dropped (too many snapshots of one chunk)\n", s_dropped);

    // The caller names the file and the reason; the previous log is kept.
    if (!save_atomic(path, out.data(), out.size(), why, why_size, FILE_ROLE_CAPTURE_LOG)) return -1;
    return lines;
}

uint32_t cyc_ramview_list(FILE* out) {
    std::fprintf(out, "# RAM views: index hash first-last entries folded-bytes runs state\n");
    const uint8_t* states = cyc_ramview_states();
    if (!states) return 0;
    static const char* const NAMES[] = {"unknown", "valid", "invalid", "unusable"};
    uint32_t count = cyc_native_ram_view_count;
    for (uint32_t v = 0; v < count; ++v) {
        const cyc_ram_view* view = cyc_native_ram_views[v];
        if (!view) continue;
        uint32_t folded = 0;
        for (uint32_t r = 0; r < view->range_count; ++r) folded += view->ranges[r].length;
        uint16_t first = view->entry_count ? view->entries[0] : 0;
        uint16_t last = view->entry_count ? view->entries[view->entry_count - 1] : 0;
        std::fprintf(out, "view %u %08X %04X-%04X %u %u %u %s\n", v, view->hash, first, last,
                     unsigned(view->entry_count), folded, unsigned(view->range_count),
                     states[v] <= VIEW_UNUSABLE ? NAMES[states[v]] : "-");
    }
    return count;
}
