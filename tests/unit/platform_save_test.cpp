// The operating-system layer on the real file system, and the saves' atomic
// replacement and path rule on top of it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/save.h"
#include "platform/platform.h"

namespace platform_save_test {

namespace {

class RealFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_plat_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char* real = realpath(tmpl, nullptr);
        dir = real;
        std::free(real);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string get(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::set<std::string> names(const std::string& sub = "") const {
        std::set<std::string> out;
        DIR* d = opendir((sub.empty() ? dir : at(sub)).c_str());
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
        closedir(d);
        return out;
    }
};

TEST_F(RealFiles, AtomicSaveReplacesAndLeavesNothingElse) {
    put(at("g.sav"), "old");
    ASSERT_EQ(chmod(at("g.sav").c_str(), 0644), 0);
    ASSERT_TRUE(save_atomic(at("g.sav").c_str(), "new contents", 12));
    EXPECT_EQ(get(at("g.sav")), "new contents");
    EXPECT_EQ(names(), std::set<std::string>{"g.sav"});
    struct stat st;
    ASSERT_EQ(stat(at("g.sav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // the replaced file's permissions

    // An empty save is a valid file too; a new file is made as any program
    // makes one, 0666 less the umask.
    ASSERT_TRUE(save_atomic(at("empty.sav").c_str(), nullptr, 0));
    EXPECT_EQ(get(at("empty.sav")), "");
    ASSERT_EQ(stat(at("empty.sav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, plat_new_file_mode());
}

TEST_F(RealFiles, AtomicSaveUsesTheNextFreeTemporaryName) {
    // A temporary name a writer still holds is left to it.
    const std::string held = at("g.sav.tmp-" + std::to_string(getpid()) + "-0");
    put(held, "held");
    const int fd = open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(save_atomic(at("g.sav").c_str(), "abc", 3));
    close(fd);
    EXPECT_EQ(get(at("g.sav")), "abc");
    EXPECT_EQ(get(held), "held");
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(RealFiles, AtomicSaveFailuresKeepThePreviousFile) {
    // The target's folder does not exist.
    EXPECT_FALSE(save_atomic(at("missing/g.sav").c_str(), "abc", 3));
    EXPECT_EQ(names(), std::set<std::string>{});

    // The move fails: the target is a folder that holds a file.
    ASSERT_EQ(mkdir(at("g.sav").c_str(), 0777), 0);
    put(at("g.sav/keep"), "previous");
    EXPECT_FALSE(save_atomic(at("g.sav").c_str(), "abc", 3));
    EXPECT_EQ(get(at("g.sav/keep")), "previous");
    EXPECT_EQ(names(), std::set<std::string>{"g.sav"});
}

// A file is put at a name only where nothing is there yet: a file made
// there meanwhile is left as it is, and the one to be placed stays where it
// was.
TEST_F(RealFiles, AFileIsPlacedOnlyWhereNothingIsYet) {
    put(at("new.tmp"), "new");
    put(at("there"), "there");
    const int folder = plat_open_folder(dir.c_str());
    ASSERT_GE(folder, 0);
    EXPECT_FALSE(plat_place_at(folder, "new.tmp", at("there").c_str(), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(get(at("there")), "there");
    EXPECT_EQ(get(at("new.tmp")), "new");
    EXPECT_TRUE(plat_place_at(folder, "new.tmp", at("placed").c_str(), true));
    EXPECT_EQ(get(at("placed")), "new");
    EXPECT_EQ(names(), (std::set<std::string>{"placed", "there"}));
    close(folder);
}

TEST_F(RealFiles, PathsNamingOneFileAreNotDistinct) {
    put(at("game.nes"), "rom");
    ASSERT_EQ(mkdir(at("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink(at("game.nes").c_str(), at("link.nes").c_str()), 0);
    ASSERT_EQ(link(at("game.nes").c_str(), at("hard.nes").c_str()), 0);
    ASSERT_EQ(symlink(at("sub").c_str(), at("subl").c_str()), 0);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(at("sub").c_str()), 0);
    struct row {
        std::string a, b;
        bool distinct;
    };
    const row rows[] = {
        {at("game.nes"), at("game.nes"), false},
        {at("game.nes"), at("GAME.NES"), false},  // compared without regard to case
        {at("game.nes"), "../game.nes", false},
        {at("game.nes"), at("sub/../game.nes"), false},
        {at("game.nes"), at("link.nes"), false},  // a link to it
        {at("game.nes"), at("hard.nes"), false},  // another name of the same file
        {at("game.nes"), at("game.sav"), true},
        {at("game.nes"), "game.nes", true},  // sub/game.nes, not there yet
        // Not there yet, spelled through a linked folder and directly.
        {at("subl/x.sav"), "x.sav", false},
        {at("subl/x.sav"), at("sub/./y/../x.sav"), false},
        {at("sub/a.sav"), at("sub/b.sav"), true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(save_paths_distinct(r.a.c_str(), r.b.c_str()), r.distinct) << r.a << " | " << r.b;
    }
    EXPECT_TRUE(save_paths_distinct(nullptr, "game.nes"));
    EXPECT_TRUE(save_paths_distinct("game.nes", nullptr));
    // A working folder deeper than the longest path: nothing can be made
    // absolute there, and files are still told apart by identity.
    const std::string part(200, 'd');
    for (int depth = 0; depth < 24; ++depth) {
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
    }
    put("game.nes", "rom");
    ASSERT_EQ(link("game.nes", "hard.nes"), 0);
    char deep[8192];
    ASSERT_FALSE(plat_absolute_path("game.nes", deep, sizeof deep));
    EXPECT_TRUE(save_paths_distinct("b.sav", "game.nes"));
    EXPECT_FALSE(save_paths_distinct("game.nes", "./game.nes"));
    EXPECT_FALSE(save_paths_distinct("hard.nes", "game.nes"));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(RealFiles, AbsolutePathOfAFileStillToBeCreated) {
    char out[4096];
    ASSERT_TRUE(plat_absolute_path((dir + "//a/./b/../c.sav").c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), at("a/c.sav"));
    ASSERT_TRUE(plat_absolute_path("/no/such/../place", out, sizeof out));
    EXPECT_STREQ(out, "/no/place");
    char tiny[4];
    EXPECT_FALSE(plat_absolute_path(at("x").c_str(), tiny, sizeof tiny));
}

TEST_F(RealFiles, FoldersAreCreatedOnceAndMayExist) {
    EXPECT_TRUE(plat_make_dir(at("saves").c_str()));
    EXPECT_TRUE(plat_make_dir(at("saves").c_str()));
    EXPECT_FALSE(plat_make_dir(at("no/saves").c_str()));
}

// What has a name is told a folder or not, through links; the reason of a
// "no" is left in errno, untouched by a "yes".
TEST_F(RealFiles, AFolderIsToldFromWhatElseHasItsName) {
    ASSERT_EQ(mkdir(at("folder").c_str(), 0777), 0);
    put(at("file"), "x");
    ASSERT_EQ(symlink(at("folder").c_str(), at("link").c_str()), 0);
    struct row {
        const char* name;
        bool folder;
        int error;
    };
    const row rows[] = {
        {"folder", true, 0}, {"link", true, 0}, {"file", false, ENOTDIR}, {"absent", false, ENOENT}};
    for (const row& r : rows) {
        errno = 0;
        EXPECT_EQ(plat_is_folder(at(r.name).c_str()), r.folder) << r.name;
        EXPECT_EQ(errno, r.error) << r.name;
    }
}

TEST(Platform, ModulePathIsThisProgram) {
    char path[4096];
    ASSERT_TRUE(plat_module_path(path, sizeof path));
    const char* base = std::strrchr(path, '/');
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base + 1, "ferl_tests");
    char tiny[8];
    EXPECT_FALSE(plat_module_path(tiny, sizeof tiny));
}

TEST(Platform, SleepLastsAtLeastItsTime) {
    uint64_t f = plat_perf_frequency();
    ASSERT_GT(f, 0u);
    uint64_t t0 = plat_perf_counter();
    plat_sleep_ms(5);
    uint64_t t1 = plat_perf_counter();
    EXPECT_GE(t1 - t0, 5 * f / 1000);
}

}  // namespace

}  // namespace platform_save_test
