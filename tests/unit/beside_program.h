// The files a window run keeps beside the program it runs: its settings
// (config.ini, unless --config names another), key bindings (keybinds.ini),
// debug.ini, mods, battery saves and quick states (saves/). Beside the
// build's own FerlRuntime they are the player's, so a test runs a window from
// a copy of the program in a folder of its own; and every test program
// checks, when its tests are done, that nothing beside the build's FerlRuntime
// (nor a window screenshot in the working folder it started in) was made,
// changed or removed.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace child_program {

// A copy of the program's file in `folder` (mode 0755), to run a window from;
// "" when it could not be made.
inline std::string program_copy(const std::string& program, const std::string& folder) {
    const size_t slash = program.find_last_of('/');
    const std::string copy = folder + "/" + (slash == std::string::npos ? program : program.substr(slash + 1));
    std::ifstream in(program, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!in || !out || chmod(copy.c_str(), 0755) != 0) return "";
    return copy;
}

}  // namespace child_program

#ifdef FERL_RUNTIME_PATH
namespace beside_program {

// What identifies one state of a file: a rewrite, a replacement or a removal
// changes it.
inline std::string facts_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The window's files beside the program at `program` and the window
// screenshots in `working`, each path with its facts (absent ones left out).
inline std::map<std::string, std::string> snapshot(const std::string& program, const std::string& working) {
    std::map<std::string, std::string> out;
    const std::string folder = program.substr(0, program.find_last_of('/'));
    for (const char* name : {"config.ini", "keybinds.ini", "debug.ini", "saves"}) {
        const std::string path = folder + "/" + name;
        const std::string facts = facts_of(path);
        if (!facts.empty()) out[path] = facts;
    }
    if (DIR* d = opendir((folder + "/saves").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                const std::string path = folder + "/saves/" + e->d_name;
                out[path] = facts_of(path);
            }
        closedir(d);
    }
    if (DIR* d = opendir(working.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "cyc_shot_", 9) == 0) {
                const std::string path = working + "/" + e->d_name;
                out[path] = facts_of(path);
            }
        closedir(d);
    }
    return out;
}

class guard : public testing::Environment {
public:
    void SetUp() override {
        char cwd[PATH_MAX];
        working_ = getcwd(cwd, sizeof cwd) ? cwd : "";
        before_ = snapshot(FERL_RUNTIME_PATH, working_);
    }
    void TearDown() override {
        const std::map<std::string, std::string> after = snapshot(FERL_RUNTIME_PATH, working_);
        const char* const WHY = " while the tests ran: a window runs from a copy of the program, in a folder of "
                                "the test's own";
        for (const auto& [path, facts] : before_) {
            const auto now = after.find(path);
            if (now == after.end())
                ADD_FAILURE() << path << " was removed" << WHY;
            else if (now->second != facts)
                ADD_FAILURE() << path << " was changed" << WHY;
        }
        for (const auto& [path, facts] : after)
            if (!before_.count(path)) ADD_FAILURE() << path << " was made" << WHY;
    }

private:
    std::string working_;
    std::map<std::string, std::string> before_;
};

inline testing::Environment* const GUARD = testing::AddGlobalTestEnvironment(new guard);

}  // namespace beside_program
#endif
