// A file changes only once its new content is whole: the content goes to a
// file of its own for the whole write, and the target is changed at the end
// by a rename or a copy into it. A write that ends early (given up, the run
// ended at once, the process killed), two writers of one file at once, a
// file-size limit, a nearly full disk, or a folder moved during the write:
// each leaves every target whole, as it was or as one writer wrote it, and
// nothing beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_out.h"
#include "platform/save_atomic.h"
#include "platform/stop_signals.h"
#include "tests/unit/file_ways.h"

namespace file_whole_test {

namespace {

using namespace file_ways;
using FileWhole = FileTest;

// The kinds of target a write may meet, each set up as TARGET with its old
// content (none for a new file).
enum class kind { NEW, ONE_LINK, TWO_LINKS, ATTRIBUTE, THEIRS };
struct target_kind {
    const char* label;
    kind what;
};
const target_kind TARGET_KINDS[] = {
    {"a new file", kind::NEW},
    {"one link", kind::ONE_LINK},
    {"two links", kind::TWO_LINKS},
    {"an extended attribute", kind::ATTRIBUTE},
    {"another user's", kind::THEIRS},
};

// Sets up the target; false when this system cannot make that kind (an
// attribute the file system does not take, another user's file without root).
bool make_target(const target_kind& k, const std::string& target, const std::string& old) {
    if (k.what == kind::THEIRS && getuid() != 0) return false;
    if (k.what == kind::NEW) return true;
    std::ofstream(target, std::ios::binary) << old;
    if (k.what == kind::TWO_LINKS && link(target.c_str(), (target + ".second").c_str()) != 0) return false;
    if (k.what == kind::ATTRIBUTE && setxattr(target.c_str(), "user.note", "kept", 4, 0) != 0) return false;
    if (k.what == kind::THEIRS && chown(target.c_str(), NOBODY, NOBODY) != 0) return false;
    return true;
}

// When the file at path was last written (0 when it is not there).
long long written_at(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec : 0;
}

// Whether the target is as make_target left it: its content, its links, and
// not written since (a write that was undone would have left its time).
bool as_it_was(const target_kind& k, const std::string& target, const std::string& old, long long when) {
    if (k.what == kind::NEW) return access(target.c_str(), F_OK) != 0;
    return read_file(target) == old && facts(target).links == (k.what == kind::TWO_LINKS ? 2u : 1u) &&
           written_at(target) == when;
}

}  // namespace

// A write that ends before its content is whole leaves every kind of target
// exactly as it was, whether it is given up, the run is ended at once, or
// the process is killed outright (also by a signal whose default ends it).
// An unnamed file of new content leaves nothing behind; a named one (where a
// file system has no unnamed files) is deleted by every end the process has
// a say in, and by the next write's sweep after a kill.
TEST_F(FileWhole, ATargetChangesOnlyOnceItsNewContentIsWhole) {
    const std::string old(300000, 'o');
    enum class ending { GIVEN_UP, ENDED_AT_ONCE, KILLED, DEFAULT_SIGNAL };
    const struct {
        const char* label;
        ending how;
    } endings[] = {{"given up", ending::GIVEN_UP},
                   {"ended at once", ending::ENDED_AT_ONCE},
                   {"SIGKILL", ending::KILLED},
                   {"SIGUSR1", ending::DEFAULT_SIGNAL}};
    const std::string target = path("t.log");
    for (const bool unnamed : {true, false}) {
        for (const target_kind& k : TARGET_KINDS) {
            for (const auto& e : endings) {
                SCOPED_TRACE(std::string(k.label) + ", " + e.label + (unnamed ? "" : ", named temporary file"));
                clear();
                if (!make_target(k, target, old)) continue;
                const long long when = written_at(target);
                const int code = run_in_child([&] {
                    file_replace_use_unnamed(unnamed);
                    int error = 0;
                    FILE* out = plat_out_open(target.c_str(), true, &error);
                    if (!out) return 1;
                    for (int i = 0; i < 2000; ++i) std::fputs("new content of the run, line after line\n", out);
                    std::fflush(out);
                    // Written, and the target not touched yet.
                    if (!as_it_was(k, target, old, when)) return 2;
                    switch (e.how) {
                    case ending::GIVEN_UP: plat_out_discard(out); return 0;
                    case ending::ENDED_AT_ONCE: plat_stop_now(0);
                    case ending::KILLED: raise(SIGKILL); break;
                    case ending::DEFAULT_SIGNAL: raise(SIGUSR1); break;
                    }
                    return 3;
                });
                const bool killed = e.how == ending::KILLED || e.how == ending::DEFAULT_SIGNAL;
                EXPECT_EQ(code, killed ? -1 : 0);
                EXPECT_TRUE(as_it_was(k, target, old, when));
                const bool leftover = !unnamed && killed;
                EXPECT_EQ(child_program::temporary_files(dir).empty(), !leftover)
                    << child_program::temporary_files(dir);
                if (leftover) {
                    EXPECT_EQ(run_in_child([&] { return write_plain(target, "after\n").empty() ? 0 : 1; }), 0);
                    EXPECT_EQ(child_program::temporary_files(dir), "");
                }
            }
        }
    }
}

// The runtime killed in the middle of a run, by SIGKILL or by a signal whose
// default ends it: every target, with one link or two, keeps its content.
TEST_F(FileWhole, ARunKilledMidwayLeavesItsTargetsAsTheyWere) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes"));
    const std::string old(3000000, 'o');
    for (const int signal : {SIGKILL, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        write("one.log", old);
        write("two.log", old);
        unlink(path("two-b.log").c_str());
        ASSERT_EQ(link(path("two.log").c_str(), path("two-b.log").c_str()), 0);
        pid_t pid = -1;
        ASSERT_EQ(child_program::spawn(pid,
                                       {FERL_RUNTIME_PATH, "game.nes", "--frames", "100000000", "--hash-out",
                                        "one.log", "--frame-log", "two.log"},
                                       path("out.txt"), path("err.txt"), dir),
                  0);
        // Until the outputs have written a good part.
        for (int i = 0; i < 6000 && child_program::new_content_size(pid, dir) < 200000; ++i) usleep(5000);
        EXPECT_GE(child_program::new_content_size(pid, dir), 200000) << read_file(path("err.txt"));
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(read_file(path("one.log")) == old);
        EXPECT_TRUE(read_file(path("two-b.log")) == old);
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
}

// Two writers of one file at once, each in a process of its own: the file
// (with two links, so it is copied into) ends as the last of them wrote it,
// whole, never a mix; a copy waits while another one holds the file.
TEST_F(FileWhole, TwoWritersOfOneFileLeaveOneWhole) {
    write("w.log", "old\n");
    ASSERT_EQ(link(path("w.log").c_str(), path("w2.log").c_str()), 0);
    const std::string a_text(400000, 'a'), b_text(100000, 'b');
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t a = fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
        // A writes half, lets B write whole, then writes the rest.
        int error = 0;
        FILE* out = plat_out_open(path("w.log").c_str(), false, &error);
        if (!out) _exit(1);
        std::fwrite(a_text.data(), 1, a_text.size() / 2, out);
        std::fflush(out);
        char go = 0;
        if (::write(to_parent[1], "1", 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
        std::fwrite(a_text.data() + a_text.size() / 2, 1, a_text.size() - a_text.size() / 2, out);
        _exit(plat_out_close(out) == 0 ? 0 : 3);
    }
    char ready = 0;
    ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
    EXPECT_EQ(run_in_child([&] { return write_plain(path("w.log"), b_text).empty() ? 0 : 1; }), 0);
    EXPECT_TRUE(read_file(path("w2.log")) == b_text);
    ASSERT_EQ(::write(to_child[1], "1", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(read_file(path("w2.log")) == a_text) << read_file(path("w2.log")).size() << " bytes";

    // Another process holds the file's lock, as a copy under way does: the
    // copy waits until it is let go.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(path("w.log").c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || ::write(to_parent[1], "1", 1) != 1) _exit(1);
        usleep(300000);
        std::ofstream(path("released")) << "";
        _exit(0);
    }
    ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
    EXPECT_EQ(run_in_child([&] { return write_plain(path("w.log"), b_text).empty() ? 0 : 1; }), 0);
    EXPECT_EQ(access(path("released").c_str(), F_OK), 0) << "the copy did not wait for the lock";
    EXPECT_TRUE(read_file(path("w2.log")) == b_text);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
    EXPECT_EQ(child_program::temporary_files(dir), "");
}

// The file-size limit makes a write fail with its reason instead of ending
// the process: an output past it fails alone, leaving its target as it was
// and nothing beside it, while a smaller one is written; a limit met only by
// the copy into a target (set after the new content was written) refuses
// before a byte of the target changes.
TEST_F(FileWhole, AFileSizeLimitFailsTheOutputAlone) {
    const std::string old(50000, 'o'), big(200000, 'n');
    const std::string target = path("t.log");
    for (const target_kind& k : TARGET_KINDS) {
        SCOPED_TRACE(k.label);
        clear();
        if (!make_target(k, target, old)) continue;
        const long long when = written_at(target);
        const int code = run_in_child([&] {
            plat_ignore_write_signals();
            const rlimit limit{100000, 100000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
            const std::string why = write_plain(target, big);
            if (why.find(std::strerror(EFBIG)) == std::string::npos) return 2;
            if (why.find("could not be kept") != std::string::npos) return 3;
            return write_plain(path("small.txt"), "small\n").empty() ? 0 : 4;
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(as_it_was(k, target, old, when));
        EXPECT_EQ(read_file(path("small.txt")), "small\n");
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
    // The limit set between the write and the copy.
    clear();
    ASSERT_TRUE(make_target(TARGET_KINDS[2], target, old));
    const long long when = written_at(target);
    EXPECT_EQ(run_in_child([&] {
                  plat_ignore_write_signals();
                  int error = 0;
                  FILE* out = plat_out_open(target.c_str(), false, &error);
                  if (!out) return 1;
                  std::fwrite(big.data(), 1, big.size(), out);
                  std::fflush(out);
                  const rlimit limit{100000, 100000};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                  return plat_out_close(out) == EFBIG ? 0 : 3;
              }),
              0);
    EXPECT_TRUE(as_it_was(TARGET_KINDS[2], target, old, when));
}

// On a small file system: a file that leaves less room than its own size is
// rewritten through the temporary folder and a copy into it, and new content
// that does not fit is refused before the file changes. With no room for the
// new content anywhere the write fails and the file keeps its content; with
// room for no copy of the old content, a copy that fits still goes ahead. Run
// in a mount namespace of its own; skipped where one cannot be made.
TEST_F(FileWhole, ANearlyFullDiskKeepsTheFile) {
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    const int code = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            return 77;
        const std::string target = small + "/sound.wav";
        const std::string old(600000, 'o'), same(600000, 'n'), big(2000000, 'b');
        std::ofstream(target, std::ios::binary) << old;
        for (const writer& w : WRITERS) {
            if (!w.write(target, same).empty() || read_file(target) != same) return 1;
            const long long when = written_at(target);
            const std::string why = w.write(target, big);
            if (why.find(std::strerror(ENOSPC)) == std::string::npos) return 2;
            if (why.find("could not be kept") != std::string::npos) return 3;
            if (read_file(target) != same || written_at(target) != when) return 4;
        }
        // No room for the new content anywhere: the temporary folder is the
        // full one too.
        setenv("TMPDIR", small.c_str(), 1);
        for (const writer& w : WRITERS) {
            const std::string why = w.write(target, old);
            if (why.find(std::strerror(ENOSPC)) == std::string::npos) return 5;
            if (why.find("could not be kept") != std::string::npos) return 6;
            if (read_file(target) != same) return 7;
        }
        // Room for a smaller new content, none for a copy of the old one:
        // the copy into the file goes ahead.
        file_replace_set_memory_copy_max(0);
        const std::string smaller(200000, 's');
        for (const writer& w : WRITERS)
            if (!w.write(target, smaller).empty() || read_file(target) != smaller) return 8;
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0);
}

// A file system that counts no blocks (ramfs) says nothing of its room: a
// file there is rewritten and copied into all the same. Run in a mount
// namespace of its own; skipped where one cannot be made.
TEST_F(FileWhole, AFileSystemThatCountsNoBlocksIsWritten) {
    const std::string ram = path("ram");
    ASSERT_EQ(mkdir(ram.c_str(), 0755), 0);
    const int code = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("ramfs", ram.c_str(), "ramfs", 0, nullptr) != 0)
            return 77;
        const std::string one = ram + "/one.sav", two = ram + "/two.sav";
        for (const writer& w : WRITERS) {
            if (!w.write(one, "hello").empty() || !w.write(one, "hello, longer") .empty()) return 1;
            if (read_file(one) != "hello, longer") return 2;
        }
        std::ofstream(two) << "old";
        if (link(two.c_str(), (two + ".second").c_str()) != 0) return 3;
        for (const writer& w : WRITERS)
            if (!w.write(two, std::string(w.name) + " and more").empty()) return 4;
        return read_file(two + ".second") == "save and more" ? 0 : 5;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0);
}

// A run waiting to copy into a file another process holds locked has changed
// nothing yet, so it can still be ended: a second stop request ends it at
// once, the file as it was.
TEST_F(FileWhole, ARunWaitingForALockedFileCanBeEnded) {
    write("w.log", "old\n");
    ASSERT_EQ(link(path("w.log").c_str(), path("w2.log").c_str()), 0);
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(path("w.log").c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || ::write(to_parent[1], "1", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        plat_stop_signals_install();
        _exit(write_plain(path("w.log"), "new\n").empty() ? 0 : 1);
    }
    // Until it waits in the lock's system call.
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
        std::ifstream call("/proc/" + std::to_string(run) + "/syscall");
        long number = -1;
        call >> number;
        waiting = number == SYS_flock;
        if (!waiting) usleep(2000);
    }
    EXPECT_TRUE(waiting);
    kill(run, SIGTERM);
    usleep(50000);
    kill(run, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(run, &status, WNOHANG) == run;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        kill(run, SIGKILL);
        waitpid(run, &status, 0);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(to_parent[0]);
    close(to_parent[1]);
    EXPECT_TRUE(ended) << "the run could not be ended while it waited";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
    EXPECT_EQ(read_file(path("w2.log")), "old\n");
}

// Where a file system has no unnamed files, a target that was not there
// when the write began but is by its end (here with a second name) is
// written as the file that is there, never replaced by the new one.
TEST_F(FileWhole, ATargetMadeDuringTheWriteIsWrittenAsItIsThen) {
    EXPECT_EQ(run_in_child([&] {
                  file_replace_use_unnamed(false);
                  int error = 0;
                  FILE* out = plat_out_open(path("t.log").c_str(), true, &error);
                  if (!out) return 1;
                  std::fputs("new\n", out);
                  std::ofstream(path("t.log")) << "made meanwhile\n";
                  if (link(path("t.log").c_str(), path("t2.log").c_str()) != 0) return 2;
                  return plat_out_close(out) == 0 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(read_file(path("t2.log")), "new\n");
    EXPECT_EQ(facts(path("t.log")).links, 2u);
    EXPECT_EQ(child_program::temporary_files(dir), "");
}

// The target's folder moved during the write: the output fails with its
// reason, and the file of new content (named, where a file system has no
// unnamed ones) is deleted through the folder it was made in, now elsewhere.
TEST_F(FileWhole, AFolderMovedDuringTheWriteKeepsNothingBehind) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named temporary file");
        clear();
        ASSERT_EQ(mkdir(path("sd").c_str(), 0755), 0);
        EXPECT_EQ(run_in_child([&] {
                      file_replace_use_unnamed(unnamed);
                      int error = 0;
                      FILE* out = plat_out_open(path("sd/h.txt").c_str(), true, &error);
                      if (!out) return 1;
                      std::fputs("hash lines\n", out);
                      std::fflush(out);
                      if (rename(path("sd").c_str(), path("sd2").c_str()) != 0) return 2;
                      return plat_out_close(out) == ENOENT ? 0 : 3;
                  }),
                  0);
        EXPECT_EQ(child_program::temporary_files(path("sd2")), "");
        EXPECT_NE(access(path("sd2/h.txt").c_str(), F_OK), 0);
    }
}

}  // namespace file_whole_test
