// Child processes for tests: a piece of a test run in a forked child, for
// state that a process keeps for good (registries, a window that once came
// up), and programs (the runtime) started with their output captured in
// files.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/beside_program.h"

extern char** environ;

// The child's exit code, or -1 when it did not exit normally. The body
// returns 0 when every check held, else a number naming the first that failed.
inline int run_in_child(const std::function<int()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace child_program {

// A whole file, empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr uid_t NOBODY = 65534;

// Starts args[0] with `args` (the program first), standard input from
// /dev/null, standard output and error into the files `out` and `err`
// (created or emptied), in the folder `cwd` when it is not empty, with the
// environment `env` (null: this process's). With `unprivileged` a root
// process starts it as an ordinary user (uid and gid NOBODY). Returns
// posix_spawn's result (or fork's errno).
inline int spawn(pid_t& pid, std::vector<std::string> args, const std::string& out, const std::string& err,
                 const std::string& cwd = "", std::vector<std::string>* env = nullptr, bool unprivileged = false) {
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (env) {
        for (std::string& e : *env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    if (unprivileged && getuid() == 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        pid = fork();
        if (pid < 0) return errno;
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
            if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                setresuid(NOBODY, NOBODY, NOBODY) != 0)
                _exit(121);
            execve(argv[0], argv.data(), env ? envp.data() : environ);
            _exit(127);
        }
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// A finished run: its exit code (-1 when it did not start or exit normally)
// and what it wrote.
struct run_result {
    int code = -1;
    std::string out, err;
};

// Runs `program` with `args` to its end, its output captured in
// `dir`/stdout.txt and `dir`/stderr.txt.
inline run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    run_result r;
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid;
    if (spawn(pid, all, out, err) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The temporary files of replacements (NAME.tmp-PID-N) in a folder, each
// followed by a space: "" when none is left.
inline std::string temporary_files(const std::string& dir) {
    std::string names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, ".tmp-")) names += std::string(e->d_name) + " ";
        closedir(d);
    }
    return names;
}

// What a running process has written so far into the files of new content
// it holds open in dir (unnamed ones, "DIR/#N (deleted)", or named
// NAME.tmp-PID-N): the largest one's size, -1 when it holds none. An output
// grows there until the run puts it in its target's place.
inline long new_content_size(pid_t pid, const std::string& dir) {
    long largest = -1;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string entry = fds + "/" + e->d_name;
            char target[4096];
            const ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string file(target, size_t(n));
            if (file.compare(0, dir.size() + 1, dir + "/") != 0) continue;
            const bool unnamed = file.compare(dir.size() + 1, 1, "#") == 0 && file.find(" (deleted)") != std::string::npos;
            if (!unnamed && file.find(".tmp-") == std::string::npos) continue;
            struct stat st;
            if (stat(entry.c_str(), &st) == 0 && st.st_size > largest) largest = long(st.st_size);
        }
        closedir(d);
    }
    return largest;
}

// How run_limited starts a program: as an ordinary user (uid and gid 65534,
// when this process is root and so would pass every file mode), with its
// address space bounded, and with a limit on the size of every file it
// writes (a stand-in for a full disk: writes past it fail with EFBIG where
// the program ignores SIGXFSZ, as the runtime does).
struct limits {
    bool unprivileged = false;
    rlim_t address_space = RLIM_INFINITY;
    long file_size = -1;
    std::vector<std::string> env;  // NAME=VALUE words added to the environment
};
// A run that has not ended after this long waits on something (a pipe, a
// device) and is killed.
constexpr int HANG_SECONDS = 20;

// A run of run_limited: its exit code (-1 when killed or not started),
// whether it was killed for hanging, and its standard error.
struct limited_run {
    int code = -1;
    bool hung = false;
    std::string err;
};

// Runs args[0] with `args` in the folder `dir` under `lim`, standard input
// and output on /dev/null, standard error captured.
inline limited_run run_limited(std::vector<std::string> args, const std::string& dir, const limits& lim = {}) {
    limited_run r;
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return r;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (lim.unprivileged && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
             setresuid(NOBODY, NOBODY, NOBODY) != 0))
            _exit(121);
        if (lim.file_size >= 0) {
            // The signal at its default, which ends a program that does not
            // answer the limit itself.
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{rlim_t(lim.file_size), rlim_t(lim.file_size)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        if (lim.address_space != RLIM_INFINITY) {
            const rlimit limit{lim.address_space, lim.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        for (const std::string& word : lim.env) putenv(strdup(word.c_str()));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    if (pid < 0) {
        close(err_pipe[0]);
        return r;
    }
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, size_t(n));
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < HANG_SECONDS * 200 && !ended; i++) {
        drain();
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else usleep(5000);
    }
    if (!ended) {
        r.hung = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    drain();
    close(err_pipe[0]);
    r.code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace child_program
