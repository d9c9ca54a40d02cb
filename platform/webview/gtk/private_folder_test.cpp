/*
 * Runs the private folder functions on the real file system, inside a fresh temporary folder for
 * each test. It checks the modes of created folders and their parents, the closing of a folder
 * that was open to others, and the refusal of a link and a plain file.
 */
#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace webview::gtk {
namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a string constant.
        char pattern[] = "/tmp/private-folder-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static mode_t mode_of(const std::string& path) {
        // lstat reports on the path itself, not on the target of a link.
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    std::string root_;
};

TEST_F(PrivateFolderTest, NewFoldersAndTheirMissingParentsAreMadeForTheUserAlone) {
    const std::string folder = root_ + "/share/app.sonvexa.desktop";
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(root_ + "/share"), 0700u);
    EXPECT_TRUE(is_private_folder(folder));
}

TEST_F(PrivateFolderTest, AnOpenFolderOfAnEarlierRunIsClosedAndALinkOrFileIsRefused) {
    const std::string folder = root_ + "/app.sonvexa.desktop";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The umask may have taken bits from mkdir's mode; chmod sets 0755 exactly.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);

    // The link's target is private already, so only the link itself can cause the refusal.
    const std::string link = root_ + "/planted";
    fs::create_directory_symlink(folder, link);
    EXPECT_FALSE(make_private_folder(link));
    const std::string file = root_ + "/file";
    fs::create_directories(root_);
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(make_private_folder(file));
}

}  // namespace
}  // namespace webview::gtk
