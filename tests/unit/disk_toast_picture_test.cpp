// The disk toast drawn on headless presentation pictures: present while the
// toast is up, gone once its window has passed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cart/fds_media.h"
#include "host/disk_action.h"
#include "host/outputs.h"
#include "machine/loader.h"
#include "tests/unit/fds_images.h"

namespace disk_toast_picture_test {

namespace {

// Loads a blank two-sided disk, writes one presentation picture before a disk press, one during
// its toast and one after, and compares the files byte for byte. The first picture is the
// reference: the second has to differ from it and the third has to equal it. The press goes
// through the host's own action, so the pictures depend on state that outlives the test.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DiskToastPicture, ToastIsDrawnWhileVisibleOnly) {
    std::vector<uint8_t> img = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW), fdsimg::side({}, 0, fdsimg::RAW)},
                                             fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    std::vector<uint8_t> bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    char dir[] = "/tmp/ferl_toast_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp replaces the X's in dir with the name it chose, so the paths can only be built after
    // it.
    const std::string plain = std::string(dir) + "/plain.png", shown = std::string(dir) + "/shown.png",
                      later = std::string(dir) + "/later.png";
    write_presentation(plain.c_str(), 0, 0, false);  // never pressed: no toast
    testing::internal::CaptureStdout();
    const int code = cyc_host_disk_press(1000, 1);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(line, "[cyc disk] f=1 disk action: peek (side 0, target -1)\n");
    write_presentation(shown.c_str(), 1, 1500, false);
    // The press at 1000 opens a 3000 ms window, so 1500 lies inside it and 4000 is the first
    // moment outside.
    write_presentation(later.c_str(), 2, 4000, false);  // the window has passed
    const std::string a = read_file(plain), b = read_file(shown), c = read_file(later);
    // A file that can't be opened reads as an empty string, and two of those would compare equal
    // below.
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    for (const std::string& p : {plain, shown, later}) std::remove(p.c_str());
    rmdir(dir);
    // Leaves no pending action in the shared host state for tests that run later in this process.
    cyc_disk_action_cancel(cyc_host_disk_action());
}

}  // namespace

}  // namespace disk_toast_picture_test
