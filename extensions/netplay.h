// Netplay session configuration: two machines that play together must run
// with the same settings. Parts of a host register named session keys with
// callbacks that describe the current value and take over the peer's value;
// the whole set travels as one text, "nes-session/1" followed by key=value
// lines, or in a one-line wire form with ';' for the line breaks. No host of
// this program registers keys; the registry is offered to hosts and plug-ins.
#pragma once
#include <cstddef>

// Writes the value (at most size - 1 characters, zero-terminated).
typedef void (*nes_netplay_value_fn)(char* buffer, size_t size);
// Takes over the peer's value; false refuses it.
typedef bool (*nes_netplay_apply_fn)(const char* value);
// Goes back to the local value; also the type of the finalize callback.
typedef void (*nes_netplay_restore_fn)();

inline constexpr int NES_NETPLAY_SESSION_KEYS_MAX = 12;
inline constexpr size_t NES_NETPLAY_KEY_MAX = 31;  // characters of a key
inline constexpr size_t NES_NETPLAY_VALUE_BYTES = 96;
// Lines of this length or longer are refused by apply.
inline constexpr size_t NES_NETPLAY_LINE_LIMIT = 160;

// Registers a key (1-31 characters, none of '=', ';', CR or LF) with its
// describe and apply callbacks (restore may be null). A known key gets the
// new callbacks and keeps its offer. False for a bad key, a missing callback
// or a 13th key.
bool nes_netplay_session_register(const char* key, nes_netplay_value_fn describe, nes_netplay_apply_fn apply,
                                  nes_netplay_restore_fn restore);
// Sets (or clears with null) the offer callback of a registered key.
bool nes_netplay_session_set_offer(const char* key, nes_netplay_value_fn offer);
void nes_netplay_session_set_finalize(nes_netplay_restore_fn finalize);

// The current configuration as text; the result is the length the whole text
// needs (it may exceed size; the buffer then holds what fits, terminated).
// 0 and no text when a value holds ';', CR or LF, or without a buffer.
size_t nes_netplay_session_describe(char* buffer, size_t size);
// The same with each key's offer where it has one.
size_t nes_netplay_session_describe_offer(char* buffer, size_t size);

// Applies a peer's configuration: every registered key must be settled.
// False with the reason in error (when given) on the first failure; keys
// applied before it keep their new values until restore.
bool nes_netplay_session_apply(const char* text, char* error, size_t error_size);
// Calls every key's restore callback that is set, in registration order.
void nes_netplay_session_restore();

// Text form to wire form (newlines become ';') and back. Copy at most
// size - 1 characters and terminate; the count written. No text gives an
// empty result; no buffer or a size of 0 writes nothing and gives 0.
size_t nes_netplay_session_to_wire(const char* text, char* buffer, size_t size);
size_t nes_netplay_session_from_wire(const char* text, char* buffer, size_t size);
