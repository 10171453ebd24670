// Killing a writer at an exact point: a child process runs a piece of work
// under ptrace and is sent SIGKILL after a given number of system-call stops
// (each entry and each exit is one), so every point of a write sequence can
// be hit in turn without depending on timing.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kill_rig {

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// How a traced child ended: killed, or finished its work; `traced` is false
// where the system does not let a child be traced.
struct child_end {
    pid_t pid;
    bool finished;
    bool traced;
};

// Runs `work` in a child that stops at its start; lets it make `stops`
// system-call stops (each entry and each exit is one), then kills it.
template <typename F>
child_end run_and_kill(int stops, F work) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        raise(SIGSTOP);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) return {pid, false, false};
    for (int i = 0; i < stops; ++i) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return {pid, true, true};
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {pid, false, true};
}

}  // namespace kill_rig
