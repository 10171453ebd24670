// Diagnostics sessions, each run in a child process with the session folder
// set to a fresh temporary folder: log names and notes, heartbeats and the
// exit note, standard-stream redirection and its undoing, the crash line of a
// segmentation fault, abort's exit code and refused folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/diagnostics.h"

namespace diagnostics_test {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written, so exact comparisons hold. A file that cannot be opened
// reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Everything left to read from a descriptor, which is then closed.
std::string read_to_end(int fd) {
    // The loop stops at end of file or on an error. On a socket, end of file comes once every copy
    // of the other end is closed, so a caller must close its own copy of that end first or this
    // read blocks.
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fd);
    return text;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// Gives each test its own temporary folder and runs the diagnostics calls in forked children,
// since they redirect streams, crash or end the process. The parent then judges the wait status
// and the files left behind.
class Diagnostics : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/ferl-diag-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs body in a child whose session folder is `folder` (the temporary
    // folder when empty) and whose standard output and error go to the given
    // descriptors (the null device when -1); the body ends with _exit(0)
    // unless it ends the process itself. Returns the wait status.
    int run_child(const std::function<void()>& body, int out_fd = -1, int err_fd = -1,
                  const std::string& folder = "") {
        // Text still buffered at the fork would exist in both processes, and the child could flush
        // its copy into the redirected output that a test compares exactly.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the variable changes in the child and the test process keeps
            // its own environment.
            setenv("CARVALLEX_DIAGNOSTICS_DIR", folder.empty() ? dir.c_str() : folder.c_str(), 1);
            int null_fd = open("/dev/null", O_WRONLY);
            // Redirecting the descriptors themselves covers stdio and direct writes alike. What
            // they point at matters to the tests: the null device is a character device, while
            // file_fd gives a regular file.
            dup2(out_fd >= 0 ? out_fd : null_fd, 1);
            dup2(err_fd >= 0 ? err_fd : null_fd, 2);
            body();
            // _exit skips exit handlers and stdio flushing, so the child never returns into the
            // test runner. A body that needs buffered output or exit-time work must flush or call
            // std::exit itself.
            _exit(0);
        }
        int status = 0;
        // Blocks until the child has ended, so its files are complete when the caller looks at
        // them.
        waitpid(pid, &status, 0);
        last_pid = pid;
        return status;
    }
    // Process id of the most recent child, kept because the session log names contain it.
    pid_t last_pid = 0;

    std::vector<fs::path> files(const std::string& extension) const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == extension) out.push_back(entry.path());
        // Directory order is unspecified. The log names hold time, pid and session number in that
        // order, so sorting puts the first session of a child before its second.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no log it
    // returns an empty string, so the caller's own checks go on and fail too.
    std::string only_log() const {
        std::vector<fs::path> logs = files(".log");
        EXPECT_EQ(logs.size(), 1u);
        return logs.empty() ? std::string() : read_file(logs[0]);
    }
    // The caller closes the descriptor. O_TRUNC empties a file left by an earlier round, so a loop
    // can reuse one name.
    int file_fd(const char* name) const {
        return open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
};

// A segmentation fault: a read of a page with no access. Ends with 11 or 12
// when the fault does not come.
void read_unmapped_page() {
    // The page is mapped but unreadable, so the fault is certain at a valid non-null pointer.
    // Dereferencing null would be undefined behaviour that the compiler may remove or rewrite.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) _exit(11);
    // Without volatile the unused read could be optimized away and no fault would come.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(page);
    (void)*p;
    _exit(12);
}

// WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal matches no
// code.
bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace

TEST_F(Diagnostics, SessionLogIsNamedByTimePidAndSessionAndHoldsTheNotes) {
    int status = run_child([] {
        // Failed expectations in the child would not reach the parent's test result, so each
        // failed step ends the child with its own exit code, which the parent prints.
        if (!cyc_diagnostics_enable() || !cyc_diagnostics_active()) _exit(10);
        cyc_diagnostics_note("hello %d", 5);
        cyc_diagnostics_disable();
        if (cyc_diagnostics_active()) _exit(11);
        cyc_diagnostics_note("not written anywhere");
        // A second session in the same process opens a new file, which has the same pid and
        // session number 2.
        if (!cyc_diagnostics_enable()) _exit(12);
        cyc_diagnostics_disable();
    });
    ASSERT_TRUE(exited_with(status, 0)) << status;
    std::vector<fs::path> logs = files(".log");
    ASSERT_EQ(logs.size(), 2u);
    const std::string pid = std::to_string(last_pid);
    for (int i = 0; i < 2; ++i) {
        const std::regex pattern("carvallex-\\d{8}-\\d{6}-\\d{3}-" + pid + "-" + std::to_string(i + 1) + "\\.log");
        EXPECT_TRUE(std::regex_match(logs[i].filename().string(), pattern)) << logs[i];
    }
    const std::string first = read_file(logs[0]);
    // rfind with position 0 can match only at the start of the text, so this requires the session
    // line to be the first thing in the log.
    EXPECT_EQ(first.rfind("[diagnostics] session version=development revision=unknown pointer_bits=64 "
                          "time=UTC backend=cycle\n",
                          0),
              0u)
        << first;
    EXPECT_NE(first.find("\n[diagnostics] hello 5\n"), std::string::npos);
    EXPECT_NE(first.find("[diagnostics] Linux pid=" + pid + " crash_handler=ready"), std::string::npos);
    // No frame was reported in this session, so the stop line shows zeros for frame, cycles and
    // pc.
    EXPECT_NE(first.find("[diagnostics] diagnostics stopped frame=0 cycles=0 pc=0000\n"), std::string::npos);
    // The note made between the two sessions must be dropped: it may neither reach the closed log
    // nor be held back for the next one.
    EXPECT_EQ(first.find("not written"), std::string::npos);
    EXPECT_EQ(read_file(logs[1]).find("not written"), std::string::npos);
}

TEST_F(Diagnostics, StartupNotesItselfAndSyncOpensOnlyAfterAStartupRequest) {
    int status = run_child([] {
        // Before any startup request sync must leave diagnostics off. After startup and disable
        // the same call has to open a session again, which gives the second log.
        cyc_diagnostics_sync();
        if (cyc_diagnostics_active()) _exit(10);
        cyc_diagnostics_startup();
        cyc_diagnostics_disable();
        cyc_diagnostics_sync();
        if (!cyc_diagnostics_active()) _exit(11);
        cyc_diagnostics_disable();
    });
    ASSERT_TRUE(exited_with(status, 0)) << status;
    std::vector<fs::path> logs = files(".log");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(read_file(logs[0]).find("[diagnostics] startup: entered main; initializing host\n"),
              std::string::npos);
}

TEST_F(Diagnostics, HeartbeatsAtFrameOneAndEveryThreeHundredthThenTheExitNote) {
    struct Case {
        // Selects whether the exit code is recorded before the process ends. The two exit notes
        // exclude each other, so each case also names text that must be absent.
        bool record_exit;
        const char* ending;
        const char* absent;
    } cases[] = {
        {true, "[diagnostics] exit code=7 frame=700 cycles=70000 pc=82BC\n", "without recorded"},
        {false, "[diagnostics] process exit without recorded return code\n", "exit code="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        int status = run_child([&] {
            if (!cyc_diagnostics_enable()) _exit(10);
            // Each frame gets distinct values so that a line can be tied to its frame: frame 300
            // reports 30000 cycles and pc 0x8000 + 0x12C = 812C. Of 700 frames, 1, 300 and 600
            // give a heartbeat.
            for (uint64_t f = 1; f <= 700; ++f) cyc_diagnostics_frame(f, f * 100, uint16_t(0x8000 + f));
            if (c.record_exit) cyc_diagnostics_exit(7);
            // std::exit and not _exit: the notes checked below are written while the process
            // exits, and in the second case nothing else asks for them.
            std::exit(7);
        });
        ASSERT_TRUE(exited_with(status, 7)) << status;
        const std::string log = only_log();
        EXPECT_EQ(count_of(log, "heartbeat"), 3) << log;
        EXPECT_NE(log.find("[diagnostics] heartbeat frame=1 cycles=100 pc=8001\n"), std::string::npos);
        EXPECT_NE(log.find("[diagnostics] heartbeat frame=300 cycles=30000 pc=812C\n"), std::string::npos);
        EXPECT_NE(log.find("[diagnostics] heartbeat frame=600 cycles=60000 pc=8258\n"), std::string::npos);
        EXPECT_NE(log.find(c.ending), std::string::npos) << log;
        EXPECT_EQ(log.find(c.absent), std::string::npos);
        EXPECT_NE(log.find("[diagnostics] diagnostics stopped frame=700 cycles=70000 pc=82BC\n"),
                  std::string::npos);
        // The next case calls only_log, which expects a single log in the folder.
        for (const fs::path& p : files(".log")) fs::remove(p);
    }
}

TEST_F(Diagnostics, ErrorLineIsWrittenOnceWhereverStandardErrorGoes) {
    // Standard error on a character device is redirected into the log; on a
    // file it stays, and the log gets its own copy.
    for (bool err_to_file : {false, true}) {
        SCOPED_TRACE(err_to_file ? "stderr to a file" : "stderr redirected");
        // With -1 run_child uses the null device, which is the character device case.
        int err_fd = err_to_file ? file_fd("stderr.txt") : -1;
        int status = run_child(
            [] {
                if (!cyc_diagnostics_enable()) _exit(10);
                cyc_diagnostics_error("broken %s\n", "cartridge");
                // Leaving by _exit without closing the session means the line must already be in
                // the log when the error call returns.
                _exit(0);
            },
            -1, err_fd);
        if (err_fd >= 0) close(err_fd);
        ASSERT_TRUE(exited_with(status, 0)) << status;
        EXPECT_EQ(count_of(only_log(), "broken cartridge\n"), 1);
        if (err_to_file) {
            // Comparing the whole file also shows that no other session text went to the caller's
            // standard error.
            EXPECT_EQ(read_file(dir / "stderr.txt"), "broken cartridge\n");
        }
        for (const fs::path& p : files(".log")) fs::remove(p);
    }
}

TEST_F(Diagnostics, WithoutASessionErrorsGoToStandardErrorAndNotesNowhere) {
    int out_fd = file_fd("out.txt"), err_fd = file_fd("err.txt");
    int status = run_child(
        [] {
            // None of these calls may open a session by itself, even though the child has a usable
            // folder set.
            cyc_diagnostics_note("quiet");
            cyc_diagnostics_frame(300, 1, 2);
            cyc_diagnostics_exit(0);
            cyc_diagnostics_error("loud %d\n", 1);
            // A normal exit also runs the exit-time path, which has to stay silent when no session
            // was opened.
            std::exit(0);
        },
        out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    ASSERT_TRUE(exited_with(status, 0)) << status;
    EXPECT_EQ(read_file(dir / "out.txt"), "");
    EXPECT_EQ(read_file(dir / "err.txt"), "loud 1\n");
    EXPECT_TRUE(files(".log").empty());
}

TEST_F(Diagnostics, OutputAlreadyInAFileStaysAndStopRestoresStandardError) {
    int out_fd = file_fd("out.txt");
    int pair[2];
    // Standard error becomes a socket here, which is redirected during the session, while standard
    // output is a regular file and stays where it is.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int status = run_child(
        [] {
            if (!cyc_diagnostics_enable()) _exit(10);
            std::printf("to the file\n");
            std::fprintf(stderr, "during the session\n");
            cyc_diagnostics_disable();
            std::fprintf(stderr, "after the session\n");
            std::printf("after on stdout\n");
            // Standard output to a file is buffered and _exit does not flush it, so without this
            // the text could be lost.
            std::fflush(stdout);
            _exit(0);
        },
        out_fd, pair[1]);
    close(out_fd);
    // While the parent holds this end open, read_to_end would never see end of file.
    close(pair[1]);
    ASSERT_TRUE(exited_with(status, 0)) << status;
    const std::string socket_text = read_to_end(pair[0]);
    // An exact match shows both halves: the line printed during the session did not reach the
    // socket, and the line after it did.
    EXPECT_EQ(socket_text, "after the session\n");
    EXPECT_EQ(read_file(dir / "out.txt"), "to the file\nafter on stdout\n");
    const std::string log = only_log();
    EXPECT_NE(log.find("during the session\n"), std::string::npos);
    EXPECT_EQ(log.find("after"), std::string::npos);
    EXPECT_EQ(log.find("to the file"), std::string::npos);
}

TEST_F(Diagnostics, SegmentationFaultLeavesTheCrashLineAndAReport) {
    int status = run_child([] {
        if (!cyc_diagnostics_enable()) _exit(10);
        // The crash line reports the values of the last frame call, so these numbers have to come
        // back in it, with pc in hexadecimal.
        cyc_diagnostics_frame(42, 123456, 0xC123);
        read_unmapped_page();
    });
    // Writing the crash line must not swallow the fault: the child still has to die from the
    // signal itself.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    const std::string log = only_log();
    // Code, address and thread differ between runs and are matched by form. Signal 11 is SIGSEGV
    // on Linux.
    const std::regex crash("\\[diagnostics\\] CRASH signal=11 code=\\d+ address=0x[0-9A-F]+ thread=\\d+ "
                           "frame=42 cycles=123456 pc=C123\n");
    EXPECT_TRUE(std::regex_search(log, crash)) << log;
    EXPECT_NE(log.find("[diagnostics] crash report=written errno=0\n"), std::string::npos) << log;
    std::vector<fs::path> dumps = files(".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // Log and report share a name apart from the extension, so a report can be matched to its
    // session.
    EXPECT_EQ(dumps[0].stem(), files(".log")[0].stem());
    const std::string report = read_file(dumps[0]);
    EXPECT_EQ(report.rfind("signal=11 ", 0), 0u) << report;
    EXPECT_NE(report.find("\nstack:\n"), std::string::npos);
    EXPECT_NE(report.find("\nmemory map:\n"), std::string::npos);
}

TEST_F(Diagnostics, AbortEndsWithExitCodeThreeAfterTheCrashLine) {
    int status = run_child([] {
        if (!cyc_diagnostics_enable()) _exit(10);
        cyc_diagnostics_frame(9, 99, 0x1234);
        std::abort();
    });
    // Unlike the segmentation fault, abort ends as a normal exit with code 3 and not as death by
    // SIGABRT, although signal 6 is logged.
    ASSERT_TRUE(exited_with(status, 3)) << status;
    const std::string log = only_log();
    EXPECT_NE(log.find("[diagnostics] CRASH signal=6 "), std::string::npos) << log;
    EXPECT_NE(log.find(" frame=9 cycles=99 pc=1234\n"), std::string::npos) << log;
}

TEST_F(Diagnostics, UnwritableAndOverLongFoldersAreRefused) {
    // A regular file used as a parent folder makes the first case fail with ENOTDIR. In the third
    // case the slash at index 200 splits the name into parts of 200 and 3849 characters. That
    // folder path has 4072 characters, below Linux's 4096 limit, but its second part is too long
    // for a file name.
    std::ofstream(dir / "plain").put('x');
    const struct {
        std::string folder;
        int error;
    } cases[] = {
        {(dir / "plain" / "sub").string(), ENOTDIR},
        {dir.string() + "/" + std::string(5000, 'd'), ENAMETOOLONG},
        {dir.string() + "/" + std::string(4050, 'd').replace(200, 1, "/"), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        // Traces the length, since the names run to thousands of characters.
        SCOPED_TRACE(c.folder.size());
        int err_fd = file_fd("err.txt");
        int status = run_child(
            [] {
                if (cyc_diagnostics_enable() || cyc_diagnostics_active()) _exit(10);
                _exit(0);
            },
            -1, err_fd, c.folder);
        close(err_fd);
        ASSERT_TRUE(exited_with(status, 0)) << status;
        // The whole file is compared, so the refusal must be reported once and with the error of
        // this case.
        EXPECT_EQ(read_file(dir / "err.txt"),
                  "[diagnostics] Cannot create a session log (errno=" + std::to_string(c.error) + ")\n");
        EXPECT_TRUE(files(".log").empty());
    }
}

// A disk that fills while the crash report is written: the report cut short
// is deleted and the log says it failed.
TEST_F(Diagnostics, ACrashReportCutShortIsDeletedAndLoggedAsFailed) {
    const fs::path folder = dir;
    int status = run_child([folder] {
        if (!cyc_diagnostics_enable()) _exit(10);
        uintmax_t log_size = 0;
        // The size of the log so far is the base for the limit set below.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".log") log_size = fs::file_size(entry.path());
        // Room for the crash lines in the log, not for the memory map of the report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is a size per file and holds for log and report alike. With a 200 byte log,
        // either file may reach 800 bytes: 600 more for the log, 800 in all for the report.
        rlimit limit{rlim_t(log_size + 600), rlim_t(log_size + 600)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(13);
        read_unmapped_page();
    });
    // A failed report must not change how the process ends.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    const std::string log = only_log();
    EXPECT_NE(log.find("[diagnostics] CRASH signal=11 "), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[diagnostics\\] crash report=failed errno=[1-9]\\d*\n"))) << log;
    EXPECT_EQ(log.find("crash report=written"), std::string::npos) << log;
    EXPECT_TRUE(files(".dmp").empty());
}

// A session log that cannot be written (a full disk): said once on standard
// error, the session is refused, and no empty log is left.
TEST_F(Diagnostics, ASessionLogThatCannotBeWrittenIsRefusedAndSaidOnce) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int status = run_child(
        [] {
            signal(SIGXFSZ, SIG_IGN);
            // With a limit of 0 a file can still be created but takes no bytes, so opening
            // succeeds and the first write fails. Sockets are not subject to the limit, so
            // standard error is one here.
            rlimit limit{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
            if (cyc_diagnostics_enable() || cyc_diagnostics_active()) _exit(10);
            // After the refusal the calls act as without a session: the note vanishes and the
            // error goes plainly to standard error.
            cyc_diagnostics_note("lost");
            cyc_diagnostics_error("after %d\n", 1);
            _exit(0);
        },
        -1, pair[1]);
    close(pair[1]);
    ASSERT_TRUE(exited_with(status, 0)) << status;
    const std::string err = read_to_end(pair[0]);
    EXPECT_EQ(err, "[diagnostics] Cannot write the session log (errno=" + std::to_string(EFBIG) + ")\nafter 1\n");
    EXPECT_TRUE(files(".log").empty());
}

// Standard error closed when the session opens: it is pointed at the log like
// any other stream, and an error line lands there once.
TEST_F(Diagnostics, WithStandardErrorClosedAnErrorLineLandsInTheLogOnce) {
    int status = run_child([] {
        // This frees descriptor 2, and the next file opened gets the lowest free number, so the
        // log itself may land on it. The line must still not be written twice.
        close(STDERR_FILENO);
        if (!cyc_diagnostics_enable()) _exit(10);
        cyc_diagnostics_error("broken %s\n", "cartridge");
        cyc_diagnostics_disable();
        _exit(0);
    });
    ASSERT_TRUE(exited_with(status, 0)) << status;
    EXPECT_EQ(count_of(only_log(), "broken cartridge\n"), 1);
}

}  // namespace diagnostics_test
