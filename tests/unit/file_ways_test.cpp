// How the file layer writes a file the user already has: by a rename only when
// nothing about the file changes, otherwise in place with its old content kept
// and put back when the write fails or the run ends at once; a path that names
// one of the run's own descriptors is written through that descriptor as it
// was opened; a new file takes the umask; links are followed to the file they
// name; and a run started with its standard streams closed writes no output
// into a stream's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_out.h"
#include "platform/save_atomic.h"
#include "platform/stop_signals.h"
#include "tests/unit/child_process.h"

namespace file_ways_test {

namespace {

using child_program::NOBODY;
using child_program::read_file;

class FileWays : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_waysXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        chmod(path(name).c_str(), mode);
    }
    std::string dir;
};

// Writes text to path through a plain output or a save; "" when it worked,
// else the reason.
std::string write_plain(const std::string& target, const std::string& text) {
    int error = 0;
    FILE* f = plat_out_open(target.c_str(), true, &error);
    if (!f) return plat_out_message(target.c_str(), error);
    std::fputs(text.c_str(), f);
    error = plat_out_close(f);
    return error ? plat_out_message(target.c_str(), error) : "";
}

std::string write_save(const std::string& target, const std::string& text) {
    char why[1300] = "";
    return save_atomic(target.c_str(), text.data(), text.size(), why, sizeof why) ? "" : why;
}

struct writer {
    const char* name;
    std::string (*write)(const std::string& target, const std::string& text);
};
const writer WRITERS[] = {{"plain output", write_plain}, {"save", write_save}};

// Runs body in a child as the unprivileged user; its exit code (0: every
// check held).
int as_nobody(const std::function<int()>& body) {
    return run_in_child([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            setresuid(NOBODY, NOBODY, NOBODY) != 0)
            return 100;
        return body();
    });
}

struct file_facts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    ino_t inode = 0;
};
file_facts facts(const std::string& p) {
    struct stat st;
    file_facts f;
    if (stat(p.c_str(), &st) == 0) f = {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, st.st_ino};
    return f;
}

}  // namespace

// Each kind of file a rename would change is written so that it stays what
// the user had: its owner and group, its other name, its attributes, a file
// in a sticky or unwritable folder; both writers, and no temporary file left.
TEST_F(FileWays, AReplacedFileStaysTheUsersFile) {
    const bool root = getuid() == 0;
    for (const writer& w : WRITERS) {
        SCOPED_TRACE(w.name);
        if (root) {
            // Another user's file written by root keeps its owner and group.
            write("theirs.txt", "old\n", 0640);
            ASSERT_EQ(chown(path("theirs.txt").c_str(), NOBODY, NOBODY), 0);
            EXPECT_EQ(w.write(path("theirs.txt"), "new\n"), "");
            EXPECT_EQ(read_file(path("theirs.txt")), "new\n");
            const file_facts f = facts(path("theirs.txt"));
            EXPECT_EQ(f.uid, NOBODY);
            EXPECT_EQ(f.gid, NOBODY);
            EXPECT_EQ(f.mode, 0640u);
        }

        // Both names of a file with two see the new content.
        write("a.txt", "old\n");
        ASSERT_EQ(link(path("a.txt").c_str(), path("b.txt").c_str()), 0);
        EXPECT_EQ(w.write(path("b.txt"), "new\n"), "");
        EXPECT_EQ(read_file(path("a.txt")), "new\n");
        EXPECT_EQ(facts(path("a.txt")).links, 2u);
        unlink(path("b.txt").c_str());

        // A link to a link to the file: the file is written, both links stay.
        write("out.txt", "old\n");
        ASSERT_EQ(symlink("out.txt", path("l1").c_str()), 0);
        ASSERT_EQ(symlink("l1", path("l2").c_str()), 0);
        EXPECT_EQ(w.write(path("l2"), "new\n"), "");
        EXPECT_EQ(read_file(path("out.txt")), "new\n");
        char target[64] = "";
        EXPECT_EQ(readlink(path("l1").c_str(), target, sizeof target - 1), 7);
        EXPECT_STREQ(target, "out.txt");
        EXPECT_EQ(readlink(path("l2").c_str(), target, sizeof target - 1), 2);
        unlink(path("l1").c_str());
        unlink(path("l2").c_str());

        // An extended attribute stays with the file.
        write("noted.txt", "old\n");
        if (setxattr(path("noted.txt").c_str(), "user.note", "kept", 4, 0) == 0) {
            EXPECT_EQ(w.write(path("noted.txt"), "new\n"), "");
            EXPECT_EQ(read_file(path("noted.txt")), "new\n");
            char value[16] = "";
            EXPECT_EQ(getxattr(path("noted.txt").c_str(), "user.note", value, sizeof value), 4);
        }

        if (root) {
            // An unprivileged user writes root's writable file in a sticky
            // folder, and one in a folder it may not write.
            ASSERT_EQ(mkdir(path("sticky").c_str(), 01777), 0);
            ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
            ASSERT_EQ(mkdir(path("closed").c_str(), 0755), 0);
            write("sticky/w.txt", "old\n", 0666);
            write("closed/w.txt", "old\n", 0666);
            for (const char* name : {"sticky/w.txt", "closed/w.txt"}) {
                SCOPED_TRACE(name);
                const std::string target = path(name);
                EXPECT_EQ(as_nobody([&] { return w.write(target, "new\n").empty() ? 0 : 1; }), 0);
                EXPECT_EQ(read_file(target), "new\n");
                EXPECT_EQ(facts(target).uid, 0u);
            }
            EXPECT_EQ(child_program::temporary_files(path("sticky")), "");
            EXPECT_EQ(std::system(("rm -rf '" + path("sticky") + "' '" + path("closed") + "'").c_str()), 0);
        }
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
}

// A new plain output is made as any program makes a file: 0666 less the
// umask; a new save is the owner's alone. Each umask in a process of its own
// (the layer reads it once).
TEST_F(FileWays, NewFilesTakeTheUmask) {
    const struct {
        mode_t umask, plain, save;
    } table[] = {{022, 0644, 0600}, {027, 0640, 0600}, {077, 0600, 0600}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.umask);
        unlink(path("plain.txt").c_str());
        unlink(path("save.sav").c_str());
        EXPECT_EQ(run_in_child([&] {
                      umask(row.umask);
                      return write_plain(path("plain.txt"), "x").empty() && write_save(path("save.sav"), "x").empty()
                                 ? 0
                                 : 1;
                  }),
                  0);
        EXPECT_EQ(facts(path("plain.txt")).mode, row.plain);
        EXPECT_EQ(facts(path("save.sav")).mode, row.save);
    }
}

// A file written in place (here: one with a second name) gets its old
// content back when the output is given up, and when the run is ended at
// once in the middle of writing it.
TEST_F(FileWays, AFileWrittenInPlaceIsPutBackWhenItsWriteEnds) {
    const std::string old(100000, 'o');
    write("kept.txt", old);
    ASSERT_EQ(link(path("kept.txt").c_str(), path("other.txt").c_str()), 0);

    int error = 0;
    FILE* f = plat_out_open(path("kept.txt").c_str(), true, &error);
    ASSERT_NE(f, nullptr);
    std::fputs("given up", f);
    std::fflush(f);
    EXPECT_EQ(read_file(path("other.txt")), "given up");  // written in place
    plat_out_discard(f);
    EXPECT_TRUE(read_file(path("other.txt")) == old);

    const int code = run_in_child([&] {
        int e = 0;
        FILE* out = plat_out_open(path("kept.txt").c_str(), true, &e);
        if (!out) return 1;
        std::fputs("cut short", out);
        std::fflush(out);
        plat_stop_now(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(read_file(path("kept.txt")) == old);
    EXPECT_EQ(facts(path("kept.txt")).links, 2u);
}

// On a small file system: rewriting a file that leaves less room than its
// own size is done in place, and a write that does not fit gets the old
// content back. When no copy of the old content can be kept anywhere, a write
// that fits says nothing, and one that fails says the content is lost. Run in
// a mount namespace of its own; skipped where one cannot be made.
TEST_F(FileWays, ANearlyFullDiskIsWrittenInPlace) {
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
            const std::string why = w.write(target, big);
            if (why.find(std::strerror(ENOSPC)) == std::string::npos) return 2;
            if (why.find("could not be kept") != std::string::npos) return 3;
            if (read_file(target) != same) return 4;
        }
        // No room for a copy anywhere: in the temporary folder (here the
        // full one), beside the file, or in memory.
        setenv("TMPDIR", small.c_str(), 1);
        file_replace_set_memory_copy_max(0);
        for (const writer& w : WRITERS) {
            if (!w.write(target, old).empty() || read_file(target) != old) return 5;
            const std::string why = w.write(target, big);
            if (why.find(std::strerror(ENOSPC)) == std::string::npos) return 6;
            if (why.find("its previous content could not be kept") == std::string::npos) return 7;
        }
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0);
}

// A path that names one of the run's own descriptors is written through it
// as it was opened: into a pipe, at the end of a file that appends, from
// where a file stands (a writer that goes back counts from there); never
// renamed over. What cannot be written that way is refused with the reason.
TEST_F(FileWays, ThePathsOfTheRunsDescriptorsAreWrittenThroughThem) {
    const auto name = [](const char* form, int fd) { return std::string(form) + std::to_string(fd); };

    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
    EXPECT_EQ(write_plain(name("/dev/fd/", pipe_fds[1]), "through the pipe\n"), "");
    char got[64] = "";
    EXPECT_EQ(read(pipe_fds[0], got, sizeof got - 1), 17);
    EXPECT_STREQ(got, "through the pipe\n");
    int error = 0;
    EXPECT_EQ(plat_out_open(name("/proc/self/fd/", pipe_fds[1]).c_str(), false, &error, FILE_OUT_SEEKS), nullptr);
    EXPECT_EQ(error, PLAT_OUT_DESCRIPTOR);
    EXPECT_NE(std::string(plat_out_reason(error)).find("cannot go back"), std::string::npos) << plat_out_reason(error);
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    write("run.log", "earlier\n");
    const ino_t inode = facts(path("run.log")).inode;
    const int appending = open(path("run.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    EXPECT_EQ(write_plain(name("/proc/self/fd/", appending), "appended\n"), "");
    EXPECT_EQ(read_file(path("run.log")), "earlier\nappended\n");
    EXPECT_EQ(facts(path("run.log")).inode, inode);
    EXPECT_EQ(plat_out_open(name("/dev/fd/", appending).c_str(), false, &error, FILE_OUT_SEEKS), nullptr);
    EXPECT_NE(std::string(plat_out_reason(error)).find("appends"), std::string::npos);
    EXPECT_NE(write_save(name("/dev/fd/", appending), "save"), "");
    EXPECT_EQ(read_file(path("run.log")), "earlier\nappended\n");
    close(appending);

    // A writer that rewrites its start counts from where the file stood.
    write("sound.wav", "head");
    const int positioned = open(path("sound.wav").c_str(), O_WRONLY);
    ASSERT_GE(positioned, 0);
    ASSERT_EQ(lseek(positioned, 0, SEEK_END), 4);
    FILE* f = plat_out_open(name("/dev/fd/", positioned).c_str(), false, &error, FILE_OUT_SEEKS);
    ASSERT_NE(f, nullptr) << plat_out_reason(error);
    std::fputs("....body", f);
    std::fseek(f, 0, SEEK_SET);
    std::fputs("HDR!", f);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(plat_out_close(f), 0);
    EXPECT_EQ(read_file(path("sound.wav")), "headHDR!body");
    close(positioned);

    const int reading = open(path("sound.wav").c_str(), O_RDONLY);
    ASSERT_GE(reading, 0);
    EXPECT_NE(write_plain(name("/dev/fd/", reading), "x").find("open for reading only"), std::string::npos);
    close(reading);
    EXPECT_EQ(child_program::temporary_files(dir), "");
}

// The check made before a run says what the write would meet, and changes
// nothing: no file made, none emptied, no temporary file left.
TEST_F(FileWays, TheCheckBeforeTheRunChangesNothing) {
    write("linked.txt", "old content\n");
    ASSERT_EQ(link(path("linked.txt").c_str(), path("second.txt").c_str()), 0);
    write("locked.txt", "old\n", 0444);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
    const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_fds[1]);
    const struct {
        std::string path;
        unsigned flags;
        bool ok;
    } table[] = {
        {path("new.txt"), FILE_OUT_PLAIN, true},
        {path("linked.txt"), FILE_OUT_PLAIN, true},  // in place
        {path("locked.txt"), FILE_OUT_PLAIN, false},
        {path("missing/new.txt"), FILE_OUT_PLAIN, false},
        {pipe_path, FILE_OUT_PLAIN, true},
        {pipe_path, FILE_OUT_SEEKS, false},
        {pipe_path, FILE_OUT_WHOLE, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.path + " flags " + std::to_string(row.flags));
        file_why why;
        EXPECT_EQ(file_output_check(row.path.c_str(), FILE_ROLE_NONE, row.flags, nullptr, &why), row.ok) << why.text;
        if (!row.ok) {
            EXPECT_NE(why.text[0], 0);
        }
    }
    EXPECT_NE(access(path("new.txt").c_str(), F_OK), 0);
    EXPECT_EQ(read_file(path("second.txt")), "old content\n");
    EXPECT_EQ(read_file(path("locked.txt")), "old\n");
    char byte;
    EXPECT_EQ(read(pipe_fds[0], &byte, 1), -1);  // nothing went down the pipe
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(child_program::temporary_files(dir), "");
}

namespace {

// Runs the runtime in dir with standard output appended to run.log, or with
// its standard streams closed; its exit code.
int run_runtime(const std::string& dir, std::vector<std::string> args, bool closed_streams) {
    args.insert(args.begin(), FERL_RUNTIME_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    for (int n = 0; n <= 2; ++n) posix_spawn_file_actions_addclose(&actions, n);
    if (!closed_streams) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "run.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The runtime's standard output appending to a log: an output named
// /dev/stdout, or named as the log itself, lands in the log after what it
// held, beside the run's own lines.
TEST_F(FileWays, AnOutputOnTheRunsStandardOutputJoinsIt) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes"));
    for (const char* target : {"/dev/stdout", "run.log"}) {
        SCOPED_TRACE(target);
        write("run.log", "earlier\n");
        const ino_t inode = facts(path("run.log")).inode;
        EXPECT_EQ(run_runtime(dir, {"game.nes", "--frames", "3", "--hash-out", target}, false), 0);
        const std::string log = read_file(path("run.log"));
        EXPECT_EQ(log.rfind("earlier\n", 0), 0u) << log;
        EXPECT_NE(log.find("mode="), std::string::npos) << log;
        EXPECT_NE(log.find("\n2 trace="), std::string::npos) << log;
        EXPECT_EQ(facts(path("run.log")).inode, inode);
    }
    // A WAV file rewrites its start: refused at start on a descriptor that
    // appends, with the reason, and nothing run.
    write("run.log", "earlier\n");
    EXPECT_EQ(run_runtime(dir, {"game.nes", "--frames", "3", "--wav-out", "/dev/stdout"}, false), 2);
    const std::string log = read_file(path("run.log"));
    EXPECT_NE(log.find("cannot write /dev/stdout: names the run's standard output, which appends"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("mode="), std::string::npos) << log;
}

// Started with its standard streams closed, the runtime writes its outputs
// into files of their own, none into a stream's place.
TEST_F(FileWays, ClosedStandardStreamsTakeNoOutput) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes"));
    EXPECT_EQ(run_runtime(dir, {"game.nes", "--frames", "30", "--wav-out", "a.wav", "--hash-out", "h.txt"}, true), 0);
    const std::string hashes = read_file(path("h.txt"));
    EXPECT_EQ(hashes.rfind("0 trace=", 0), 0u) << hashes.substr(0, 80);
    const std::string wav = read_file(path("a.wav"));
    ASSERT_GT(wav.size(), 44u);
    uint32_t riff_size = 0;
    std::memcpy(&riff_size, wav.data() + 4, 4);
    EXPECT_EQ(riff_size, wav.size() - 8);
}

}  // namespace file_ways_test
