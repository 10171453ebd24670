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
