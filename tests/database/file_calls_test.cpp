// The file layer's handling of names: split, made absolute and cut in the spelling they came in,
// reaching the disk under the name the user typed in any script; and the read-only mark.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "database/file_calls.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf8_path.h"
#include "tests/support/working_folder.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

// One name in three scripts: Latin with a two-byte letter, Latin Extended, and CJK.
const std::string NAMES[] = {"donn\xc3\xa9" "es.db", "games-\xc4\x81.db", "\xe6\xa3\x8b\xe8\xb0\xb1.db"};

class FileCalls : public testing::Test {
protected:
    void SetUp() override {
        dir = test::makeTempDir("quoril-names-");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

} // namespace

TEST(FileCallsNames, FileNameAndFolder) {
    struct Case {
        std::string path, name, folder;
    };
    const Case cases[] = {
        {"games.db", "games.db", "."},
        {"dir/games.db", "games.db", "dir"},
        {"/games.db", "games.db", "/"},
        {"a/b/", "", "a/b"},
        {"nodir/donn\xc3\xa9" "es.db", "donn\xc3\xa9" "es.db", "nodir"},
        {"\xe6\xa3\x8b/\xe6\xa3\x8b\xe8\xb0\xb1.db", "\xe6\xa3\x8b\xe8\xb0\xb1.db", "\xe6\xa3\x8b"},
#ifdef _WIN32
        {"C:\\db\\games.db", "games.db", "C:\\db"},
        {"C:games.db", "games.db", "C:"},
        {"C:\\games.db", "games.db", "C:\\"},
        {"dir\\sub/x.db", "x.db", "dir\\sub"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filecalls::fileName(c.path), c.name) << c.path;
        EXPECT_EQ(filecalls::folderOf(c.path), c.folder) << c.path;
    }
}

TEST(FileCallsNames, CutKeepsWholeCharacters) {
    EXPECT_EQ(filecalls::cutToBytes("abcdef", 4), "abcd");
    EXPECT_EQ(filecalls::cutToBytes("ab\xc3\xa9", 3), "ab");                       // é is two bytes
    EXPECT_EQ(filecalls::cutToBytes("\xe6\xa3\x8b\xe8\xb0\xb1", 5), "\xe6\xa3\x8b"); // 棋 of 棋谱
    EXPECT_EQ(filecalls::cutToBytes("\xe6\xa3\x8b\xe8\xb0\xb1", 6), "\xe6\xa3\x8b\xe8\xb0\xb1");
}

#ifdef _WIN32
TEST(FileCallsNames, WideWordsBecomeUtf8) {
    EXPECT_EQ(filecalls::utf8FromWide(L"games-\u0101.db"), "games-\xc4\x81.db");
    EXPECT_EQ(filecalls::utf8FromWide(L"\u68cb\u8c31.db"), "\xe6\xa3\x8b\xe8\xb0\xb1.db");
    EXPECT_EQ(filecalls::utf8FromWide(L""), "");
    // An unpaired surrogate cannot be spelled in UTF-8: it becomes U+FFFD, not a cut word.
    const wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
    EXPECT_EQ(filecalls::utf8FromWide(lone), "a\xef\xbf\xbd" "b");
    for (const std::string& name : NAMES) EXPECT_EQ(filecalls::utf8FromWide(filecalls::widePath(name.c_str()).c_str()), name);
}
#endif

// A file made under a UTF-8 name is the one the system lists under that name, and the absolute
// path of a name keeps its bytes after the working folder.
TEST_F(FileCalls, NamesReachTheDiskAsTyped) {
    test::WorkingFolder here(dir);
    const std::string folder = test::utf8Of(fs::current_path());
    for (const std::string& name : NAMES) {
        const int fd = filecalls::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0) << name;
        filecalls::close(fd);
        EXPECT_TRUE(fs::exists(dir / test::pathOfUtf8(name))) << name;
        EXPECT_TRUE(filecalls::exists(name.c_str())) << name;

        const std::string full = filecalls::absolutePath(name);
        EXPECT_EQ(full.substr(0, folder.size()), folder) << full;
        EXPECT_EQ(filecalls::fileName(full), name) << full;
        EXPECT_TRUE(fs::equivalent(test::pathOfUtf8(full), dir / test::pathOfUtf8(name))) << full;
        EXPECT_EQ(filecalls::absolutePath(full), full);
    }
    size_t listed = 0;
    for (const auto& e : fs::directory_iterator(dir)) listed += std::find(std::begin(NAMES), std::end(NAMES), test::utf8Of(e.path().filename())) != std::end(NAMES);
    EXPECT_EQ(listed, std::size(NAMES));
}

#ifdef _WIN32
// A manager that sends a name in the ANSI code page (not valid UTF-8) gets that file, and the
// absolute path comes back in the same code page: the spelling it sent.
TEST_F(FileCalls, AnsiNamesKeepTheirSpelling) {
    if (GetACP() != 1252) GTEST_SKIP() << "the bytes below are é in the Western code page only";
    test::WorkingFolder here(dir);
    const std::string name = "caf\xe9.db";
    const int fd = filecalls::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    filecalls::close(fd);
    EXPECT_TRUE(fs::exists(dir / test::pathOfUtf8("caf\xc3\xa9.db")));
    const std::string full = filecalls::absolutePath(name);
    EXPECT_EQ(filecalls::fileName(full), name) << full;
    EXPECT_TRUE(filecalls::exists(full.c_str())) << full;
}
#endif

// Read-only is the mark on the file, whoever runs the program: root on Linux could write the file
// and still reads it as read-only.
TEST_F(FileCalls, ReadOnlyIsTheMarkOnTheFile) {
    const fs::path file = dir / test::pathOfUtf8(NAMES[2]);
    const std::string name = test::utf8Of(file);
    EXPECT_FALSE(filecalls::readOnly(name.c_str()));  // nothing there
    std::ofstream(file) << "x";
    EXPECT_FALSE(filecalls::readOnly(name.c_str()));
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(filecalls::readOnly(name.c_str()));
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(filecalls::readOnly(name.c_str()));
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(filecalls::readOnly(test::utf8Of(folder).c_str()));  // a folder is no database file
    fs::permissions(folder, fs::perms::owner_all);
}
