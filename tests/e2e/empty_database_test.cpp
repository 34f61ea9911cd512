// A database file that holds nothing (made with touch, or left for a new database) is an empty
// database: it opens as one, and the records of the run are saved in it, with no recovery file.
// A file with any bytes that do not load stays as it is, and the records go to a recovery file.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using EmptyDatabase = E2ETest;

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record count of a database file (its first four bytes), or -1 when it has fewer.
long countField(const std::filesystem::path& file) {
    const std::string b = fileBytes(file);
    if (b.size() < 4) return -1;
    return long(uint8_t(b[0]) | uint8_t(b[1]) << 8 | uint8_t(b[2]) << 16 | uint32_t(uint8_t(b[3])) << 24);
}

size_t recoveryFiles(const std::filesystem::path& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".recovered-") != std::string::npos) ++n;
    return n;
}

TEST_F(EmptyDatabase, EmptyFileIsSavedInPlaceAndAnyOtherThatFailsIsKept) {
    enum Open { WORD, SET };
    enum Save { AT_END, AT_SWITCH, USE_OFF };
    struct Case {
        const char* name;
        std::string contents;  // of the file before the run
        Open open;
        Save save;
        bool inPlace;  // saved there, else kept as it was with the records in a recovery file
    };
    const Case cases[] = {
        {"empty file named on the command line, saved at END", "", WORD, AT_END, true},
        {"empty file opened by YXSETDATABASE, saved at the switch", "", SET, AT_SWITCH, true},
        {"empty file, saved by USEDATABASE 0", "", WORD, USE_OFF, true},
        {"one byte: kept, records recovered", std::string(1, '\0'), WORD, AT_END, false},
        {"three bytes: kept, records recovered", std::string(3, '\0'), SET, AT_END, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(workDir())) std::filesystem::remove_all(e.path());
        const std::filesystem::path file = workDir() / "games.db";
        std::ofstream(file, std::ios::binary) << c.contents;
        launch(c.open == WORD ? std::vector<std::string>{"DATABASE", "games.db"} : std::vector<std::string>{});
        // A file that does not load is told on standard error; an empty one is no failure.
        expectQuietStandardError = c.inPlace;
        // A file that does not load is told in a MESSAGE line, before the OK to START when the
        // command line opened it.
        std::vector<std::string> lines;
        send("START 15");
        for (std::string l = nextLine(); l != "OK"; l = nextLine()) {
            ASSERT_TRUE(startsWith(l, "MESSAGE ")) << l;
            lines.push_back(l);
        }
        if (c.open == SET) sendAll({"YXSETDATABASE", "games.db"});
        sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1", "BEGIN"});
        ASSERT_TRUE(awaitMove().move.has_value());

        if (c.save == AT_SWITCH) sendAll({"YXSETDATABASE", "other.db"});
        if (c.save == USE_OFF) send("INFO USEDATABASE 0");
        for (const std::string& l : sync()) lines.push_back(l);
        send("END");
        expectExitZero();
        while (const std::optional<std::string> l = engine().readLine(Millis(0))) lines.push_back(*l);
        std::vector<std::string> errors, recovered;
        for (const std::string& l : lines) {
            if (startsWith(l, "ERROR ")) errors.push_back(l);
            if (l.find(".recovered-") != std::string::npos) recovered.push_back(l);
        }
        EXPECT_EQ(errors, std::vector<std::string>{});

        if (c.inPlace) {
            EXPECT_EQ(recovered, std::vector<std::string>{});
            EXPECT_EQ(lines.size() > 0 && startsWith(lines[0], "MESSAGE database"), false) << lines[0];
            EXPECT_GT(countField(file), 0) << "the search's records are not in the file";
            // The backup is the file as it was: empty.
            EXPECT_EQ(fileBytes(workDir() / "games.db.bak"), "");
            EXPECT_EQ(recoveryFiles(workDir()), 0u);
        } else {
            ASSERT_EQ(recovered.size(), 1u);
            EXPECT_TRUE(startsWith(recovered[0], "MESSAGE ")) << recovered[0];
            EXPECT_EQ(fileBytes(file), c.contents);
            EXPECT_EQ(recoveryFiles(workDir()), 1u);
        }
    }
}

} // namespace
} // namespace quoril::e2e
