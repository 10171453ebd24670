/*
 * Runs the save functions against real files in a throwaway folder, while the slots and the
 * failing steps come from savefake. A typical test puts a file, sets slot contents or a fault,
 * makes the call, and then compares the result, the exact stderr text, and the bytes and names
 * left in the folder. The savefake variables are globals, so a fault set in a test stays on for
 * its later calls until the test assigns another value. SetUp calls savefake::reset() before each
 * test for that reason.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/save.h"
#include "platform/save_atomic.h"
#include "tests/seam/save/fakes.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives each test its own folder, so names() shows exactly what the test and the code under test
// left there.
class Saves : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        savefake::reset();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ferl_save_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Runs even if SetUp failed; dir is then empty and rm gets an empty name. The exit status is
    // ignored, so a failed removal does not fail the test.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Replaces any old content. The stream is a temporary that is flushed and closed at the end of
    // the statement, so the bytes can be read back at once.
    static void put(const std::string& path, const bytes& data) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
    }
    // A missing file reads as an empty vector, just like an empty file; names() is what tells the
    // two apart.
    static bytes get(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
    // A set, because readdir gives no fixed order. Folders are listed as well as files.
    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
        closedir(d);
        return out;
    }
};

TEST_F(Saves, AtomicWriteReplacesTheTargetThroughAFreshTemporaryFile) {
    put(at("game.sav"), {1, 2, 3});
    const bytes fresh = {9, 8, 7, 6};
    ASSERT_TRUE(save_atomic(at("game.sav").c_str(), fresh.data(), fresh.size()));
    EXPECT_EQ(get(at("game.sav")), fresh);
    // The temporary name is the target's name plus ".tmp-4242-" and a counter from 0. It lies in
    // the target's folder, so a rename stays within one file system.
    EXPECT_EQ(savefake::created, std::vector<std::string>{at("game.sav.tmp-4242-0")});
    EXPECT_EQ(names(), std::set<std::string>{"game.sav"});
}

TEST_F(Saves, AtomicWriteSkipsTemporaryNamesThatExist) {
    put(at("game.sav.tmp-4242-0"), {0xEE});  // left over by a crashed run
    const bytes fresh = {5};
    ASSERT_TRUE(save_atomic(at("game.sav").c_str(), fresh.data(), fresh.size()));
    // Name 0 is taken, so the counter moves on to 1; the left-over file is neither reused nor
    // removed.
    EXPECT_EQ(savefake::created, std::vector<std::string>{at("game.sav.tmp-4242-1")});
    EXPECT_EQ(get(at("game.sav")), fresh);
    EXPECT_EQ(get(at("game.sav.tmp-4242-0")), bytes{0xEE});

    // Together with the left-over 0, this occupies the names 0 to 99. The save must then give up
    // and not overwrite one of them.
    for (unsigned i = 1; i < 100; ++i) put(at("game.sav.tmp-4242-" + std::to_string(i)), {0xEE});
    EXPECT_FALSE(save_atomic(at("game.sav").c_str(), fresh.data(), fresh.size()));
    EXPECT_EQ(get(at("game.sav")), fresh);
}

// Each step failing in turn, for a target renamed over and for one copied
// into: the old file stays byte-identical and no temporary file is left
// behind.
TEST_F(Saves, AtomicWriteKeepsThePreviousFileOnEveryFault) {
    struct row {
        savefake::fault fault;
        size_t length;
        bool copy_in;
        const char* what;
    };
    const row rows[] = {
        {savefake::CREATE, 16, false, "create"},
        {savefake::OPEN_STREAM, 16, false, "stream"},
        {savefake::WRITE, 1 << 20, false, "write"},  // larger than the stream buffer: the write itself fails
        {savefake::WRITE, 16, false, "flush"},       // buffered: the flush fails
        {savefake::COMMIT, 16, false, "commit"},
        {savefake::RENAME, 16, false, "rename"},
        {savefake::COPY, 16, true, "copy into the target"},
        {savefake::COMMIT, 16, true, "commit of the target copied into"},
    };
    // The zero and the 0xFF would expose code that treats the content as text or stops at a
    // terminator.
    const bytes old = {'o', 'l', 'd', 0, 0xFF};
    for (const row& r : rows) {
        // Written again for each row, so damage done in one row cannot show up as a failure of the
        // next.
        put(at("game.sav"), old);
        savefake::fail_at = r.fault;
        savefake::copy_in = r.copy_in;
        // 0x5A occurs nowhere in the old content and the lengths differ too, so even a partial
        // replacement is seen.
        const bytes fresh(r.length, 0x5A);
        EXPECT_FALSE(save_atomic(at("game.sav").c_str(), fresh.data(), fresh.size())) << r.what;
        EXPECT_EQ(get(at("game.sav")), old) << r.what;
        EXPECT_EQ(names(), std::set<std::string>{"game.sav"}) << r.what;
    }
}

// A copy into the target that fails with no copy of the old content kept
// anywhere: after its first byte, the save says its previous content could
// not be kept, never that it was retained; before any byte, the file is as it
// was and the save says so.
TEST_F(Saves, ASaveWhoseOldContentIsLostDoesNotSayItWasRetained) {
    const struct {
        savefake::fault fault;
        const char* reason;
    } rows[] = {
        {savefake::COPY, ": Input/output error; its previous content could not be kept\n"},
        {savefake::COPY_NOTHING, "; previous file retained: Input/output error\n"},
    };
    savefake::slots[0] = {4, 5, 6};
    savefake::copy_in = true;
    // With a limit of 0 the old bytes are not held in memory either, so a copy that breaks off has
    // nothing to restore from.
    file_replace_set_memory_copy_max(0);
    for (const auto& row : rows) {
        put(at("game.sav"), {1, 2, 3});
        savefake::fail_at = row.fault;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_write(at("game.sav").c_str(), 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write save " + at("game.sav") + row.reason);
        EXPECT_EQ(names(), std::set<std::string>{"game.sav"});
    }
    // The limit is set outside savefake, and a 0 left here would last into later tests. The loop
    // uses only EXPECT checks, so a failing row still reaches this line. 64ull << 20 is 64 MiB.
    file_replace_set_memory_copy_max(64ull << 20);
    // Checks the last row only, where the copy fails before its first byte. After the COPY row the
    // content is not compared.
    EXPECT_EQ(get(at("game.sav")), (bytes{1, 2, 3}));
}

// The folder must stay empty: a missing parent folder is an error and is not created on the way.
TEST_F(Saves, AtomicWriteIntoAMissingFolderFails) {
    const bytes fresh = {1};
    EXPECT_FALSE(save_atomic(at("nowhere/game.sav").c_str(), fresh.data(), fresh.size()));
    EXPECT_EQ(names(), std::set<std::string>{});
}

TEST_F(Saves, LoadTakesExactlyTheSlotSize) {
    savefake::slots[0] = bytes(8, 0);
    // A null path means that no save file is wanted, which counts as success.
    EXPECT_TRUE(save_load(nullptr, 0));

    // No file yet: the slot keeps its power-on contents.
    EXPECT_TRUE(save_load(at("new.sav").c_str(), 0));
    EXPECT_EQ(savefake::imports, 0);

    put(at("game.sav"), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(save_load(at("game.sav").c_str(), 0));
    EXPECT_EQ(savefake::slots[0], (bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // One byte too few and one too many for the slot of 8.
    for (size_t n : {7u, 9u}) {
        put(at("bad.sav"), bytes(n, 0x33));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_load(at("bad.sav").c_str(), 0)) << n;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "invalid save " + at("bad.sav") + ": expected exactly 8 bytes\n");
        // A refused file is left as it was, so the user does not lose it.
        EXPECT_EQ(get(at("bad.sav")), bytes(n, 0x33));
    }

    // The file has the right size this time, but the slot itself turns it down; the message is the
    // same.
    savefake::refuse_import = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_load(at("game.sav").c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "invalid save " + at("game.sav") + ": expected exactly 8 bytes\n");
}

TEST_F(Saves, LoadRefusesASlotWithoutStorageAndUnreadableFiles) {
    testing::internal::CaptureStderr();
    // The file does not exist, which is fine for a slot with storage. Without storage the call
    // must fail all the same.
    EXPECT_FALSE(save_load(at("new.sav").c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "save region 0 has no nonvolatile storage\n");

    savefake::slots[1] = bytes(256, 0);
    // A plain file used as a folder gives "Not a directory", which must not be taken for a save
    // that does not exist yet.
    put(at("file"), {1});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_load(at("file/datach.sav").c_str(), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot read save " + at("file/datach.sav") + ": Not a directory\n");
}

TEST_F(Saves, WriteExportsTheSlotOrKeepsThePreviousFile) {
    savefake::slots[0] = {4, 5, 6};
    EXPECT_TRUE(save_write(nullptr, 0));
    ASSERT_TRUE(save_write(at("game.sav").c_str(), 0));
    EXPECT_EQ(get(at("game.sav")), (bytes{4, 5, 6}));

    // The slot now differs from the file, so the old bytes 4, 5, 6 prove that nothing was written.
    savefake::slots[0] = {7, 7, 7};
    savefake::refuse_export = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_write(at("game.sav").c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot write save " + at("game.sav") + "; previous file retained\n");
    EXPECT_EQ(get(at("game.sav")), (bytes{4, 5, 6}));

    // A failed replacement is told with its reason.
    savefake::refuse_export = false;
    savefake::fail_at = savefake::RENAME;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_write(at("game.sav").c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot write save " + at("game.sav") + "; previous file retained: Input/output error\n");
    EXPECT_EQ(get(at("game.sav")), (bytes{4, 5, 6}));
    EXPECT_EQ(names(), std::set<std::string>{"game.sav"});
}

// Slot 0 goes to the first path and slot 1 to the second. The second is written although the first
// failed, and the result still reports the failure.
TEST_F(Saves, AFailedCartridgeSaveDoesNotCostTheDatachSave) {
    savefake::slots[0] = {1, 1};
    savefake::slots[1] = bytes(256, 0xD7);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_write_all(at("missing/game.sav").c_str(), at("datach.sav").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot write save " + at("missing/game.sav") + "; previous file retained: No such file or directory\n");
    EXPECT_EQ(get(at("datach.sav")), bytes(256, 0xD7));

    // A null path is skipped without making the result false.
    EXPECT_TRUE(save_write_all(at("game.sav").c_str(), nullptr));
    EXPECT_EQ(get(at("game.sav")), (bytes{1, 1}));
}

TEST_F(Saves, DefaultPathIsBesideTheProgramInSaves) {
    // Only the program's folder is made here; "saves" inside it is left to default_save_path.
    ASSERT_EQ(mkdir(at("prog").c_str(), 0777), 0);
    savefake::module_path = at("prog/FerlRuntime");
    struct row {
        const char* rom;
        const char* ext;
        const char* name;
    };
    // Both kinds of slash end the folder part, and only the last extension is replaced: "a.b.nes"
    // gives "a.b.sav". In "dir.old/frame" the dot belongs to the folder, so the name stays
    // "frame".
    const row rows[] = {
        {"C:\\roms\\Game.nes", "sav", "Game.sav"},
        {"/roms/Game.nes", "fdssave", "Game.fdssave"},
        {"Game", "sav", "Game.sav"},
        {"dir.old/frame", "sav", "frame.sav"},
        {"roms/a.b.nes", "sav", "a.b.sav"},
    };
    for (const row& r : rows) {
        char out[1024];
        ASSERT_TRUE(default_save_path(r.rom, r.ext, out, sizeof out)) << r.rom;
        EXPECT_EQ(std::string(out), at("prog/saves/") + r.name) << r.rom;
    }
    struct stat st;
    EXPECT_EQ(stat(at("prog/saves").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The test folder's path alone has 21 characters, so 16 bytes cannot hold the result; the call
    // must fail and not return a shortened path.
    char small[16];
    EXPECT_FALSE(default_save_path("Game.nes", "sav", small, sizeof small));
}

// The reason is left in errno for the window's message.
TEST_F(Saves, DefaultPathFailsWhenTheSavesFolderCannotBeMade) {
    ASSERT_EQ(mkdir(at("prog").c_str(), 0777), 0);
    put(at("prog/saves"), {1});  // a plain file where the folder would be
    struct row {
        const char* program;
        int error;
    };
    // In the first row the parent folder is missing. In the second the name "saves" is taken by a
    // file, where a bare mkdir would give EEXIST; ENOTDIR is expected instead.
    const row rows[] = {
        {"absent/FerlRuntime", ENOENT},
        {"prog/FerlRuntime", ENOTDIR},
    };
    for (const row& r : rows) {
        savefake::module_path = at(r.program);
        char out[1024];
        // Cleared so that a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(default_save_path("Game.nes", "sav", out, sizeof out)) << r.program;
        EXPECT_EQ(errno, r.error) << r.program;
    }
}

TEST_F(Saves, DefaultPathWithoutTheProgramPathUsesTheWorkingFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char out[1024];
    bool ok = default_save_path("Game.nes", "sav", out, sizeof out);
    // The working folder belongs to the whole process and TearDown deletes this one, so it is put
    // back before ok is checked, as a failed ASSERT would leave the test early.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(out, "./saves/Game.sav");
    // Only the folder is created; the save file itself is not.
    EXPECT_EQ(names(), std::set<std::string>{"saves"});
}

}  // namespace
