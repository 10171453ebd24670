// scripts/run.sh from another folder: the image path the caller gives is
// found relative to the caller's folder. The script runs inside a stand-in
// tree whose dependency step, cmake and FerlRuntime only report what they see.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace run_script_test {

namespace {

void write_file(const std::string& path, const std::string& text, bool executable) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0700);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RunScript, ImagePathIsTheCallersFolder) {
    char tmpl[] = "/tmp/ferl_scriptXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const char* sub : {"/repo", "/repo/scripts", "/repo/build", "/bin", "/work"})
        ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0);
    write_file(dir + "/repo/scripts/run.sh", read_file(std::string(FERL_SOURCE_DIR) + "/scripts/run.sh"), true);
    write_file(dir + "/repo/scripts/deps.sh", "exit 0\n", true);
    write_file(dir + "/bin/cmake", "#!/bin/sh\nexit 0\n", true);
    write_file(dir + "/repo/build/FerlRuntime",
               "#!/bin/sh\n"
               "if [ -f \"$1\" ]; then echo \"ran $1 in $(pwd)\"; else echo \"no $1 in $(pwd)\"; exit 2; fi\n",
               true);
    write_file(dir + "/work/game.nes", "NES", false);

    std::string command = "cd '" + dir + "/work' && PATH='" + dir +
                          "/bin':\"$PATH\" bash ../repo/scripts/run.sh game.nes > '" + dir + "/out.txt' 2>&1";
    int status = std::system(command.c_str());
    std::string out = read_file(dir + "/out.txt");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "ran game.nes in " + dir + "/work\n");
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace

}  // namespace run_script_test
