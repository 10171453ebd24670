// The localhost control server: a listener on 127.0.0.1 serving one client at
// a time, one request per line and one JSON-shaped reply line per request.
// Everything runs on the main thread from the window loop's poll; sockets are
// non-blocking and replies that the client does not take at once wait in a
// per-client buffer, so a client that stops reading never holds up the loop.
#include "window/tcp.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// Holds the pointers as given, not copies, so the name and summary must stay valid for as long as
// the command is registered.
struct cyc_tcp_command {
    const char* name;
    const char* summary;
    cyc_tcp_handler handler;
};

constexpr int MAX_COMMANDS = 64;
// s_buf has one byte more than this for the terminator. The refusal text in cyc_tcp_handle_line
// spells the number out, so change both together.
constexpr size_t LINE_MAX_CHARS = 8191;
constexpr size_t RECV_CHUNK = 2048;
// Replies a client has left unread beyond this many bytes close it.
constexpr size_t OUT_LIMIT = 4u << 20;

cyc_tcp_command s_cmds[MAX_COMMANDS];
int s_ncmds = 0;
int s_listen = -1;
int s_client = -1;
int s_port = 0;
bool s_net = false;
char s_buf[LINE_MAX_CHARS + 1];
size_t s_len = 0;
// Set once a line outgrows s_buf. The rest of that line is dropped up to its LF, so the next
// request starts cleanly.
bool s_overlong = false;
// Goes up with each accepted client and is not reset by stop or reset, so work begun for one
// client can be told from the next one's. 0 is kept to mean that no client is connected.
uint32_t s_serial = 0;
// Unsent reply bytes of the connected client: s_out[s_out_pos .. s_out_len).
char* s_out = nullptr;
size_t s_out_len = 0, s_out_pos = 0, s_out_cap = 0;

void drop_output() {
    std::free(s_out);
    s_out = nullptr;
    s_out_len = s_out_pos = s_out_cap = 0;
}

// Also discards a half-received line and unsent replies, so nothing carries over to the next
// client. It can run inside a command handler, through send_line and flush_output, so callers must
// check s_client again afterwards.
void close_client() {
    plat_tcp_close(s_client);
    s_client = -1;
    s_len = 0;
    s_overlong = false;
    drop_output();
}

// Sends what is pending until the socket would block; a send that fails
// closes the client.
void flush_output() {
    while (s_client >= 0 && s_out_pos < s_out_len) {
        long n = plat_tcp_send(s_client, s_out + s_out_pos, s_out_len - s_out_pos);
        if (n == PLAT_WOULD_BLOCK) return;
        if (n <= 0) {
            close_client();
            return;
        }
        // A send may take only part of the data; the position moves on and the loop offers the
        // rest.
        s_out_pos += static_cast<size_t>(n);
    }
    s_out_len = s_out_pos = 0;
}

// Queues one reply line (text and LF) and sends as much as the socket takes.
void send_line(const char* text, size_t length) {
    if (s_client < 0) return;
    size_t pending = s_out_len - s_out_pos;
    // Counts only bytes not yet sent, plus the new line and its LF. A client that keeps reading
    // can therefore receive any total amount.
    if (pending + length + 1 > OUT_LIMIT) {
        std::fprintf(stderr, "[cyc tcp] client closed: more than %zu bytes of replies left unread\n", OUT_LIMIT);
        close_client();
        return;
    }
    // Reclaims the sent front part before growing. With a capacity of 4096, length 4000 and
    // position 3000, a line needing 200 bytes does not fit at the end; moving the 1000 pending
    // bytes forward makes room without an allocation.
    if (s_out_pos > 0 && s_out_len + length + 1 > s_out_cap) {
        std::memmove(s_out, s_out + s_out_pos, pending);
        s_out_len = pending;
        s_out_pos = 0;
    }
    if (s_out_len + length + 1 > s_out_cap) {
        // Doubling from 4096 ends at 4 MiB at the latest, because the limit check above bounds the
        // bytes needed.
        size_t cap = s_out_cap ? s_out_cap : 4096;
        while (cap < s_out_len + length + 1) cap *= 2;
        // The result goes to a separate pointer, since a failed realloc leaves the old block alive
        // and close_client still has to free it.
        char* grown = static_cast<char*>(std::realloc(s_out, cap));
        if (!grown) {
            std::fprintf(stderr, "[cyc tcp] client closed: no memory for its replies\n");
            close_client();
            return;
        }
        s_out = grown;
        s_out_cap = cap;
    }
    std::memcpy(s_out + s_out_len, text, length);
    s_out[s_out_len + length] = '\n';
    s_out_len += length + 1;
    flush_output();
}

// Where the value of member `name` begins (just after its ':'), or null.
const char* find_member(const char* line, const char* name) {
    if (!line || !name) return nullptr;
    size_t n = std::strlen(name);
    for (const char* p = std::strchr(line, '"'); p; p = std::strchr(p + 1, '"')) {
        if (std::strncmp(p + 1, name, n) != 0 || p[1 + n] != '"') continue;
        const char* q = p + 2 + n;
        while (*q == ' ' || *q == '\t') ++q;
        if (*q == ':') return q + 1;
    }
    return nullptr;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p; -1 when they are not there.
long hex4(const char* p) {
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int d = hex_value(p[i]);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

// Writes 1 to 4 bytes without a terminator, so out needs room for 4. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
size_t utf8_encode(unsigned long cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool token_char(char c) {
    // The test for c comes first because strchr also finds the terminator, which would make the
    // end of the line count as a token character.
    return std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr("!#$%&'*+-.^_`|~", c));
}

// A line a web browser sends when a page makes it post to this port: the
// request line ("METHOD target HTTP/1.x") or its Host header.
bool http_line(const char* s) {
    static const char HOST[] = "host:";
    size_t i = 0;
    while (i < 5 && std::tolower(static_cast<unsigned char>(s[i])) == HOST[i]) ++i;
    if (i == 5) return true;
    const char* p = s;
    while (token_char(*p)) ++p;
    // A JSON request leaves here at once, as '{' is not a token character, and so does a bare
    // command word, which no space follows. "GET / HTTP/1.1" goes on to match in full.
    if (p == s || *p != ' ') return false;
    const char* target = ++p;
    while (*p && *p != ' ') ++p;
    if (p == target) return false;
    return std::strncmp(p, " HTTP/1.", 8) == 0 && std::isdigit(static_cast<unsigned char>(p[8])) && p[9] == 0;
}

// Works in two passes: the first sums the sizes, the second writes the list. The extra 40 per
// command covers the 23 characters of fixed text around each name and summary.
void help(int32_t id, const char*) {
    char quoted[512];
    size_t size = 256;
    for (int i = 0; i < s_ncmds; i++) {
        cyc_tcp_quote(s_cmds[i].summary, quoted, sizeof quoted);
        size += std::strlen(s_cmds[i].name) + std::strlen(quoted) + 40;
    }
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return;
    size_t used = static_cast<size_t>(std::snprintf(text, size, "\"commands\":["));
    for (int i = 0; i < s_ncmds; i++) {
        cyc_tcp_quote(s_cmds[i].summary, quoted, sizeof quoted);
        used += static_cast<size_t>(std::snprintf(text + used, size - used, "%s{\"name\":\"%s\",\"summary\":%s}",
                                                  i ? "," : "", s_cmds[i].name, quoted));
    }
    std::snprintf(text + used, size - used, "]");
    cyc_tcp_ok(id, text);
    std::free(text);
}

}  // namespace

// Ignores a null name or handler and anything beyond the table's capacity, without telling the
// caller. If a name is registered twice, the first entry is the one that runs.
void cyc_tcp_register(const char* name, const char* summary, cyc_tcp_handler handler) {
    if (!name || !handler || s_ncmds >= MAX_COMMANDS) return;
    s_cmds[s_ncmds++] = cyc_tcp_command{name, summary ? summary : "", handler};
}

bool cyc_tcp_start(int port) {
    if (port < 1 || port > 65535) return false;
    // Starting again closes the running server and its client first; the registered commands stay.
    if (s_listen >= 0) cyc_tcp_stop();
    if (!plat_net_start()) return false;
    s_net = true;
    s_listen = plat_tcp_listen("127.0.0.1", port, 1);
    if (s_listen < 0) {
        // Undoes plat_net_start, so a failed start leaves nothing for cyc_tcp_stop to balance.
        plat_net_stop();
        s_net = false;
        return false;
    }
    s_port = port;
    bool have_help = false;
    for (int i = 0; i < s_ncmds; i++) have_help |= std::strcmp(s_cmds[i].name, "help") == 0;
    // Added only when no command of that name exists, so a caller can supply its own help by
    // registering it before the start, and a restart does not add a second entry.
    if (!have_help) cyc_tcp_register("help", "list the commands", help);
    return true;
}

int cyc_tcp_port() { return s_listen >= 0 ? s_port : 0; }

uint32_t cyc_tcp_client_serial() { return s_client >= 0 ? s_serial : 0; }

// Edits line in place and returns false only when the connection must be closed. Errors that the
// client can recover from are answered and return true.
bool cyc_tcp_handle_line(char* line, bool overlong) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r')) line[--n] = 0;
    if (http_line(line)) {
        std::fprintf(stderr, "[cyc tcp] an HTTP request reached the control port; connection closed\n");
        return false;
    }
    int32_t id = 0;
    // The id is read before the length is judged, so even a refusal carries it if it lies within
    // the part that was kept. Without an id, replies use 0.
    cyc_tcp_long(line, "id", &id);
    if (overlong) {
        cyc_tcp_err(id, "request line too long (at most 8191 characters)");
        return true;
    }
    if (n == 0) return true;
    char name[64];
    // A line without a "cmd" string is taken whole as the command name, so typing plain help works
    // as well as {"cmd":"help"}.
    if (!cyc_tcp_str(line, "cmd", name, sizeof name)) std::snprintf(name, sizeof name, "%s", line);
    for (int i = 0; i < s_ncmds; i++)
        if (std::strcmp(s_cmds[i].name, name) == 0) {
            s_cmds[i].handler(id, line);
            return true;
        }
    cyc_tcp_err(id, "unknown command (try help)");
    return true;
}

void cyc_tcp_poll() {
    if (s_listen < 0) return;
    // Accepts only when no client is connected, so a second one is not served until the first has
    // gone.
    if (s_client < 0) {
        int fd = plat_tcp_accept(s_listen);
        if (fd < 0) return;
        s_client = fd;
        s_len = 0;
        s_overlong = false;
        drop_output();
        if (++s_serial == 0) s_serial = 1;
    }
    // Retries replies left from earlier polls before new requests add more. This may close the
    // client, which the loop condition below then catches.
    flush_output();
    char chunk[RECV_CHUNK];
    while (s_client >= 0) {
        long got = plat_tcp_recv(s_client, chunk, sizeof chunk);
        if (got == PLAT_WOULD_BLOCK) return;
        if (got <= 0) {
            close_client();
            return;
        }
        uint32_t serial = s_serial;
        for (long i = 0; i < got; i++) {
            char c = chunk[i];
            if (c != '\n') {
                if (s_len < LINE_MAX_CHARS) s_buf[s_len++] = c;
                else s_overlong = true;
                continue;
            }
            s_buf[s_len] = 0;
            bool overlong = s_overlong;
            s_len = 0;
            s_overlong = false;
            if (!cyc_tcp_handle_line(s_buf, overlong)) {
                close_client();
                return;
            }
            // A handler's reply can close the client. The rest of this chunk then belongs to a
            // connection that is gone and must not be run as commands.
            if (s_client < 0 || s_serial != serial) return;
        }
    }
}

void cyc_tcp_stop() {
    flush_output();  // a last try, so that a reading client gets the final replies
    // The flush above may already have closed the client, hence the test.
    if (s_client >= 0) close_client();
    drop_output();
    plat_tcp_close(s_listen);
    s_listen = -1;
    s_port = 0;
    if (s_net) plat_net_stop();
    s_net = false;
}

// A "ui" screenshot still pending belongs to a client this closes, so it is
// never answered afterwards (client serials are not reused).
void cyc_tcp_reset() {
    cyc_tcp_stop();
    // Empties the command table too, which cyc_tcp_stop does not, so commands must be registered
    // again before the next start.
    s_ncmds = 0;
    s_len = 0;
    s_overlong = false;
}

// members is ready-made JSON without outer braces, such as "\"frame\":12", and goes in unescaped;
// null or empty gives just the id and ok. The extra 64 bytes hold the fixed text and the longest
// id.
void cyc_tcp_ok(int32_t id, const char* members) {
    bool any = members && *members;
    size_t size = (members ? std::strlen(members) : 0) + 64;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return;
    int n = std::snprintf(text, size, "{\"id\":%d,\"ok\":true%s%s}", id, any ? "," : "", any ? members : "");
    if (n > 0) send_line(text, static_cast<size_t>(n));
    std::free(text);
}

void cyc_tcp_err(int32_t id, const char* message) {
    // Room for a refusal that names two full paths.
    char quoted[3000];
    char text[3100];
    // Quoting cuts a long message to fit and still closes the string, so the reply stays valid in
    // form. The larger text buffer has room for the wrapper around it.
    cyc_tcp_quote(message, quoted, sizeof quoted);
    int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":false,\"err\":%s}", id, quoted);
    if (n > 0) send_line(text, std::strlen(text));
}

void cyc_tcp_quote(const char* text, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (size <= 2) {
        buffer[0] = 0;
        return;
    }
    if (size < 9) {
        std::memcpy(buffer, "\"\"", 3);
        return;
    }
    size_t o = 0;
    buffer[o++] = '"';
    // Needs at least 8 free bytes per step: 6 for the longest escape, one for the closing quote
    // and one for the terminator.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p && size - o > 7; ++p) {
        unsigned char c = *p;
        if (c == '\n') {
            buffer[o++] = '\\';
            buffer[o++] = 'n';
        } else if (c == '"' || c == '\\') {
            buffer[o++] = '\\';
            buffer[o++] = static_cast<char>(c);
        } else if (c < 0x20) {
            o += static_cast<size_t>(std::snprintf(buffer + o, size - o, "\\u%04x", c));
        } else {
            buffer[o++] = static_cast<char>(c);
        }
    }
    buffer[o++] = '"';
    buffer[o] = 0;
}

// Decodes the string into buffer and reports through cut whether it had to be shortened. On false,
// neither buffer nor cut is written. A string without its closing quote is taken up to the end of
// the line.
bool cyc_tcp_str(const char* line, const char* name, char* buffer, size_t size, bool* cut) {
    if (!buffer || size == 0) return false;
    const char* p = find_member(line, name);
    if (!p) return false;
    p = skip_blanks(p);
    if (*p != '"') return false;
    ++p;
    std::string value;
    bool was_cut = false;
    size_t limit = size - 1;
    while (*p && *p != '"') {
        char enc[4];
        size_t k = 1;
        if (*p != '\\') {
            enc[0] = *p++;
        } else {
            ++p;
            if (!*p) break;
            char e = *p++;
            switch (e) {
            case 'n': enc[0] = '\n'; break;
            case 't': enc[0] = '\t'; break;
            case 'r': enc[0] = '\r'; break;
            case 'b': enc[0] = '\b'; break;
            case 'f': enc[0] = '\f'; break;
            case 'u': {
                long cp = hex4(p);
                if (cp <= 0) return false;  // no four hex digits, or \u0000
                p += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    long low = p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    p += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                k = utf8_encode(static_cast<unsigned long>(cp), enc);
                break;
            }
            // Covers the escaped quote, backslash and slash; other unlisted letters also stand for
            // themselves.
            default: enc[0] = e; break;
            }
        }
        if (value.size() + k > limit) {
            was_cut = true;
            break;
        }
        value.append(enc, k);
    }
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = 0;
    if (cut) *cut = was_cut;
    return true;
}

// Reads decimal, 0x hex or leading-zero octal, quoted or not, and stops at the first character
// that is not a digit of the base: "0x1F" gives 31, 010 gives 8 and 12abc gives 12. Without a
// digit it returns false and leaves *out alone.
bool cyc_tcp_long(const char* line, const char* name, int32_t* out) {
    const char* p = find_member(line, name);
    if (!p || !out) return false;
    p = skip_blanks(p);
    if (*p == '"') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    constexpr int64_t CAP = int64_t(1) << 31;  // magnitudes beyond read as the limit
    int64_t v = 0;
    bool any = false;
    for (;; ++p) {
        int d = hex_value(*p);
        if (d < 0 || d >= base) break;
        any = true;
        v = v * base + d;
        // Capping at each step keeps v far from overflowing however many digits follow. The cap is
        // 2^31 so that -2147483648 stays reachable; a positive value is lowered to INT32_MAX
        // afterwards.
        if (v > CAP) v = CAP;
    }
    if (!any) return false;
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    *out = static_cast<int32_t>(v);
    return true;
}

bool cyc_tcp_bool(const char* line, const char* name, uint8_t* out) {
    const char* p = find_member(line, name);
    if (!p || !out) return false;
    p = skip_blanks(p);
    // Only the beginning of the value is compared, so 10 also reads as true. A quoted "true"
    // matches neither test and returns false with *out unchanged.
    if (std::strncmp(p, "true", 4) == 0 || *p == '1') {
        *out = 1;
        return true;
    }
    if (std::strncmp(p, "false", 5) == 0 || *p == '0') {
        *out = 0;
        return true;
    }
    return false;
}
