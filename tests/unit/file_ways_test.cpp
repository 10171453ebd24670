// How the file layer writes a file the user already has: by a rename where
// that leaves the file as the user had it (its extended attributes copied
// over), else by a copy into it that keeps its owner, mode and other names; a
// path that names one of the run's own descriptors is written through that
// descriptor as it was opened; every new file takes the umask; links are
// followed to the file they name, but a link another user put in a shared
// folder is not; the kernel's own files are refused; and a run started with a
// standard stream closed writes no output into that stream's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

#include "platform/file_io.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/run_outputs.h"
#include "platform/save_atomic.h"
#include "tests/unit/file_ways.h"

namespace file_ways_test {

namespace {

using namespace file_ways;
using FileWays = FileTest;

// A default access list in the system's attribute form: version 2, then
// (tag, permissions, id) entries: the owner rw, user 1234 rw, the group r,
// the mask rw, others r.
const uint8_t DEFAULT_ACL[] = {2, 0, 0, 0,                                 //
                               0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,     // owner
                               0x02, 0, 6, 0, 0xd2, 0x04, 0, 0,           // user 1234
                               0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,     // group
                               0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,     // mask
                               0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};    // others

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
        const ino_t linked = facts(path("a.txt")).inode;
        EXPECT_EQ(w.write(path("b.txt"), "new\n"), "");
        EXPECT_EQ(read_file(path("a.txt")), "new\n");
        EXPECT_EQ(facts(path("a.txt")).links, 2u);
        EXPECT_EQ(facts(path("b.txt")).inode, linked);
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

        // A folder's default access list, which a new file there takes, is
        // not added to a file that had none.
        if (mkdir(path("listed").c_str(), 0755) == 0) {
            write("listed/plain.txt", "old\n");
            if (setxattr(path("listed").c_str(), "system.posix_acl_default", DEFAULT_ACL, sizeof DEFAULT_ACL, 0) ==
                0) {
                EXPECT_EQ(w.write(path("listed/plain.txt"), "new\n"), "");
                EXPECT_EQ(read_file(path("listed/plain.txt")), "new\n");
                EXPECT_LT(getxattr(path("listed/plain.txt").c_str(), "system.posix_acl_access", nullptr, 0), 0);
            }
            EXPECT_EQ(std::system(("rm -rf '" + path("listed") + "'").c_str()), 0);
        }

        // An extended attribute goes with the rename: the new file has it.
        write("noted.txt", "old\n");
        if (setxattr(path("noted.txt").c_str(), "user.note", "kept", 4, 0) == 0) {
            const ino_t before = facts(path("noted.txt")).inode;
            EXPECT_EQ(w.write(path("noted.txt"), "new\n"), "");
            EXPECT_EQ(read_file(path("noted.txt")), "new\n");
            EXPECT_NE(facts(path("noted.txt")).inode, before) << "not renamed";
            char value[16] = "";
            EXPECT_EQ(getxattr(path("noted.txt").c_str(), "user.note", value, sizeof value), 4);
            EXPECT_EQ(std::string(value, 4), "kept");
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
            // With no temporary folder either, the closed folder's reason.
            EXPECT_EQ(as_nobody([&] {
                          setenv("TMPDIR", "/nonexistent", 1);
                          const std::string why = w.write(path("closed/w.txt"), "newer\n");
                          return why.find(std::strerror(EACCES)) != std::string::npos ? 0 : 1;
                      }),
                      0);
            EXPECT_EQ(read_file(path("closed/w.txt")), "new\n");
            EXPECT_EQ(child_program::temporary_files(path("sticky")), "");
            EXPECT_EQ(std::system(("rm -rf '" + path("sticky") + "' '" + path("closed") + "'").c_str()), 0);
        }
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
}

// Every new file is made as any program makes one: 0666 less the umask as
// it is when the file is made; a file that is there keeps its mode, whether
// it is renamed over (one link) or copied into (two).
TEST_F(FileWays, NewFilesTakeTheUmaskAndOldOnesKeepTheirMode) {
    // Asked once before, under this process's umask: a later umask counts.
    (void)plat_new_file_mode();
    const struct {
        mode_t umask, made;
    } table[] = {{022, 0644}, {027, 0640}, {077, 0600}};
    for (const writer& w : WRITERS) {
        for (const auto& row : table) {
            SCOPED_TRACE(std::string(w.name) + " umask " + std::to_string(row.umask));
            clear();
            write("one.txt", "old", 0600);
            write("two.txt", "old", 0600);
            ASSERT_EQ(link(path("two.txt").c_str(), path("two-b.txt").c_str()), 0);
            EXPECT_EQ(run_in_child([&] {
                          umask(row.umask);
                          for (const char* name : {"new.txt", "one.txt", "two.txt"})
                              if (!w.write(path(name), "x").empty()) return 1;
                          return 0;
                      }),
                      0);
            EXPECT_EQ(facts(path("new.txt")).mode, row.made);
            EXPECT_EQ(facts(path("one.txt")).mode, 0600u);
            EXPECT_EQ(facts(path("two.txt")).mode, 0600u);
            EXPECT_EQ(read_file(path("two-b.txt")), "x");
        }
    }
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
        {path("linked.txt"), FILE_OUT_PLAIN, true},  // copied into
        {path("locked.txt"), FILE_OUT_PLAIN, false},
        {path("missing/new.txt"), FILE_OUT_PLAIN, false},
        {pipe_path, FILE_OUT_PLAIN, true},
        {pipe_path, FILE_OUT_SEEKS, false},
        {pipe_path, FILE_OUT_WHOLE, false},
        {"/proc/self/comm", FILE_OUT_PLAIN, false},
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

// The kernel's own files (proc, sys and their kind) are settings and
// reports, never a place for output: refused at the check and at the write,
// for a file there and a new one alike, with the reason, and left as they
// were.
TEST_F(FileWays, TheKernelsOwnFilesAreRefused) {
    const std::string comm = read_file("/proc/self/comm");
    for (const char* target : {"/proc/self/comm", "/proc/self/new.txt", "/sys/kernel/new.txt"}) {
        SCOPED_TRACE(target);
        file_why why;
        EXPECT_FALSE(file_output_check(target, FILE_ROLE_NONE, FILE_OUT_PLAIN, nullptr, &why));
        EXPECT_EQ(why.error, FILE_KIND_KERNEL) << why.text;
        for (const writer& w : WRITERS) {
            const std::string reason = w.write(target, "written\n");
            EXPECT_NE(reason.find("kernel's own file systems"), std::string::npos) << w.name << ": " << reason;
            EXPECT_EQ(reason.find("could not be kept"), std::string::npos) << reason;
        }
    }
    EXPECT_EQ(read_file("/proc/self/comm"), comm);
}

// A link in a shared folder (every user may write it, and it is sticky, as
// the temporary folder is) is followed only where the kernel would follow it
// for this process: when it is this user's or the folder owner's. Another
// user's link there is refused at the check and at the write, also when it
// is put there after the check, and the file it names is left alone. Root
// only (another user's link needs one).
TEST_F(FileWays, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWould) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
    write("secret", "root's own\n", 0600);
    const std::string shared = path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const auto plant = [&](const std::string& name, uid_t owner) {
        const std::string at = shared + "/" + name;
        unlink(at.c_str());
        ASSERT_EQ(symlink(path("secret").c_str(), at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
    };
    for (const writer& w : WRITERS) {
        SCOPED_TRACE(w.name);
        // Another user's link: refused, the file it names untouched.
        plant("shot.png", NOBODY);
        file_why why;
        EXPECT_FALSE(file_output_check((shared + "/shot.png").c_str(), FILE_ROLE_NONE, FILE_OUT_PLAIN, nullptr, &why));
        EXPECT_EQ(why.error, FILE_KIND_SHARED_LINK) << why.text;
        EXPECT_NE(w.write(shared + "/shot.png", "picture").find("another user made in a shared folder"),
                  std::string::npos);
        // A writer that claims its file first (the control port) is told the
        // same reason by the write, not another one by the claim, even when
        // the file the link names is claimed by another output.
        char claim_why[512] = "";
        ASSERT_TRUE(run_output_claim(path("secret").c_str(), "--save-file", FILE_ROLE_SAVE, claim_why,
                                     sizeof claim_why));
        EXPECT_TRUE(run_output_claimable((shared + "/shot.png").c_str(), "the control port's screenshot",
                                         FILE_ROLE_NONE, claim_why, sizeof claim_why))
            << claim_why;
        run_outputs_clear();
        EXPECT_EQ(read_file(path("secret")), "root's own\n");

        // This user's own link there is followed.
        plant("mine.png", 0);
        EXPECT_EQ(w.write(shared + "/mine.png", "mine\n"), "");
        EXPECT_EQ(read_file(path("secret")), "mine\n");
        write("secret", "root's own\n", 0600);
    }
    // Another user's link as a folder of the path: refused too, for a file
    // there and a new one, and the folder it names gets nothing.
    ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
    write("other/there.txt", "there\n");
    ASSERT_EQ(symlink(path("other").c_str(), (shared + "/dir").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/dir").c_str(), NOBODY, NOBODY), 0);
    for (const char* name : {"/dir/there.txt", "/dir/new.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(write_plain(shared + name, "through\n").find("another user made in a shared folder"),
                  std::string::npos);
    }
    EXPECT_EQ(read_file(path("other/there.txt")), "there\n");
    EXPECT_NE(access(path("other/new.txt").c_str(), F_OK), 0);

    // Planted after the output was opened: refused when the content is
    // placed, nothing left behind.
    unlink((shared + "/late.png").c_str());
    int error = 0;
    FILE* out = plat_out_open((shared + "/late.png").c_str(), false, &error);
    ASSERT_NE(out, nullptr) << plat_out_reason(error);
    std::fputs("picture", out);
    plant("late.png", NOBODY);
    EXPECT_EQ(plat_out_close(out), FILE_KIND_SHARED_LINK);
    EXPECT_EQ(read_file(path("secret")), "root's own\n");
    EXPECT_EQ(child_program::temporary_files(shared), "");

    // A link of the folder's owner is followed too.
    ASSERT_EQ(chown(shared.c_str(), NOBODY, NOBODY), 0);
    plant("owners.png", NOBODY);
    EXPECT_EQ(write_plain(shared + "/owners.png", "owner's\n"), "");
    EXPECT_EQ(read_file(path("secret")), "owner's\n");
}

namespace {

// Where the runtime's standard streams go: output and error appended to
// run.log, error alone appended there (output to the null device), all three
// closed, or error alone closed.
enum class streams { LOG_BOTH, LOG_ERROR, ALL_CLOSED, ERROR_CLOSED };

// Runs the runtime in dir with its standard streams as `how` says; its exit
// code.
int run_runtime(const std::string& dir, std::vector<std::string> args, streams how) {
    args.insert(args.begin(), FERL_RUNTIME_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    for (int n = 0; n <= 2; ++n) posix_spawn_file_actions_addclose(&actions, n);
    if (how != streams::ALL_CLOSED) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (how == streams::LOG_ERROR || how == streams::ERROR_CLOSED)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "run.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (how == streams::LOG_ERROR)
            posix_spawn_file_actions_addopen(&actions, 2, "run.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
        else if (how == streams::LOG_BOTH)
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

// The runtime's standard output or error appending to a log: an output named
// as that stream or as the log itself lands in the log after what it held,
// beside the run's own lines, and the log is never renamed over.
TEST_F(FileWays, AnOutputOnTheRunsStandardStreamJoinsIt) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes"));
    const struct {
        streams how;
        const char* target;
    } rows[] = {{streams::LOG_BOTH, "/dev/stdout"},
                {streams::LOG_BOTH, "run.log"},
                {streams::LOG_ERROR, "/dev/stderr"},
                {streams::LOG_ERROR, "run.log"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + (row.how == streams::LOG_ERROR ? " (standard error)" : ""));
        write("run.log", "earlier\n");
        const ino_t inode = facts(path("run.log")).inode;
        EXPECT_EQ(run_runtime(dir, {"game.nes", "--frames", "3", "--hash-out", row.target}, row.how), 0);
        const std::string log = read_file(path("run.log"));
        EXPECT_EQ(log.rfind("earlier\n", 0), 0u) << log;
        if (row.how == streams::LOG_BOTH) {
            EXPECT_NE(log.find("mode="), std::string::npos) << log;
        }
        EXPECT_NE(log.find("\n2 trace="), std::string::npos) << log;
        EXPECT_EQ(facts(path("run.log")).inode, inode);
    }
    // A WAV file rewrites its start: refused at start on a descriptor that
    // appends, with the reason, and nothing run.
    write("run.log", "earlier\n");
    EXPECT_EQ(run_runtime(dir, {"game.nes", "--frames", "3", "--wav-out", "/dev/stdout"}, streams::LOG_BOTH), 2);
    const std::string log = read_file(path("run.log"));
    EXPECT_NE(log.find("cannot write /dev/stdout: names the run's standard output, which appends"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("mode="), std::string::npos) << log;
}

// Started with its standard streams closed, or standard error alone closed,
// the runtime writes its outputs into files of their own, none into a
// stream's place: its messages (here a dump the run does not reach) land in
// no output.
TEST_F(FileWays, ClosedStandardStreamsTakeNoOutput) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes"));
    for (const streams how : {streams::ALL_CLOSED, streams::ERROR_CLOSED}) {
        SCOPED_TRACE(how == streams::ALL_CLOSED ? "all closed" : "standard error closed");
        EXPECT_EQ(run_runtime(dir,
                              {"game.nes", "--frames", "30", "--wav-out", "a.wav", "--hash-out", "h.txt", "--mem-frame",
                               "99", "--mem-out", "m.txt"},
                              how),
                  2);
        const std::string hashes = read_file(path("h.txt"));
        EXPECT_EQ(hashes.rfind("0 trace=", 0), 0u) << hashes.substr(0, 80);
        EXPECT_EQ(hashes.find("--mem-out"), std::string::npos);
        EXPECT_NE(hashes.find("\n29 trace="), std::string::npos);
        const std::string wav = read_file(path("a.wav"));
        ASSERT_GT(wav.size(), 44u);
        uint32_t riff_size = 0;
        std::memcpy(&riff_size, wav.data() + 4, 4);
        EXPECT_EQ(riff_size, wav.size() - 8);
        EXPECT_EQ(wav.find("--mem-out"), std::string::npos);
    }
    // Each standard stream closed alone is the null device once the layer
    // has set the streams up, before any file is opened.
    for (int stream = 0; stream <= 2; ++stream) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(run_in_child([&] {
                      close(stream);
                      plat_standard_descriptors_open();
                      if (!write_plain(path("late.txt"), "x").empty()) return 1;
                      char target[64] = "";
                      const std::string entry = "/proc/self/fd/" + std::to_string(stream);
                      if (readlink(entry.c_str(), target, sizeof target - 1) <= 0) return 2;
                      return std::string(target) == "/dev/null" ? 0 : 3;
                  }),
                  0);
    }
}

}  // namespace file_ways_test
