// The netplay session-key registry: a fixed table of keys in registration
// order, the text and wire forms of a configuration and its application.
#include "extensions/netplay.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Keeps one table of named settings and moves their values between two machines as text.
// Describing asks each key's callback for its value and writes one line per key. Applying parses
// such a text, hands each value to its key's apply callback as soon as it is read, and succeeds
// only when every registered key was covered. Nothing is undone on failure, so the caller has to
// run restore to get the local values back. Keys must be registered before either step, and both
// sides need the same set, since unknown and absent keys are both refused.
struct nes_netplay_session_key {
    char key[32];
    nes_netplay_value_fn offer;
    nes_netplay_value_fn describe;
    nes_netplay_apply_fn apply;
    nes_netplay_restore_fn restore;
    // Scratch mark of one apply pass: cleared for every key at its start, set once the key's
    // callback accepted a value.
    int32_t settled;
};

// Entries 0 to s_count - 1 are in use; none is ever removed, so pointers returned by find stay
// valid.
nes_netplay_session_key s_keys[NES_NETPLAY_SESSION_KEYS_MAX];
int32_t s_count = 0;
nes_netplay_restore_fn s_finalize = nullptr;

const char HEADER[] = "nes-session/1\n";
// Leaves out the terminator but keeps the newline, so a text starting "nes-session/10" fails the
// comparison in apply.
constexpr size_t HEADER_LENGTH = sizeof HEADER - 1;

// The lengths must agree first, so a key never matches by prefix and the argument needs no
// terminator.
nes_netplay_session_key* find(const char* key, size_t length) {
    for (int32_t i = 0; i < s_count; ++i)
        if (std::strlen(s_keys[i].key) == length && std::memcmp(s_keys[i].key, key, length) == 0)
            return &s_keys[i];
    return nullptr;
}

// A key can be applied only when it holds no '=' and survives the wire form.
bool key_ok(const char* key, size_t* length) {
    if (!key) return false;
    // Stops at 32 characters, which is enough to tell that a key is too long.
    size_t n = strnlen(key, NES_NETPLAY_KEY_MAX + 1);
    if (n == 0 || n > NES_NETPLAY_KEY_MAX) return false;
    if (std::strpbrk(key, "=;\r\n")) return false;
    *length = n;
    return true;
}

// Appends text to the buffer as far as it fits (keeping the terminator).
struct text_out {
    char* buffer;
    size_t size;
    size_t used = 0;    // characters written
    size_t needed = 0;  // characters the whole text needs

    void put(const char* text, size_t length) {
        // Cannot wrap below zero: size is at least 1 and used never passes size - 1. With size 20,
        // the 14-character header leaves room 5, so a 6-character key is cut to 5 while needed
        // reaches 20.
        size_t room = size - 1 - used;
        size_t n = length < room ? length : room;
        std::memcpy(buffer + used, text, n);
        used += n;
        buffer[used] = 0;
        needed += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
};

size_t describe_with(bool offers, char* buffer, size_t size) {
    if (!buffer || size < 1) return 0;
    // Emptied up front so that a refused description leaves an empty text.
    buffer[0] = 0;
    // Every value first: one that would split into extra lines at the peer
    // makes the whole description unusable.
    char values[NES_NETPLAY_SESSION_KEYS_MAX][NES_NETPLAY_VALUE_BYTES];
    for (int32_t i = 0; i < s_count; ++i) {
        char* value = values[i];
        // A callback that writes nothing thereby yields an empty value.
        std::memset(value, 0, NES_NETPLAY_VALUE_BYTES);
        nes_netplay_value_fn fn = offers && s_keys[i].offer ? s_keys[i].offer : s_keys[i].describe;
        fn(value, NES_NETPLAY_VALUE_BYTES);
        value[NES_NETPLAY_VALUE_BYTES - 1] = 0;
        // '=' is allowed in a value, because apply splits a line at its first '=' only.
        if (std::strpbrk(value, ";\r\n")) return 0;
    }
    text_out out{buffer, size};
    out.put(HEADER, HEADER_LENGTH);
    for (int32_t i = 0; i < s_count; ++i) {
        out.put(s_keys[i].key);
        out.put("=", 1);
        out.put(values[i]);
        out.put("\n", 1);
    }
    // Excludes the terminator, so the text was cut whenever this result is size or more.
    return out.needed;
}

void fail(char* error, size_t error_size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void fail(char* error, size_t error_size, const char* format, ...) {
    if (!error || error_size < 1) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, error_size, format, args);
    va_end(args);
}

// Swaps single characters one for one, so the length stays the same. Unlike describe, the result
// counts what was copied, not what was needed.
size_t replace_copy(const char* text, char* buffer, size_t size, char from, char to) {
    if (!buffer || size < 1) return 0;
    size_t n = 0;
    if (text)
        for (; text[n] && n < size - 1; ++n) buffer[n] = text[n] == from ? to : text[n];
    buffer[n] = 0;
    return n;
}

}  // namespace

bool nes_netplay_session_register(const char* key, nes_netplay_value_fn describe, nes_netplay_apply_fn apply,
                                  nes_netplay_restore_fn restore) {
    size_t length = 0;
    if (!key_ok(key, &length) || !describe || !apply) return false;
    nes_netplay_session_key* entry = find(key, length);
    if (!entry) {
        // Checked for new keys only; a known key can still change its callbacks when the table is
        // full.
        if (s_count >= NES_NETPLAY_SESSION_KEYS_MAX) return false;
        entry = &s_keys[s_count++];
        // Clears the offer and also supplies the key's terminator, as at most 31 of its 32 bytes
        // are copied.
        std::memset(entry, 0, sizeof *entry);
        std::memcpy(entry->key, key, length);
    }
    entry->describe = describe;
    entry->apply = apply;
    entry->restore = restore;
    return true;
}

bool nes_netplay_session_set_offer(const char* key, nes_netplay_value_fn offer) {
    nes_netplay_session_key* entry = key ? find(key, std::strlen(key)) : nullptr;
    if (!entry) return false;
    entry->offer = offer;
    return true;
}

// There is a single slot: a later call replaces the earlier callback, and null removes it.
void nes_netplay_session_set_finalize(nes_netplay_restore_fn finalize) { s_finalize = finalize; }

size_t nes_netplay_session_describe(char* buffer, size_t size) { return describe_with(false, buffer, size); }

size_t nes_netplay_session_describe_offer(char* buffer, size_t size) { return describe_with(true, buffer, size); }

bool nes_netplay_session_apply(const char* text, char* error, size_t error_size) {
    if (error && error_size > 0) error[0] = 0;
    if (!text || std::strncmp(text, HEADER, HEADER_LENGTH) != 0) {
        fail(error, error_size, "not a nes-session/1 configuration");
        return false;
    }
    // Marks left by an earlier apply must not count for this one.
    for (int32_t i = 0; i < s_count; ++i) s_keys[i].settled = 0;

    const char* p = text + HEADER_LENGTH;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        // The last line may lack its newline.
        size_t length = end ? size_t(end - p) : std::strlen(p);
        const char* next = end ? end + 1 : p + length;
        if (length == 0) {
            p = next;
            continue;
        }
        // The longest accepted line has 159 characters, leaving one byte for the terminator.
        // Described lines stay below that: 31 + 1 + 95 = 127.
        if (length >= NES_NETPLAY_LINE_LIMIT) {
            fail(error, error_size, "session line of %zu characters is too long", length);
            return false;
        }
        char line[NES_NETPLAY_LINE_LIMIT];
        std::memcpy(line, p, length);
        line[length] = 0;
        char* eq = std::strchr(line, '=');
        if (!eq) {
            fail(error, error_size, "malformed line '%s'", line);
            return false;
        }
        *eq = 0;
        const char* value = eq + 1;
        // The '=' is now a terminator, so line holds the key alone, here and in the messages
        // below.
        nes_netplay_session_key* entry = find(line, size_t(eq - line));
        if (!entry) {
            fail(error, error_size, "unknown session key '%s'", line);
            return false;
        }
        // A key that occurs twice is applied twice, and the later value stands.
        if (!entry->apply(value)) {
            fail(error, error_size, "cannot apply %s=%s", line, value);
            return false;
        }
        entry->settled = 1;
        p = next;
    }
    for (int32_t i = 0; i < s_count; ++i) {
        if (!s_keys[i].settled) {
            fail(error, error_size, "host did not settle '%s'", s_keys[i].key);
            return false;
        }
    }
    // Runs only after every key was accepted, so it can rely on the complete set of new values.
    if (s_finalize) s_finalize();
    return true;
}

// Also reaches keys that no apply has touched, so restore callbacks must cope with having nothing
// to undo.
void nes_netplay_session_restore() {
    for (int32_t i = 0; i < s_count; ++i)
        if (s_keys[i].restore) s_keys[i].restore();
}

size_t nes_netplay_session_to_wire(const char* text, char* buffer, size_t size) {
    return replace_copy(text, buffer, size, '\n', ';');
}

size_t nes_netplay_session_from_wire(const char* text, char* buffer, size_t size) {
    return replace_copy(text, buffer, size, ';', '\n');
}
