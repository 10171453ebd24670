// Control-port request lines: the input is split into lines as the server
// splits received bytes (LF ends a line, at most 8191 characters kept), each
// line is handled against a stand-in command table whose handlers read every
// kind of member, and the member readers and the string literal writer run
// over the same line with small and odd buffer sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "window/tcp.h"

namespace {

void reader_handler(int32_t id, const char* line) {
    char text[64];
    bool cut = false;
    int32_t number = 0;
    uint8_t truth = 0;
    cyc_tcp_str(line, "path", text, sizeof text, &cut);
    cyc_tcp_long(line, "addr", &number);
    cyc_tcp_bool(line, "open", &truth);
    char quoted[160];
    cyc_tcp_quote(text, quoted, sizeof quoted);
    cyc_tcp_ok(id, quoted);
}

void error_handler(int32_t id, const char* line) { cyc_tcp_err(id, line); }

void check_str(const char* line, const char* name, size_t size) {
    char buf[40];
    std::memset(buf, 0x5A, sizeof buf);
    bool cut = false;
    if (cyc_tcp_str(line, name, buf, size, &cut)) {
        size_t n = strnlen(buf, sizeof buf);
        if (n >= size) __builtin_trap();  // never past the buffer
    } else if (size > 0 && static_cast<unsigned char>(buf[0]) != 0x5A) {
        __builtin_trap();  // not found leaves the output alone
    }
}

void check_quote(const char* text, size_t size) {
    char buf[48];
    std::memset(buf, 0x5A, sizeof buf);
    cyc_tcp_quote(text, buf, size);
    if (size > 0 && strnlen(buf, sizeof buf) >= size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = false;
    if (!registered) {
        cyc_tcp_register("read", "reads members", reader_handler);
        cyc_tcp_register("fail", "\x01\x02 a summary to escape\n", error_handler);
        registered = true;
    }
    std::string line;
    bool overlong = false;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != '\n') {
            if (line.size() < 8191) line.push_back(static_cast<char>(data[i]));
            else overlong = true;
            continue;
        }
        // Bytes after a NUL are not part of the C string the server hands on.
        std::string copy = line.c_str();
        for (size_t s : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(9), size_t(40)}) {
            check_str(copy.c_str(), "path", s);
            check_str(copy.c_str(), "cmd", s);
            check_quote(copy.c_str(), s < 48 ? s : 48);
        }
        int32_t number = 0;
        uint8_t truth = 0;
        cyc_tcp_long(copy.c_str(), "id", &number);
        cyc_tcp_bool(copy.c_str(), "open", &truth);
        cyc_tcp_handle_line(copy.data(), overlong);
        line.clear();
        overlong = false;
    }
    return 0;
}
