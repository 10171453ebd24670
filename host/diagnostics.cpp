// Diagnostics sessions. Error lines always go to standard error; a session
// adds a log file named by the start time, process id and session number,
// into which standard output and error are redirected (unless they already go
// to a file or a pipe), with notes, heartbeats and an exit note.
//
// Crash support: the fatal signals (segmentation fault, bus error, illegal
// instruction, arithmetic fault) and abort run a handler on an alternate
// stack that writes one CRASH line straight to the log's descriptor, takes the
// crashing thread's return addresses, and hands over to a worker thread that
// writes the crash report beside the log (".dmp": the signal, the stack trace
// with the names the C library can give, and the process's memory map, so the
// addresses can be resolved against the program later). The crash then ends
// the process by the signal's default action; an abort ends it with exit
// code 3. Everything the handler touches is async-signal-safe.
#include "host/diagnostics.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace {

constexpr size_t PATH_CAP = 4096;
constexpr size_t PROGRAM_PATH_MAX = 3999;  // characters of the program's path
constexpr size_t ALT_STACK_BYTES = 64 * 1024;
constexpr int CRASH_WAIT_MS = 10000;
constexpr int BACKTRACE_MAX = 64;
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int CRASH_SIGNAL_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];

FILE* s_log = nullptr;
uint8_t s_startup = 0;
uint8_t s_err_redirected = 0;
uint32_t s_session = 0;
uint16_t s_pc = 0;
uint64_t s_cycles = 0;
uint64_t s_frame = 0;
uint8_t s_exiting = 0;
uint8_t s_exit_registered = 0;
int s_log_handle = -1;
std::atomic<int> s_crashing{0};
std::atomic<int> s_shutdown{0};

// The crash hand-off: a byte in the request pipe wakes the worker, a byte in
// the done pipe tells the crashing thread the report is written.
int s_request[2] = {-1, -1};
int s_done[2] = {-1, -1};
pthread_t s_worker;
bool s_worker_running = false;
bool s_backtrace_ready = false;

struct sigaction s_old_crash[CRASH_SIGNAL_COUNT];
struct sigaction s_old_abort;
stack_t s_old_stack;
void* s_alt_stack = nullptr;

char s_dump_path[PATH_CAP];
char s_log_path[PATH_CAP];
uint8_t s_log_failed = 0;  // a write into the log failed; said once

// What the handler saw, for the worker.
int s_crash_signal = 0;
int s_crash_code = 0;
void* s_crash_address = nullptr;
unsigned long s_crash_thread = 0;
void* s_crash_frames[BACKTRACE_MAX];
int s_crash_frame_count = 0;

int s_saved_out = -1;
int s_saved_err = -1;

// ---- async-signal-safe text ----

// A fixed line buffer filled without the C library's formatting.
struct safe_line {
    char text[512];
    size_t length = 0;

    void put(const char* s) {
        while (*s && length < sizeof text) text[length++] = *s++;
    }
    void put_unsigned(unsigned long long value, unsigned base, int min_digits = 1) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value && n < 32);
        while (n < min_digits && n < 32) digits[n++] = '0';
        while (n > 0 && length < sizeof text) text[length++] = digits[--n];
    }
    void put_signed(long long value) {
        if (value < 0) {
            put("-");
            put_unsigned(0ull - (unsigned long long)value, 10);
        } else {
            put_unsigned((unsigned long long)value, 10);
        }
    }
    void put_pointer(const void* p) {
        put("0x");
        put_unsigned((unsigned long long)(uintptr_t)p, 16);
    }
};

// Writes the whole text; 0, or the reason it could not (a full disk, a closed
// reader). Safe in a signal handler.
int write_all(int fd, const char* data, size_t length) {
    if (fd < 0) return EBADF;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        data += n;
        length -= size_t(n);
    }
    return 0;
}

unsigned long thread_id() { return (unsigned long)syscall(SYS_gettid); }

// ---- the log ----

// A write into the log that failed (a full disk): said once per session on
// the standard error from before the session (the log may be where standard
// error goes now).
void check_log() {
    if (!s_log || s_log_failed || (!std::ferror(s_log) && std::fflush(s_log) == 0)) return;
    const int error = errno ? errno : EIO;
    s_log_failed = 1;
    std::clearerr(s_log);
    safe_line line;
    line.put("[diagnostics] Cannot write the session log (errno=");
    line.put_signed(error);
    line.put(")\n");
    write_all(s_saved_err >= 0 ? s_saved_err : STDERR_FILENO, line.text, line.length);
}

void vnote(const char* format, va_list args) {
    if (!s_log) return;
    errno = 0;
    std::fputs("[diagnostics] ", s_log);
    std::vfprintf(s_log, format, args);
    std::fputc('\n', s_log);
    check_log();
}

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vnote(format, args);
    va_end(args);
}

// Formats into out; false when the text does not fit whole.
bool format_path(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool format_path(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    return n >= 0 && size_t(n) < size;
}

// Creates every missing folder of path; false when the last one cannot be had.
bool make_dirs(const char* path) {
    char partial[PATH_CAP];
    size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) return false;
    std::memcpy(partial, path, length + 1);
    for (size_t i = 1; i < length; ++i) {
        if (partial[i] != '/') continue;
        partial[i] = 0;
        plat_make_dir(partial);
        partial[i] = '/';
    }
    return plat_make_dir(partial);
}

// Start time of the session, the same for both tries.
struct session_stamp {
    struct tm utc;
    unsigned millisecond;
};

session_stamp now_utc() {
    session_stamp s{};
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    gmtime_r(&seconds, &s.utc);
    s.millisecond = unsigned(ts.tv_nsec / 1000000);
    return s;
}

// Creates the folder and, inside it, a new log file; sets the dump path. The
// descriptor, or -1 with errno set (ENAMETOOLONG when the names do not fit).
int create_log(const char* folder, const session_stamp& t) {
    char base[PATH_CAP], log_path[PATH_CAP];
    if (!format_path(base, sizeof base, "%s/carvallex-%04u%02u%02u-%02u%02u%02u-%03u-%lu-%u", folder,
                     unsigned(t.utc.tm_year + 1900), unsigned(t.utc.tm_mon + 1), unsigned(t.utc.tm_mday),
                     unsigned(t.utc.tm_hour), unsigned(t.utc.tm_min), unsigned(t.utc.tm_sec), t.millisecond,
                     plat_process_id(), s_session) ||
        !format_path(log_path, sizeof log_path, "%s.log", base) ||
        !format_path(s_dump_path, sizeof s_dump_path, "%s.dmp", base)) {
        s_dump_path[0] = 0;
        errno = ENAMETOOLONG;
        return -1;
    }
    make_dirs(folder);
    int fd = plat_create_exclusive(log_path, nullptr);
    if (fd < 0) s_dump_path[0] = 0;
    else std::memcpy(s_log_path, log_path, sizeof s_log_path);
    return fd;
}

// The per-user folder of the fallback try: LOCALAPPDATA when set, else the
// user's state folder (XDG_STATE_HOME, else ~/.local/state).
bool user_folder(char* out, size_t size) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local)
        return std::strlen(local) <= 3949 && format_path(out, size, "%s/Carvallex/diagnostics", local);
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) return format_path(out, size, "%s/Carvallex/diagnostics", state);
    const char* home = std::getenv("HOME");
    if (home && *home) return format_path(out, size, "%s/.local/state/Carvallex/diagnostics", home);
    return false;
}

// ---- stream redirection ----

// Points the stream's descriptor at the log, keeping a duplicate of the old
// one in *saved; a stream that already goes to a file or a pipe is left.
void redirect(FILE* stream, int* saved) {
    int fd = fileno(stream);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return;
    } else {
        if (!std::freopen("/dev/null", "w", stream)) return;
        fd = fileno(stream);
        if (fd < 0) return;
    }
    std::fflush(stream);
    // The copy stays above the standard streams, so it never takes the
    // number of one that is closed.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) return;
    if (dup2(s_log_handle, fd) < 0) {
        close(copy);
        return;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    *saved = copy;
}

void restore(FILE* stream, int* saved) {
    if (*saved < 0) return;
    std::fflush(stream);
    int fd = fileno(stream);
    if (fd >= 0) dup2(*saved, fd);
    close(*saved);
    *saved = -1;
}

// ---- crash path ----

void close_pipe(int p[2]) {
    for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) {
            close(p[i]);
            p[i] = -1;
        }
}

// The worker's crash report: signal, stack trace and memory map.
int write_crash_report() {
    if (!s_dump_path[0]) return ENOENT;
    int fd = plat_create_exclusive(s_dump_path, nullptr);
    if (fd < 0) return errno;
    safe_line head;
    head.put("signal=");
    head.put_signed(s_crash_signal);
    head.put(" code=");
    head.put_signed(s_crash_code);
    head.put(" address=");
    head.put_pointer(s_crash_address);
    head.put(" thread=");
    head.put_unsigned(s_crash_thread, 10);
    head.put("\nstack:\n");
    // A report cut short (a full disk) is a failed one: the first failure is kept.
    int error = write_all(fd, head.text, head.length);
    if (s_crash_frame_count > 0 && !error) {
        // The stack lines report no failure of their own: the file must have grown.
        const off_t before = lseek(fd, 0, SEEK_CUR);
        backtrace_symbols_fd(s_crash_frames, s_crash_frame_count, fd);
        if (before >= 0 && lseek(fd, 0, SEEK_CUR) <= before) error = ENOSPC;
    }
    static const char maps_head[] = "memory map:\n";
    if (!error) error = write_all(fd, maps_head, sizeof maps_head - 1);
    int maps = error ? -1 : open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while (!error && (n = read(maps, buffer, sizeof buffer)) > 0) error = write_all(fd, buffer, size_t(n));
        close(maps);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (error) plat_remove_file(s_dump_path);
    return error;
}

void* dump_worker(void*) {
    plat_thread_leaves_stop_signals();
    char byte;
    while (read(s_request[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (!s_shutdown.load()) {
        int error = write_crash_report();
        safe_line line;
        line.put("[diagnostics] crash report=");
        line.put(error ? "failed" : "written");
        line.put(" errno=");
        line.put_signed(error);
        line.put("\n");
        write_all(s_log_handle, line.text, line.length);
    }
    write_all(s_done[1], "d", 1);
    return nullptr;
}

// Runs once per process, on the first crashing thread; any later one waits
// for the first to end the process.
void crash_path(int signal, const siginfo_t* info) {
    int expected = 0;
    if (!s_crashing.compare_exchange_strong(expected, 1)) {
        for (;;) pause();
    }
    s_crash_signal = signal;
    s_crash_code = info ? info->si_code : 0;
    s_crash_address = info ? info->si_addr : nullptr;
    s_crash_thread = thread_id();
    if (s_backtrace_ready) s_crash_frame_count = backtrace(s_crash_frames, BACKTRACE_MAX);

    safe_line line;
    line.put("[diagnostics] CRASH signal=");
    line.put_signed(signal);
    line.put(" code=");
    line.put_signed(s_crash_code);
    line.put(" address=");
    line.put_pointer(s_crash_address);
    line.put(" thread=");
    line.put_unsigned(s_crash_thread, 10);
    line.put(" frame=");
    line.put_unsigned(s_frame, 10);
    line.put(" cycles=");
    line.put_unsigned(s_cycles, 10);
    line.put(" pc=");
    line.put_unsigned(s_pc, 16, 4);
    line.put("\n");
    write_all(s_log_handle, line.text, line.length);
    fsync(s_log_handle);

    write_all(s_request[1], "r", 1);
    struct pollfd done = {s_done[0], POLLIN, 0};
    while (poll(&done, 1, CRASH_WAIT_MS) < 0 && errno == EINTR) {
    }
}

void crash_signal(int signal, siginfo_t* info, void*) {
    crash_path(signal, info);
    // End the process by the signal's own default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void abort_signal(int signal, siginfo_t* info, void*) {
    crash_path(signal, info);
    _exit(3);
}

void start_crash_support() {
    if (pipe2(s_request, O_CLOEXEC) != 0 || pipe2(s_done, O_CLOEXEC) != 0) {
        close_pipe(s_request);
        close_pipe(s_done);
        return;
    }
    s_shutdown.store(0);
    s_crashing.store(0);
    // Loads the unwinder now: the first backtrace may allocate, which a
    // signal handler must not.
    void* warm[4];
    s_backtrace_ready = backtrace(warm, 4) > 0;
    if (pthread_create(&s_worker, nullptr, dump_worker, nullptr) != 0) return;
    s_worker_running = true;

    s_alt_stack = std::malloc(ALT_STACK_BYTES);
    if (s_alt_stack) {
        stack_t st{};
        st.ss_sp = s_alt_stack;
        st.ss_size = ALT_STACK_BYTES;
        if (sigaltstack(&st, &s_old_stack) != 0) {
            std::free(s_alt_stack);
            s_alt_stack = nullptr;
        }
    }
    // Every crash signal stays blocked while one is handled, so a fault inside
    // the handler ends the process instead of re-entering it.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    for (int signal : CRASH_SIGNALS) sigaddset(&sa.sa_mask, signal);
    sigaddset(&sa.sa_mask, SIGABRT);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_sigaction = crash_signal;
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i) sigaction(CRASH_SIGNALS[i], &sa, &s_old_crash[i]);
    sa.sa_sigaction = abort_signal;
    sigaction(SIGABRT, &sa, &s_old_abort);
}

void stop_crash_support() {
    if (s_worker_running) {
        for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i) sigaction(CRASH_SIGNALS[i], &s_old_crash[i], nullptr);
        sigaction(SIGABRT, &s_old_abort, nullptr);
        if (s_alt_stack) {
            sigaltstack(&s_old_stack, nullptr);
            std::free(s_alt_stack);
            s_alt_stack = nullptr;
        }
        s_shutdown.store(1);
        write_all(s_request[1], "s", 1);
        pthread_join(s_worker, nullptr);
        s_worker_running = false;
    }
    close_pipe(s_request);
    close_pipe(s_done);
}

// ---- platform notes ----

void note_cpu() {
    FILE* f = file_open_read("/proc/cpuinfo", UINT64_MAX, nullptr, nullptr);
    if (!f) return;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char* value = std::strchr(line, ':');
        if (!value) break;
        value++;
        while (*value == ' ' || *value == '\t') value++;
        line[std::strcspn(line, "\n")] = 0;
        int sse2 = 0;
#if defined(__x86_64__) || defined(__i386__)
        sse2 = __builtin_cpu_supports("sse2") ? 1 : 0;
#endif
        note("CPU=%s SSE2=%d", value, sse2);
        break;
    }
    std::fclose(f);
}

void note_platform(const char* program) {
    note("Linux pid=%lu crash_handler=%s backtrace=%s processors=%ld", plat_process_id(),
         s_worker_running ? "ready" : "unavailable", s_backtrace_ready ? "ready" : "unavailable",
         sysconf(_SC_NPROCESSORS_ONLN));
    note_cpu();
    Dl_info info{};
    void* base = dladdr(reinterpret_cast<void*>(&cyc_diagnostics_enable), &info) ? info.dli_fbase : nullptr;
    note("executable=%s module_base=%p", program, base);
    struct utsname u {};
    if (uname(&u) == 0) note("Linux version=%s build=%s machine=%s", u.release, u.version, u.machine);
}

// The standard streams back where they were, and the log closed.
void close_log() {
    restore(stdout, &s_saved_out);
    restore(stderr, &s_saved_err);
    s_err_redirected = 0;
    std::fclose(s_log);
    s_log = nullptr;
    s_log_handle = -1;
}

void exit_handler() {
    if (!s_log) return;
    if (!s_exiting) note("process exit without recorded return code");
    cyc_diagnostics_disable();
}

}  // namespace

bool cyc_diagnostics_enable() {
    if (s_log) return true;
    s_session++;

    const session_stamp t = now_utc();
    char program[PATH_CAP] = "";
    bool have_program = plat_module_path(program, PROGRAM_PATH_MAX + 1);
    const char* env = std::getenv("CARVALLEX_DIAGNOSTICS_DIR");
    bool env_set = env && *env;
    int fd = -1;
    int error = ENOENT;
    if (have_program) {
        char folder[PATH_CAP];
        bool named;
        if (env_set) {
            named = format_path(folder, sizeof folder, "%s", env);
        } else {
            char* slash = std::strrchr(program, '/');
            int dir_length = slash ? int(slash - program) : 1;
            named = format_path(folder, sizeof folder, "%.*s/diagnostics", dir_length, slash ? program : ".");
        }
        fd = named ? create_log(folder, t) : -1;
        error = named ? errno : ENAMETOOLONG;
        if (fd < 0 && !env_set && user_folder(folder, sizeof folder)) {
            fd = create_log(folder, t);
            error = errno;
        }
    }
    if (fd < 0) {
        std::fprintf(stderr, "[diagnostics] Cannot create a session log (errno=%d)\n", error);
        std::fflush(stderr);
        return false;
    }
    // A log that took the number of a closed standard stream would be written
    // through that stream too: it moves above them, and the stream is then
    // redirected into it like any other.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
        if (fd < 0) {
            std::fprintf(stderr, "[diagnostics] Cannot create a session log (errno=%d)\n", errno);
            std::fflush(stderr);
            return false;
        }
    }
    FILE* log = fdopen(fd, "w");
    if (!log) {
        int e = errno;
        close(fd);
        std::fprintf(stderr, "[diagnostics] Cannot create a session log (errno=%d)\n", e);
        std::fflush(stderr);
        return false;
    }
    std::setvbuf(log, nullptr, _IONBF, 0);
    s_log = log;
    s_log_handle = fd;
    s_log_failed = 0;
    s_frame = s_cycles = 0;
    s_pc = 0;
    s_exiting = 0;
    if (!s_exit_registered) {
        std::atexit(exit_handler);
        s_exit_registered = 1;
    }
    redirect(stdout, &s_saved_out);
    redirect(stderr, &s_saved_err);
    s_err_redirected = s_saved_err >= 0;

    note("session version=%s revision=%s pointer_bits=%u time=UTC backend=cycle", "development", "unknown",
         unsigned(sizeof(void*) * 8));
    if (s_log_failed) {
        // Nothing can be written (said once above): no session, no empty log.
        close_log();
        plat_remove_file(s_log_path);
        return false;
    }
    start_crash_support();
    note_platform(program);
    return true;
}

void cyc_diagnostics_startup() {
    s_startup = 1;
    cyc_diagnostics_enable();
    cyc_diagnostics_note("startup: entered main; initializing host");
}

void cyc_diagnostics_sync() {
    if (s_startup) cyc_diagnostics_enable();
}

void cyc_diagnostics_disable() {
    if (!s_log) return;
    note("diagnostics stopped frame=%llu cycles=%llu pc=%04X", (unsigned long long)s_frame,
         (unsigned long long)s_cycles, unsigned(s_pc));
    stop_crash_support();
    close_log();
}

void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    if (s_log && !s_err_redirected) {
        va_start(args, format);
        errno = 0;
        std::vfprintf(s_log, format, args);
        va_end(args);
        check_log();
    }
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void cyc_diagnostics_note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vnote(format, args);
    va_end(args);
}

void cyc_diagnostics_exit(int code) {
    s_exiting = 1;
    note("exit code=%d frame=%llu cycles=%llu pc=%04X", code, (unsigned long long)s_frame,
         (unsigned long long)s_cycles, unsigned(s_pc));
}

bool cyc_diagnostics_active() { return s_log != nullptr; }

void cyc_diagnostics_frame(uint64_t frame, uint64_t cycles, uint16_t pc) {
    if (!s_log) return;
    s_frame = frame;
    s_cycles = cycles;
    s_pc = pc;
    if (frame == 1 || frame % 300 == 0)
        note("heartbeat frame=%llu cycles=%llu pc=%04X", (unsigned long long)frame, (unsigned long long)cycles,
             unsigned(pc));
}

void* cyc_diagnostics_provider(void* value) { return value; }
