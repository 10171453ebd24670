// Runs a piece of a test in a forked child, for state that a process keeps
// for good (registries, a window that once came up). The body returns 0 when
// every check held, else a number naming the first that failed.
#pragma once
#include <cstdio>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

// The child's exit code, or -1 when it did not exit normally.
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
