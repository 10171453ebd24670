// Helpers of the file layer's tests: a temporary folder per test, the two
// kinds of writer (a plain output and a save), and what a file looks like
// from outside (owner, mode, links, identity).
#pragma once
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_out.h"
#include "platform/save_atomic.h"
#include "tests/unit/child_process.h"

namespace file_ways {

using child_program::NOBODY;
using child_program::read_file;

class FileTest : public testing::Test {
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
    // Empties the folder (between the rows of a table).
    void clear() const { ASSERT_EQ(std::system(("rm -rf '" + dir + "'/* '" + dir + "'/.[!.]*").c_str()), 0); }
    std::string dir;
};

// Writes text to path through a plain output or a save; "" when it worked,
// else the reason.
inline std::string write_plain(const std::string& target, const std::string& text) {
    int error = 0;
    FILE* f = plat_out_open(target.c_str(), true, &error);
    if (!f) return plat_out_message(target.c_str(), error);
    std::fwrite(text.data(), 1, text.size(), f);
    error = plat_out_close(f);
    return error ? plat_out_message(target.c_str(), error) : "";
}

inline std::string write_save(const std::string& target, const std::string& text) {
    char why[1300] = "";
    return save_atomic(target.c_str(), text.data(), text.size(), why, sizeof why) ? "" : why;
}

struct writer {
    const char* name;
    std::string (*write)(const std::string& target, const std::string& text);
};
inline const writer WRITERS[] = {{"plain output", write_plain}, {"save", write_save}};

// Runs body in a child as the unprivileged user; its exit code (0: every
// check held).
inline int as_nobody(const std::function<int()>& body) {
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
inline file_facts facts(const std::string& p) {
    struct stat st;
    file_facts f;
    if (stat(p.c_str(), &st) == 0) f = {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, st.st_ino};
    return f;
}

}  // namespace file_ways
