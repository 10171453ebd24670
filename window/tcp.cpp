// This build has no control server: it never listens, so no command is ever
// received, and the window's command handlers have nothing to answer.
#include "window/tcp.h"

void cyc_tcp_register(const char*, const char*, cyc_tcp_handler) {}
bool cyc_tcp_start(int) { return false; }
void cyc_tcp_poll() {}
void cyc_tcp_stop() {}
void cyc_tcp_ok(int32_t, const char*) {}
void cyc_tcp_err(int32_t, const char*) {}

void cyc_tcp_quote(const char*, char* buffer, size_t size) {
    if (size > 0) buffer[0] = 0;
}

void tcp_ping(int32_t, const char*) {}
void tcp_zapper(int32_t, const char*) {}
void tcp_state(int32_t, const char*) {}
void tcp_key(int32_t, const char*) {}
void tcp_pad(int32_t, const char*) {}
void tcp_action(int32_t, const char*) {}
void tcp_disk(int32_t, const char*) {}
void tcp_menu(int32_t, const char*) {}
void tcp_hle(int32_t, const char*) {}
void tcp_screenshot(int32_t, const char*) {}
void tcp_read_ram(int32_t, const char*) {}
void tcp_ring_dump(int32_t, const char*) {}
void tcp_save_state(int32_t, const char*) {}
void tcp_load_state(int32_t, const char*) {}
void tcp_video(int32_t, const char*) {}
void tcp_window_size(int32_t, const char*) {}
void tcp_mod_stats(int32_t, const char*) {}
void tcp_quit(int32_t, const char*) {}
