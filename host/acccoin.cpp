// AccuracyCoin driver, spam mode and result report.
#include "host/acccoin.h"

namespace {

// Test ROM RAM the driver watches.
constexpr uint16_t RAM_PAGE = 0x0014;     // menu page on screen
constexpr uint16_t RAM_ROW = 0x0016;      // selected row, $FF none
constexpr uint16_t RAM_RUNNING = 0x0035;  // non-zero while tests run
constexpr uint16_t RAM_READY = 0x00EC;    // 10 or more once the menu is up
constexpr uint8_t MENU_READY = 10;

constexpr uint8_t PAD_A = 0x80;
constexpr uint8_t PAD_START = 0x10;
constexpr uint8_t PAD_UP = 0x08;
constexpr uint8_t PAD_DOWN = 0x04;
constexpr uint8_t PAD_RIGHT = 0x01;

// The page pointer table: little-endian CPU addresses, one per menu page.
constexpr uint16_t PAGE_TABLE = 0x8100;

// Walks the test tables through the CPU address space ($8000 up, mirrored
// over the PRG ROM, wrapping at $FFFF). A ROM that lacks a terminator where
// one belongs would walk forever; each walk therefore gets one pass over the
// 64 KB address space and ends when that is used up.
struct table_walk {
    const uint8_t* prg;
    size_t mask;
    uint16_t addr;
    uint32_t budget;
    bool overrun;  // a read was asked for after the budget ran out

    bool exhausted() const { return budget == 0; }
    uint8_t peek() const { return prg[static_cast<uint16_t>(addr - 0x8000) & mask]; }
    uint8_t next() {
        if (budget == 0) {
            overrun = true;
            return 0xFF;
        }
        --budget;
        uint8_t b = peek();
        ++addr;
        return b;
    }
    uint16_t next16() {
        uint8_t lo = next();
        uint8_t hi = next();
        return static_cast<uint16_t>(lo | hi << 8);
    }
};

uint8_t prg_byte(const uint8_t* prg, size_t prg_size, uint16_t addr) {
    return prg[static_cast<uint16_t>(addr - 0x8000) & (prg_size - 1)];
}

uint16_t prg_word(const uint8_t* prg, size_t prg_size, uint16_t addr) {
    return static_cast<uint16_t>(prg_byte(prg, prg_size, addr) |
                                 prg_byte(prg, prg_size, static_cast<uint16_t>(addr + 1)) << 8);
}

// Number of menu pages, 0 when the ROM has no page table.
int page_count(const uint8_t* prg, size_t prg_size) {
    if (!prg || prg_size == 0) return 0;
    uint16_t first = prg_word(prg, prg_size, PAGE_TABLE);
    if (first < PAGE_TABLE + 2) return 0;
    return (first - PAGE_TABLE) / 2;
}

table_walk page_walk(const uint8_t* prg, size_t prg_size, int page) {
    uint16_t at = prg_word(prg, prg_size, static_cast<uint16_t>(PAGE_TABLE + 2 * page));
    return table_walk{prg, prg_size - 1, at, 0x10000, false};
}

// Reads a string up to its $FF terminator; at most 95 characters are kept,
// and bytes outside printable ASCII are shown as '?'. `text` may be null.
void read_text(table_walk* w, char* text) {
    int kept = 0;
    while (!w->exhausted()) {
        uint8_t b = w->next();
        if (b == 0xFF) break;
        if (text && kept < 95) text[kept++] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '?';
    }
    if (text) text[kept] = '\0';
}

struct table_entry {
    char name[96];
    uint16_t result;
};

// The next entry of a page; false at the page's end.
bool next_entry(table_walk* w, table_entry* entry, bool keep_name) {
    if (w->exhausted() || w->peek() == 0xFF) return false;
    read_text(w, keep_name ? entry->name : nullptr);
    entry->result = w->next16();
    w->next();
    w->next();
    // A walk that ran out inside the entry found no complete entry.
    return !w->overrun;
}

// An entry whose result address is in $03xx is a menu item, not a test.
bool is_test(uint16_t result) { return (result >> 8) != 3; }

char code_char(uint8_t v) {
    return v < 40 ? static_cast<char>('0' + (v >> 2)) : static_cast<char>('A' + (v >> 2) - 10);
}

// xorshift32: the decision value is the state before the final shift step.
uint32_t spam_random(acccoin_spam* spam) {
    uint32_t x = spam->rng;
    x ^= x << 13;
    x ^= x >> 17;
    spam->rng = x ^ (x << 5);
    return x;
}

}  // namespace

void acccoin_driver_init(acccoin_driver* driver) { *driver = acccoin_driver{}; }

uint8_t acccoin_driver_tick(acccoin_driver* driver, const uint8_t* ram) {
    int32_t n = driver->frames++;
    auto go = [driver](int32_t state) {
        driver->state = state;
        driver->frames = 0;
    };
    bool menu_ready = ram[RAM_READY] >= MENU_READY;
    // Waiting for the tests to start (the menu, then Start until they run)
    // is bounded as a whole: an image that is not the test ROM may look like
    // a ready menu whose tests never start.
    int32_t waited = driver->state <= 2 ? driver->waited++ : 0;
    auto give_up = [driver, &go]() {
        driver->done = 1;
        driver->timeout = ACCCOIN_TIMEOUT_START;
        go(5);
        return uint8_t(0);
    };
    switch (driver->state) {
    case 0:
        if (menu_ready && n >= 30) {
            go(1);
        } else if (waited >= ACCCOIN_START_FRAMES) {
            return give_up();
        }
        return 0;
    case 1:
        if (waited >= ACCCOIN_START_FRAMES) return give_up();
        // Start is held for four frames.
        if (n >= 3) go(2);
        return PAD_START;
    case 2:
        if (ram[RAM_RUNNING] == 1) {
            go(3);
        } else if (waited >= ACCCOIN_START_FRAMES) {
            return give_up();
        } else if (n >= 120) {
            go(1);  // the press was missed: press again
        }
        return 0;
    case 3:
        if (ram[RAM_RUNNING] == 0 && menu_ready) {
            ++driver->stable;
        } else {
            driver->stable = 0;
        }
        if (driver->stable >= 60) {
            go(4);
        } else if (n >= 72000) {
            driver->timeout = ACCCOIN_TIMEOUT_FINISH;
            go(4);
        }
        return 0;
    case 4:
        if (n >= 120) {
            driver->done = 1;
            go(5);
        }
        return 0;
    default:
        return 0;
    }
}

uint16_t entry_result(const uint8_t* prg, size_t prg_size, int page, int index) {
    if (page < 0 || index < 0 || page >= page_count(prg, prg_size)) return 0;
    table_walk w = page_walk(prg, prg_size, page);
    read_text(&w, nullptr);
    table_entry entry;
    for (int i = 0; next_entry(&w, &entry, false); ++i) {
        if (i == index) return entry.result;
    }
    return 0;
}

void acccoin_spam_init(acccoin_spam* spam, const uint8_t* prg, size_t prg_size, int page, int row, uint32_t seed,
                       bool dpad) {
    *spam = acccoin_spam{};
    spam->page = page;
    spam->row = row;
    spam->dpad = dpad ? 1 : 0;
    spam->rng = seed ? seed : 1;
    spam->result[0] = entry_result(prg, prg_size, page, row);
    spam->result[1] = entry_result(prg, prg_size, page, row + 1);
}

uint8_t acccoin_spam_tick(acccoin_spam* spam, const uint8_t* ram, FILE* out) {
    ++spam->frame;
    ++spam->frames;
    auto go = [spam](int32_t state) {
        spam->state = state;
        spam->frames = 0;
    };
    uint8_t row = ram[RAM_ROW];
    switch (spam->state) {
    case 0:
        if (ram[RAM_READY] >= MENU_READY && spam->frames >= 30) go(1);
        return 0;
    case 1:
        if (ram[RAM_PAGE] == static_cast<uint8_t>(spam->page)) {
            go(2);
            return 0;
        }
        return (spam_random(spam) & 1) ? PAD_RIGHT : 0;
    case 2:
        if (row != 0xFF) {
            go(3);
            return 0;
        }
        return (spam_random(spam) & 1) ? PAD_DOWN : 0;
    case 3:
        if (row >= static_cast<uint8_t>(spam->row)) {
            go(4);
            if (out)
                std::fprintf(out, "spam: page %d row %d, results $%03X and $%03X\n", spam->page + 1, spam->row,
                             spam->result[0], spam->result[1]);
            return 0;
        }
        return (spam_random(spam) & 1) ? PAD_DOWN : 0;
    default:
        break;
    }

    // Spamming: a result is a change away from 3 (the ROM's "running" mark)
    // to anything but 0 or 3.
    for (int i = 0; i < 2; ++i) {
        uint16_t addr = spam->result[i];
        uint8_t v = ram[addr & 0x7FF];
        if (spam->last[i] == 3 && v != 0 && v != 3) {
            ++spam->results;
            if (v & 1) {
                ++spam->passes;
            } else if (out) {
                std::fprintf(out, "frame %ld: row %d FAIL error %u ($%03X=%02X) after %d results\n",
                             static_cast<long>(spam->frame), spam->row + i, static_cast<unsigned>(v >> 2), addr, v,
                             spam->results);
            }
        }
        spam->last[i] = v;
    }
    uint8_t pad = (spam_random(spam) & 1) ? PAD_A : 0;
    if (spam->dpad && (spam_random(spam) & 1)) pad |= row == static_cast<uint8_t>(spam->row) ? PAD_DOWN : PAD_UP;
    return pad;
}

void acccoin_report(acccoin_totals* totals, const uint8_t* prg, size_t prg_size, const uint8_t* ram, FILE* out,
                    int verbose) {
    *totals = acccoin_totals{};
    int pages = page_count(prg, prg_size);
    for (int page = 0; page < pages; ++page) {
        table_walk w = page_walk(prg, prg_size, page);
        char title[96];
        read_text(&w, title);
        if (verbose && out) std::fprintf(out, "Page %d: %s\n", page + 1, title);
        table_entry entry;
        while (next_entry(&w, &entry, true)) {
            if (!is_test(entry.result)) continue;
            uint8_t v = ram[entry.result & 0x7FF];
            const char* status;
            char suffix[16] = "";
            bool shown = true;
            ++totals->total;
            if (v == 0xFF) {
                status = "SKIP";
                ++totals->skipped;
                shown = verbose != 0;
            } else if (v == 3) {
                status = "----";
                ++totals->not_run;
                std::snprintf(suffix, sizeof suffix, " (running)");
            } else if (v & 1) {
                status = "PASS";
                ++totals->passed;
                shown = verbose != 0;
                if (v >= 4) std::snprintf(suffix, sizeof suffix, " (code %c)", code_char(v));
            } else if (v & 2) {
                status = "FAIL";
                ++totals->failed;
                std::snprintf(suffix, sizeof suffix, " (error %c)", code_char(v));
            } else {
                status = "----";
                ++totals->not_run;
            }
            if (shown && out)
                std::fprintf(out, "  [%s] %-28s $%03X=%02X%s\n", status, entry.name, entry.result, v, suffix);
        }
    }
    if (out)
        std::fprintf(out, "AccuracyCoin: %d/%d passed, %d failed, %d skipped, %d not run\n", totals->passed,
                     totals->total, totals->failed, totals->skipped, totals->not_run);
}

int acccoin_exit_code(const acccoin_totals* totals) {
    return totals->failed || totals->not_run || totals->total == 0 ? 1 : 0;
}

int acccoin_finish(const acccoin_driver* driver, const uint8_t* prg, size_t prg_size, const uint8_t* ram, FILE* out) {
    if (driver->timeout) {
        if (out)
            std::fprintf(out, "AccuracyCoin: %s\n",
                         driver->timeout == ACCCOIN_TIMEOUT_START
                             ? "the tests never started (is this the AccuracyCoin ROM?)"
                             : "the tests did not finish in time");
        return 1;
    }
    acccoin_totals totals{};
    acccoin_report(&totals, prg, prg_size, ram, out, 0);
    return acccoin_exit_code(&totals);
}
