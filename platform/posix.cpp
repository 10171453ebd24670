// POSIX implementation of the thin operating-system layer.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

bool plat_module_path(char* out, size_t size) {
    if (!out || size < 2) return false;
    ssize_t n = readlink("/proc/self/exe", out, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

unsigned long plat_process_id() { return static_cast<unsigned long>(getpid()); }

int plat_create_exclusive(const char* path, bool* exists) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (exists) *exists = fd < 0 && errno == EEXIST;
    return fd;
}

FILE* plat_open_stream(int handle) { return fdopen(handle, "wb"); }

void plat_close_handle(int handle) { close(handle); }

unsigned plat_new_file_mode() {
    // The umask can only be read by setting it; read once, put back at once.
    static const unsigned mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return unsigned(0666 & ~mask);
    }();
    return mode;
}

bool plat_commit(FILE* stream) {
    int fd = fileno(stream);
    if (fd < 0) return false;
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool plat_replace_file(const char* from, const char* to) {
    if (rename(from, to) != 0) return false;
    // The rename has replaced the target; syncing the folder makes the new
    // name durable. The file is already in place, so a folder that cannot be
    // synced does not undo the replacement.
    char dir[PATH_MAX];
    const char* slash = strrchr(to, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == to) {
        strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - to);
        if (n >= sizeof dir) return true;
        memcpy(dir, to, n);
        dir[n] = 0;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

bool plat_move_file(const char* from, const char* to) { return rename(from, to) == 0; }

bool plat_remove_file(const char* path) { return unlink(path) == 0; }

bool plat_make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

namespace {

// Copy text into out when it fits.
bool put(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) return false;
    memcpy(out, text, n + 1);
    return true;
}

// Fold "." and ".." and repeated separators of an absolute path, in place.
void fold_lexically(char* path) {
    char* out = path;  // path[0] is '/'
    const char* p = path;
    size_t len = 0;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        size_t n = static_cast<size_t>(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (len > 0 && out[len - 1] != '/') --len;
            if (len > 0) --len;  // the separator before the dropped part
            continue;
        }
        out[len++] = '/';
        memmove(out + len, start, n);
        len += n;
    }
    if (len == 0) out[len++] = '/';
    out[len] = 0;
}

}  // namespace

bool plat_absolute_path(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    if (char* real = realpath(path, nullptr)) {
        bool ok = put(out, size, real);
        free(real);
        return ok;
    }
    // Not there yet: working folder plus the path, folded.
    char full[2 * PATH_MAX];
    size_t used = 0;
    if (path[0] != '/') {
        if (!getcwd(full, PATH_MAX)) return false;
        used = strlen(full);
        full[used++] = '/';
    }
    size_t n = strlen(path);
    if (used + n >= sizeof full) return false;
    memcpy(full + used, path, n + 1);
    fold_lexically(full);
    // Resolve the deepest folder that exists, so that two spellings of a file
    // still to be created through a link compare equal.
    size_t cut = strlen(full);
    while (cut > 0) {
        while (cut > 0 && full[cut] != '/') --cut;
        char saved = full[cut];
        char* real;
        if (cut == 0) {
            real = realpath("/", nullptr);
        } else {
            full[cut] = 0;
            real = realpath(full, nullptr);
            full[cut] = saved;
        }
        if (real) {
            size_t rn = strlen(real);
            if (rn == 1) rn = 0;  // "/" itself: the rest begins with '/'
            size_t rest = strlen(full + cut);
            bool fits = rn + rest < size;
            if (fits) {
                memcpy(out, real, rn);
                memcpy(out + rn, full + cut, rest + 1);
            }
            free(real);
            return fits;
        }
        if (cut == 0) break;
        --cut;
    }
    return put(out, size, full);
}

bool plat_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool plat_follow_links(const char* path, char* out, size_t size) {
    if (!path || !put(out, size, path)) return false;
    // More links than this is a loop; the path then fails where it is used.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char target[PATH_MAX];
        const ssize_t n = readlink(out, target, sizeof target - 1);
        if (n <= 0) return true;
        target[n] = 0;
        if (target[0] == '/') {
            if (!put(out, size, target)) return false;
            continue;
        }
        // A relative target is taken from the link's folder.
        const char* slash = strrchr(out, '/');
        const size_t lead = slash ? size_t(slash - out) + 1 : 0;
        if (lead + size_t(n) >= size) return false;
        memcpy(out + lead, target, size_t(n) + 1);
    }
    return true;
}

size_t plat_name_max(const char* folder) {
    const long n = pathconf(folder, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : 255;
}

namespace {

// "NAME.tmp-PID-N": the process id of a temporary file's name, 0 when the
// name has not that form.
unsigned long temporary_owner(const char* name) {
    const char* mark = nullptr;
    for (const char* p = strstr(name, ".tmp-"); p; p = strstr(p + 1, ".tmp-")) mark = p;
    if (!mark || mark == name) return 0;
    const char* p = mark + 5;
    unsigned long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) pid = pid * 10 + unsigned(*p - '0');
    if (digits == 0 || *p++ != '-') return 0;
    int attempt_digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++attempt_digits;
    return attempt_digits >= 1 && attempt_digits <= 2 && *p == 0 ? pid : 0;
}

}  // namespace

void plat_remove_stale_temporaries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    const unsigned long self = static_cast<unsigned long>(getpid());
    while (dirent* e = readdir(dir)) {
        const unsigned long pid = temporary_owner(e->d_name);
        if (pid == 0 || pid == self || pid > 0x7FFFFFFFul) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

void plat_hold_stop_signals(bool hold) {
    static int depth = 0;
    static sigset_t before;
    if (hold && depth++ == 0) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGHUP);
        sigaddset(&stop, SIGQUIT);
        pthread_sigmask(SIG_BLOCK, &stop, &before);
    } else if (!hold && depth > 0 && --depth == 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

bool plat_path_is_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

uint64_t plat_perf_counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t plat_perf_frequency() { return 1000000000ull; }

void plat_sleep_ms(unsigned ms) {
    timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

// ---------------------------------------------------------------------------
// IPv4 stream sockets

bool plat_net_start() { return true; }
void plat_net_stop() {}

namespace {

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int plat_tcp_listen(const char* ipv4, int port, int backlog) {
    if (port < 1 || port > 65535) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
        !set_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int plat_tcp_accept(int listener) {
    int fd;
    do {
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return -1;
    if (!set_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

long plat_tcp_recv(int socket, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    return would_block(errno) ? PLAT_WOULD_BLOCK : PLAT_NET_ERROR;
}

long plat_tcp_send(int socket, const void* data, size_t size) {
    ssize_t n;
    do {
        n = send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    return would_block(errno) ? PLAT_WOULD_BLOCK : PLAT_NET_ERROR;
}

void plat_tcp_close(int socket) {
    if (socket >= 0) close(socket);
}

bool plat_regular_file_size(FILE* stream, uint64_t* size) {
    struct stat st;
    if (!stream || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
