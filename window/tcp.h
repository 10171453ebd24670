// The localhost control server as the window uses it: the command table,
// start, poll, stop, replies, and the window's own command handlers.
#pragma once
#include <cstddef>
#include <cstdint>

// Handles one request line and sends exactly one reply.
using cyc_tcp_handler = void (*)(int32_t id, const char* line);

void cyc_tcp_register(const char* name, const char* summary, cyc_tcp_handler handler);
bool cyc_tcp_start(int port);
void cyc_tcp_poll();
void cyc_tcp_stop();
void cyc_tcp_ok(int32_t id, const char* members);
void cyc_tcp_err(int32_t id, const char* message);
void cyc_tcp_quote(const char* text, char* buffer, size_t size);
// The listening port, 0 when not listening.
int cyc_tcp_port();

// Member readers over a raw request line: true when the member was found and
// read; the output is left unchanged otherwise. A string member longer than
// the buffer is cut (never inside a character) and *cut, when given, is set.
bool cyc_tcp_str(const char* line, const char* name, char* buffer, size_t size, bool* cut = nullptr);
bool cyc_tcp_long(const char* line, const char* name, int32_t* out);
bool cyc_tcp_bool(const char* line, const char* name, uint8_t* out);

// One received line (without its LF, at most 8191 characters kept) as the
// server handles it; `overlong` tells that more characters were dropped.
// Returns false when the connection is to be closed (an HTTP request).
bool cyc_tcp_handle_line(char* line, bool overlong);

// Identity of the connected client: a number that changes at every accept,
// 0 while no client is connected.
uint32_t cyc_tcp_client_serial();

// Test seam: no commands, no client, no listener, nothing pending.
void cyc_tcp_reset();

// The pending "ui" screenshot, taken at the next present into s_ui_shot: its
// request id and the path as the request gave it (true) when one is pending
// for the connected client; cleared either way.
// answer is false for a capture no client asked for (tcp_ui_shot_local).
bool tcp_ui_shot_take(int32_t* id, const char** given_path, bool* answer);
// Test seam: the window's output written to path at the next present, with
// no client to answer. False when the path does not fit.
bool tcp_ui_shot_local(const char* path);
// Forgets a pending "ui" screenshot (window reset).
void tcp_ui_shot_forget();
// The window's picture a client asked for was written to given_path: the
// file is claimed for the control port's screenshot (platform/run_outputs.h).
void tcp_ui_shot_written(const char* given_path);

// The window's commands, registered in this order when the port is open.
void tcp_ping(int32_t id, const char* line);
void tcp_zapper(int32_t id, const char* line);
void tcp_state(int32_t id, const char* line);
void tcp_key(int32_t id, const char* line);
void tcp_pad(int32_t id, const char* line);
void tcp_action(int32_t id, const char* line);
void tcp_disk(int32_t id, const char* line);
void tcp_menu(int32_t id, const char* line);
void tcp_hle(int32_t id, const char* line);
void tcp_screenshot(int32_t id, const char* line);
void tcp_read_ram(int32_t id, const char* line);
void tcp_ring_dump(int32_t id, const char* line);
void tcp_save_state(int32_t id, const char* line);
void tcp_load_state(int32_t id, const char* line);
void tcp_video(int32_t id, const char* line);
void tcp_window_size(int32_t id, const char* line);
void tcp_mod_stats(int32_t id, const char* line);
void tcp_quit(int32_t id, const char* line);
