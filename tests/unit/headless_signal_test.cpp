// A headless run stopped by SIGINT, SIGTERM or SIGHUP ends like a finished
// one: at the end of a frame, with the battery save written, the sound file's header
// counting the samples it holds, the hash file ending at a whole line and the
// summary on standard output (a pipe here), and with the signal's status. A
// second signal ends the process at once; a signal the starter ignored stays
// ignored. The runtime runs as a real program;
// every wait polls with a generous bound, and where an exact point matters the
// run is held on a full pipe instead of being raced.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"

namespace headless_signal_test {

namespace {

using child_program::read_file;

// Bound on every wait: the runs need a small part of it, also under the
// sanitizers on a busy machine.
constexpr auto WAIT = std::chrono::seconds(120);

// Polls `done` until it holds or the bound passes.
bool poll_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(2000);
    }
}

// One signal mask line of /proc/PID/status ("SigCgt:", "SigPnd:", ...).
uint64_t signal_mask(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 16);
    return 0;
}
uint64_t bit(int signal) { return uint64_t(1) << (signal - 1); }
// The three stop signals.
const uint64_t STOP_SIGNALS = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);

// Whether the process waits in a write to its standard output (the system
// call it is in, from /proc/PID/syscall: its number, then its first argument).
bool in_stdout_write(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    in >> number >> first;
    return number == SYS_write && std::strtoul(first.c_str(), nullptr, 16) == 1;
}

// The runtime as a child, its standard output on a pipe this process reads
// and its standard error in a file.
struct runtime_child {
    ~runtime_child() {
        if (pid > 0 && !done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (pipe_out >= 0) close(pipe_out);
        if (pipe_in >= 0) close(pipe_in);
    }
    // Fills the pipe from this side: the runtime's next line waits. The
    // write end shares its flags with the runtime's, so it blocks again after.
    bool fill_pipe() {
        fcntl(pipe_in, F_SETPIPE_SZ, 4096);
        fcntl(pipe_in, F_SETFL, O_NONBLOCK);
        while (write(pipe_in, "#", 1) == 1) {
        }
        const bool full = errno == EAGAIN;
        fcntl(pipe_in, F_SETFL, 0);
        return full;
    }

    // Starts the runtime with `args` in `dir`. With `full_pipe` the pipe is
    // filled before the start, so the runtime's first line of output waits
    // until the pipe is read (start-up is held there).
    // With `keep_writer` this side keeps the pipe's write end (pipe_in), to
    // fill the pipe later and hold the runtime at its next line. The stop
    // signals in `ignored` are ignored when it starts (as `trap "" INT` or
    // nohup leave them), the others at their default.
    bool start(const std::vector<std::string>& args, const std::string& dir, bool full_pipe, bool keep_writer = false,
               std::initializer_list<int> ignored = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pipe_out = fds[0];
        if (full_pipe) {
            fcntl(fds[1], F_SETPIPE_SZ, 4096);
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            while (write(fds[1], "#", 1) == 1) {
            }
            const bool full = errno == EAGAIN;
            fcntl(fds[1], F_SETFL, 0);
            if (!full) return false;
        }
        std::vector<std::string> all = {FERL_RUNTIME_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The stop signals at their default and unblocked, whatever this
        // process was started with, but for those to be ignored: a program
        // inherits an ignored signal, so this process ignores them while it
        // starts the runtime.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        sigemptyset(&none);
        std::vector<std::pair<int, struct sigaction>> kept;
        for (int signal : ignored) {
            sigdelset(&defaults, signal);
            struct sigaction ignore{}, before{};
            ignore.sa_handler = SIG_IGN;
            sigaction(signal, &ignore, &before);
            kept.emplace_back(signal, before);
        }
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int r = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        for (const auto& [signal, before] : kept) sigaction(signal, &before, nullptr);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (keep_writer)
            pipe_in = fds[1];
        else
            close(fds[1]);
        fcntl(pipe_out, F_SETFL, O_NONBLOCK);
        if (r != 0) pid = -1;
        return r == 0;
    }

    // Reads what the pipe holds now.
    void read_pipe() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_out, buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    }

    // Whether the process has ended; reads the pipe on the way when asked.
    bool ended(bool reading) {
        if (reading) read_pipe();
        if (!done && waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            if (reading) read_pipe();
        }
        return done;
    }
    // Waits for the end (bounded); false when it did not come.
    bool wait_end(bool reading) {
        return poll_until([&] { return ended(reading); });
    }
    // Its exit code, -1 when it was ended by a signal instead.
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    // Waits until the runtime has set up its answers to the stop signals:
    // it handles every one in `handled` itself.
    bool wait_handlers(uint64_t handled = STOP_SIGNALS) {
        return poll_until([&] { return (signal_mask(pid, "SigCgt:") & handled) == handled || ended(false); }) &&
               !done;
    }
    // Waits until the runtime is held in a write to its standard output.
    bool wait_held_in_write() {
        return poll_until([&] { return in_stdout_write(pid) || ended(false); }) && !done;
    }
    // Sends `signal` and waits until it has been taken (no longer pending),
    // so that a second one of the same kind is not merged with it.
    bool signal_and_wait_taken(int signal) {
        if (kill(pid, signal) != 0) return false;
        return poll_until([&] {
            return ((signal_mask(pid, "SigPnd:") | signal_mask(pid, "ShdPnd:")) & bit(signal)) == 0 || ended(false);
        });
    }

    pid_t pid = -1;      // the process; -1 when it did not start
    int pipe_out = -1;   // read end of its standard output
    int pipe_in = -1;    // write end, when kept
    int status = 0;      // from waitpid, once it has ended
    bool done = false;   // it has ended
    std::string output;  // what the pipe held so far (after a full pipe's filler)
};

// The frame count of the summary's mode line, -1 when there is none.
long summary_frames(const std::string& out) {
    const size_t at = out.find("\nmode=");
    if (at == std::string::npos) return -1;
    const size_t frames = out.find(" frames=", at);
    const size_t end = out.find('\n', at + 1);
    if (frames == std::string::npos || end == std::string::npos || frames > end) return -1;
    return std::strtol(out.c_str() + frames + 8, nullptr, 10);
}

// The hash file's lines when every one is whole (frame number from 0 on,
// ending in a full hw= field and a newline); -1 otherwise.
long whole_hash_lines(const std::string& text) {
    if (text.empty() || text.back() != '\n') return -1;
    std::istringstream lines(text);
    std::string line;
    long count = 0;
    while (std::getline(lines, line)) {
        const std::string number = std::to_string(count) + " trace=";
        const size_t hw = line.rfind(" hw=");
        if (line.compare(0, number.size(), number) != 0 || hw == std::string::npos || line.size() != hw + 4 + 16)
            return -1;
        for (size_t i = hw + 4; i < line.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return -1;
        ++count;
    }
    return count;
}

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

class HeadlessSignal : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_signalXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(path("game.nes"), std::ios::binary) << battery_image();
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // What the run's outputs have written so far: they grow in files of
    // their own until the run puts them in their targets' places.
    long written(const runtime_child& run) const { return child_program::new_content_size(run.pid, dir); }
    // The temporary files in the folder.
    std::string leftovers() const { return child_program::temporary_files(dir); }

    // A run far longer than any test waits, with every file the stop must
    // leave whole, and a dump at a frame the run will not reach.
    static std::vector<std::string> long_run() {
        return {"game.nes",  "--frames",  "100000000",   "--wav-out",   "sound.wav",
                "--hash-out", "hash.txt",  "--save-file", "battery.sav", "--mem-frame",
                "99999999",   "--mem-out", "memory.txt"};
    }

    // The files and summary of a run that stopped after `frames` frames;
    // `lost` (hash.txt or sound.wav) is one the run was not given.
    void expect_ended_whole(const runtime_child& run, long frames, const char* signal_name,
                            const std::string& lost = "") {
        if (lost != "hash.txt") {
            const std::string hash = read_file(path("hash.txt"));
            EXPECT_EQ(whole_hash_lines(hash), frames)
                << "hash file ends with: " << hash.substr(hash.size() > 40 ? hash.size() - 40 : 0);
        }
        if (lost != "sound.wav") {
            const std::string wav = read_file(path("sound.wav"));
            ASSERT_GT(wav.size(), 44u);
            EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
            EXPECT_EQ(le32(wav, 4), wav.size() - 8);
            EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the header's sample count matches the data";
        }
        const std::string save = read_file(path("battery.sav"));
        ASSERT_EQ(save.size(), 8192u) << "the battery save was written";
        EXPECT_EQ(uint8_t(save[0]), 0x42);
        const std::string err = read_file(path("stderr.txt"));
        EXPECT_NE(err.find(std::string("interrupted by ") + signal_name), std::string::npos) << err;
        // The dump the stop cut off is named, but the status stays the
        // signal's (the caller checks it).
        EXPECT_NE(err.find("--mem-out memory.txt: the run ended before frame 99999999"), std::string::npos) << err;
        EXPECT_EQ(summary_frames(run.output), frames) << run.output;
    }

    std::string dir;
};

// A signal in the middle of the run: the frame then running is the last, and
// everything the run makes is written whole; the status is the signal's.
TEST_F(HeadlessSignal, AStopSignalEndsTheRunWithItsFilesWhole) {
    struct row {
        int signal;
        const char* name;
        int code;
    };
    for (const row& r : {row{SIGTERM, "SIGTERM", 143}, row{SIGINT, "SIGINT", 130}, row{SIGHUP, "SIGHUP", 129}}) {
        SCOPED_TRACE(r.name);
        for (const char* name : {"hash.txt", "sound.wav", "battery.sav"}) unlink(path(name).c_str());
        runtime_child run;
        ASSERT_TRUE(run.start(long_run(), dir, false));
        // The outputs have written their first block (a few frames).
        ASSERT_TRUE(poll_until([&] { return written(run) >= 4096 || run.ended(true); }));
        ASSERT_FALSE(run.ended(true)) << read_file(path("stderr.txt"));
        // Lines reach the pipe as they are made, not at the end.
        EXPECT_NE(run.output.find("ppu: implementation="), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\naudio: "), std::string::npos) << run.output;
        ASSERT_EQ(kill(run.pid, r.signal), 0);
        ASSERT_TRUE(run.wait_end(true)) << "the run did not end";
        EXPECT_EQ(run.code(), r.code);
        const long frames = summary_frames(run.output);
        EXPECT_GT(frames, 0) << run.output;
        expect_ended_whole(run, frames, r.name);
    }
}

// A save that cannot be written still ends a stopped run with 2 (its folder,
// there at the start, is removed during the run).
TEST_F(HeadlessSignal, AFailedSaveStillEndsAStoppedRunWithTwo) {
    ASSERT_EQ(mkdir(path("saves").c_str(), 0755), 0);
    runtime_child run;
    ASSERT_TRUE(run.start({"game.nes", "--frames", "100000000", "--hash-out", "hash.txt", "--save-file",
                           "saves/battery.sav"},
                          dir, false));
    ASSERT_TRUE(poll_until([&] { return written(run) >= 4096 || run.ended(true); }));
    ASSERT_FALSE(run.ended(true)) << read_file(path("stderr.txt"));
    ASSERT_EQ(rmdir(path("saves").c_str()), 0);
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    ASSERT_TRUE(run.wait_end(true)) << "the run did not end";
    EXPECT_EQ(run.code(), 2);
    EXPECT_GT(summary_frames(run.output), 0) << run.output;
    EXPECT_NE(read_file(path("stderr.txt")).find("saves/battery.sav"), std::string::npos);
}

// Outputs whose folder goes away during the run (with what they had written
// so far) fail only at its end: each is named, every other output and the
// save are still written whole, and the run ends with 2 rather than the
// signal's status. Each output written at the end fails alone in a row of its
// own, so no failure is counted only through another's.
TEST_F(HeadlessSignal, AnOutputThatFailsAtTheEndLosesNoOther) {
    struct row {
        const char* label;
        std::vector<std::string> words;    // added to the long run
        std::vector<std::string> failing;  // the outputs in the folder that goes
        std::string moved = "";            // a file of the long run aimed into that folder instead
    };
    const row rows[] = {
        {"three at once",
         {"--ring-out", "gone/ring.txt", "--ram-view-list", "gone/views.txt", "--capture-log", "gone/capture.log"},
         {"gone/ring.txt", "gone/views.txt", "gone/capture.log"}},
        {"--ring-out", {"--ring-out", "gone/ring.txt"}, {"gone/ring.txt"}},
        {"--capture-log", {"--capture-log", "gone/capture.log"}, {"gone/capture.log"}},
        {"--ram-view-list", {"--ram-view-list", "gone/views.txt"}, {"gone/views.txt"}},
        {"--miss-log", {"--interp-only", "--miss-log", "gone/miss.log"}, {"gone/miss.log"}},
        {"--frame-log", {"--frame-log", "gone/frames.log"}, {"gone/frames.log"}},
        {"--trace-out", {"--trace-frame", "0", "--trace-out", "gone/trace.txt"}, {"gone/trace.txt"}},
        {"--present-out", {"--present-out", "gone/present.png"}, {"gone/present.png"}},
        {"--screenshot", {}, {"gone/shot.png"}, "shot.png"},
        {"--hash-out", {}, {"gone/hash.txt"}, "hash.txt"},
        {"--wav-out", {}, {"gone/sound.wav"}, "sound.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        for (const char* name : {"hash.txt", "sound.wav", "battery.sav", "shot.png"}) unlink(path(name).c_str());
        ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
        std::vector<std::string> args = long_run();
        args.insert(args.end(), {"--screenshot", "shot.png"});
        for (std::string& word : args)
            if (word == r.moved) word = "gone/" + r.moved;
        args.insert(args.end(), r.words.begin(), r.words.end());
        runtime_child run;
        ASSERT_TRUE(run.start(args, dir, false));
        ASSERT_TRUE(poll_until([&] { return written(run) >= 4096 || run.ended(true); }));
        ASSERT_FALSE(run.ended(true)) << read_file(path("stderr.txt"));
        ASSERT_EQ(std::system(("rm -rf '" + path("gone") + "'").c_str()), 0);
        ASSERT_EQ(kill(run.pid, SIGTERM), 0);
        ASSERT_TRUE(run.wait_end(true)) << "the run did not end";
        EXPECT_EQ(run.code(), 2);
        const std::string err = read_file(path("stderr.txt"));
        for (const std::string& name : r.failing)
            EXPECT_NE(err.find("cannot write " + name + ": No such file or directory\n"), std::string::npos) << err;
        const long frames = summary_frames(run.output);
        EXPECT_GT(frames, 0) << run.output;
        expect_ended_whole(run, frames, "SIGTERM", r.moved);
        if (r.moved != "shot.png") {
            EXPECT_EQ(read_file(path("shot.png")).compare(0, 4, "\x89PNG"), 0) << "the screenshot was not written";
        }
        EXPECT_EQ(leftovers(), "");
    }
}

// A signal during the start-up, while the runtime waits in the write of its
// first line to the full pipe, is kept: the run ends at the end of its first
// frame. The write it came in goes on where it was, so standard output holds
// every line of a one-frame run, none cut or lost.
TEST_F(HeadlessSignal, AStopSignalDuringStartUpEndsTheRunAfterTheFirstFrame) {
    runtime_child run;
    ASSERT_TRUE(run.start(long_run(), dir, true));
    ASSERT_TRUE(run.wait_handlers()) << "the runtime does not handle SIGINT, SIGTERM and SIGHUP";
    ASSERT_TRUE(run.wait_held_in_write()) << read_file(path("stderr.txt"));
    ASSERT_TRUE(run.signal_and_wait_taken(SIGTERM));
    ASSERT_TRUE(run.wait_end(true)) << "the run did not end";
    EXPECT_EQ(run.code(), 143);
    expect_ended_whole(run, 1, "SIGTERM");

    // The same run asked for one frame, its output in a file.
    std::vector<std::string> one_frame = long_run();
    one_frame[2] = "1";
    one_frame.insert(one_frame.begin(), FERL_RUNTIME_PATH);
    pid_t plain = -1;
    ASSERT_EQ(child_program::spawn(plain, one_frame, path("plain.txt"), path("plain_err.txt"), dir), 0);
    ASSERT_EQ(waitpid(plain, nullptr, 0), plain);
    const std::string lines = read_file(path("plain.txt"));
    ASSERT_EQ(summary_frames(lines), 1) << lines << read_file(path("plain_err.txt"));
    EXPECT_EQ(run.output.substr(run.output.find_first_not_of('#')), lines);
}

// A second signal ends the process at once, with the status of that signal,
// even where the orderly end cannot go on (held on the full pipe).
TEST_F(HeadlessSignal, ASecondSignalEndsTheProcessAtOnce) {
    struct row {
        int first, second;
        int code;
    };
    for (const row& r : {row{SIGTERM, SIGTERM, 143}, row{SIGTERM, SIGINT, 130}, row{SIGINT, SIGINT, 130},
                         row{SIGHUP, SIGHUP, 129}, row{SIGTERM, SIGHUP, 129}, row{SIGHUP, SIGINT, 130}}) {
        SCOPED_TRACE(testing::Message() << "signals " << r.first << ", " << r.second);
        runtime_child run;
        ASSERT_TRUE(run.start(long_run(), dir, true));
        ASSERT_TRUE(run.wait_handlers()) << "the runtime does not handle SIGINT, SIGTERM and SIGHUP";
        ASSERT_TRUE(run.signal_and_wait_taken(r.first));
        EXPECT_FALSE(run.ended(false)) << "the first signal alone ended a run that cannot go on";
        ASSERT_EQ(kill(run.pid, r.second), 0);
        ASSERT_TRUE(run.wait_end(false)) << "the second signal did not end the process";
        EXPECT_EQ(run.code(), r.code);
        // The outputs under way are given up whole: no temporary file stays.
        EXPECT_EQ(leftovers(), "");
    }
}

// A stop signal that was ignored when the runtime started (`trap "" INT`, a
// run under nohup) stays ignored: sent while the run is held at its first
// line, it neither stops the run nor ends it, and the run makes all its
// frames.
TEST_F(HeadlessSignal, AStopSignalIgnoredAtTheStartStaysIgnored) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        runtime_child run;
        ASSERT_TRUE(run.start({"game.nes", "--frames", "30", "--hash-out", "hash.txt", "--save-file", "battery.sav"},
                              dir, true, false, {signal}));
        ASSERT_TRUE(run.wait_handlers(STOP_SIGNALS & ~bit(signal))) << read_file(path("stderr.txt"));
        ASSERT_TRUE(run.wait_held_in_write()) << read_file(path("stderr.txt"));
        ASSERT_TRUE(run.signal_and_wait_taken(signal));
        ASSERT_TRUE(run.wait_end(true)) << "the run did not end";
        EXPECT_EQ(run.code(), 0) << read_file(path("stderr.txt"));
        EXPECT_EQ(summary_frames(run.output), 30) << run.output;
        EXPECT_EQ(whole_hash_lines(read_file(path("hash.txt"))), 30);
        EXPECT_EQ(read_file(path("stderr.txt")).find("interrupted"), std::string::npos);
    }
}

// A second signal while the run's outputs are still open (its summary held on
// a full pipe after the first): the outputs are given up, the files that were
// there keep what they held and no temporary file is left.
TEST_F(HeadlessSignal, ASecondSignalGivesUpTheOpenOutputs) {
    std::ofstream(path("hash.txt")) << "previous hash lines\n";
    runtime_child run;
    ASSERT_TRUE(run.start(long_run(), dir, false, true));
    ASSERT_TRUE(poll_until([&] { return written(run) >= 4096 || run.ended(true); }));
    ASSERT_FALSE(run.ended(true)) << read_file(path("stderr.txt"));
    ASSERT_TRUE(run.fill_pipe());
    ASSERT_TRUE(run.signal_and_wait_taken(SIGTERM));
    EXPECT_FALSE(run.ended(false)) << "the run ended with its summary held";
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    ASSERT_TRUE(run.wait_end(false));
    EXPECT_EQ(run.code(), 143);
    EXPECT_EQ(read_file(path("hash.txt")), "previous hash lines\n");
    EXPECT_EQ(leftovers(), "");
}

}  // namespace

}  // namespace headless_signal_test
