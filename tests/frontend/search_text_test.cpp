/*
 * Checks the helpers that turn search results into protocol text: score strings, mood lines, node
 * counts, the information lines of a search report and the vote's debug lines. Most tests call one
 * helper over a table of inputs and expected strings. The information-line test instead fills the
 * lead worker of a prepared search with a lone-stone board, a selective depth and three root
 * candidates. It then builds reports with searchReport for several depths, windows and pvIdx
 * values. Node count, speed and time change from run to run, so those lines are compared only
 * after maskedCounts has masked them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "frontend/search_text.h"
#include "search/limits.h"
#include "search/root.h"
#include "tests/search/search_setup.h"

using namespace quoril;

namespace {

// The node count, speed and time of an information line vary from run to run: each becomes '#'.
std::string maskedCounts(const std::string& text) {
    // Splitting on single blanks keeps empty tokens, so the text's spacing survives. A token is
    // masked when the token before it is one of the three keys, so "n 5120 n/ms 3 tm 17" becomes
    // "n # n/ms # tm #".
    std::string out, previous, token;
    std::istringstream in(text);
    bool first = true;
    while (std::getline(in, token, ' ')) {
        if (!first) out += ' ';
        out += previous == "n" || previous == "n/ms" || previous == "tm" ? "#" : token;
        previous = token;
        first = false;
    }
    return out;
}

struct Cell {
    uint32_t x, y;
};

// The colour bits are ORed onto the square index, so a test picks the side with COLOUR_O or
// COLOUR_X.
Move cellMove(Cell c, uint32_t colour) { return squareOf(c.x, c.y) | colour; }

// A lone X stone in the middle, O to move.
std::unique_ptr<Board> loneStone(uint32_t sizeX, uint32_t sizeY) {
    // On 15x15 the halves truncate, so the stone goes on 7,7.
    return test::boardWith(sizeX, sizeY, {{sizeX / 2, sizeY / 2}});
}

} // namespace

// Within 256 of 32000 a score is a forced result written as the plies left, so 32000 - 10 gives
// +M10 and 31744 gives +M256. Any other score is divided by four with truncation toward zero: 100
// gives 25, -7 gives -1 and 31743 gives 7935.
TEST(ScoreToText, ForcedResultsInPliesOtherScoresInQuarters) {
    const struct {
        int32_t score;
        const char* text;
    } cases[] = {
        {32000, "+M0"},       {32000 - 10, "+M10"}, {-(32000 - 10), "-M10"}, {-32001, "-M0"},
        {100, "25"},          {-7, "-1"},           {31743, "7935"},         {-31743, "-7935"},
        {31744, "+M256"},     {-31744, "-M256"},    {0, "0"},                {32001, "+M-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(scoreToText(c.score), c.text) << c.score;
}

// Each mood has its own face, and both scores follow the same quarter and forced-result rules, so
// 200 and -300 read 50 and -75.
TEST(MoodLineText, EachFaceWithItsScores) {
    const struct {
        Mood mood;
        int32_t from, to;
        const char* text;
    } cases[] = {
        {Mood::SLIPPED, 200, -300, ":-/ 50 -> -75"},
        {Mood::GOOD_TO_BAD, 150, -60, ":-[ 37 -> -15"},
        {Mood::WIN_TO_OPEN, 32000 - 200, 500, ":-{ +M200 -> 125"},
        {Mood::WIN_TO_LOSS, 32000 - 200, -(32000 - 100), ":-O +M200 -> -M100"},
    };
    for (const auto& c : cases) EXPECT_EQ(moodLineText(c.mood, c.from, c.to), c.text) << c.text;
}

// A count moves to the next unit, divided by 1000 with truncation, only once it exceeds 10000 of
// the current one. So 10001 gives 10k, while 10000000 is exactly 10000k and stays in k.
TEST(NodeCountText, UnitsAboveTenOfThem) {
    const struct {
        uint64_t nodes;
        const char* text;
    } cases[] = {
        {0, "0"},
        {10'000, "10000"},
        {10'001, "10k"},
        {10'000'000, "10000k"},
        {25'000'000, "25M"},
        {10'000'000'000ull, "10000M"},
        {12'000'000'000ull, "12G"},
    };
    for (const auto& c : cases) EXPECT_EQ(nodeCountText(c.nodes), c.text) << c.nodes;
}

// --- The information line of a search report -----------------------------------------------------

TEST(InfoLineText, LinesDepthsAndBounds) {
    test::prepareSearch(1, 3);
    Worker& lead = *Pool.lead();
    auto source = loneStone(15, 15);
    lead.board->copyFrom(*source, &lead);
    // The selective depth shows as the second number of every depth field, as in depth 5-9.
    lead.selDepth = 9;
    lead.rootCandidates.clear();
    const int32_t scores[3][2] = {{120, 100}, {40, 60}, {-8, -20}};  // score, previous score
    // A move prints as its colour letter, then a column letter counted from a at x 0, then y, so O
    // on 6,7 reads Og7.
    const Move moves[3] = {cellMove({6, 7}, COLOUR_O), cellMove({6, 6}, COLOUR_O), cellMove({5, 5}, COLOUR_O)};
    for (int i = 0; i < 3; ++i) {
        RootCandidate rc;
        rc.score = scores[i][0];
        rc.previousScore = scores[i][1];
        // Every line ends with the same X reply on 8,8, written Xi8.
        rc.pv = {moves[i], cellMove({8, 8}, COLOUR_X)};
        lead.rootCandidates.push_back(rc);
    }
    const std::string tail = " n # n/ms # tm # pv ";
    const std::string pvs[3] = {"Og7 Xi8", "Og6 Xi8", "Of5 Xi8"};

    // Lines up to pvIdx show their score at the given depth, while later lines show their previous
    // score one depth shallower, so depth 1 leaves only the first line. On the searched line a
    // score equal to alpha reads upperbound (40 against alpha 40), and 120 against beta 100 reads
    // lowerbound.
    const struct {
        const char* name;
        uint64_t pvIdx;
        int32_t depth, alpha, beta;
        std::string pattern;
    } cases[] = {
        {"depth 1 writes the searched lines only", 0, 1, -SCORE_INFINITE, SCORE_INFINITE,
         "depth 1-9 multipv 1 ev 30" + tail + pvs[0]},
        {"later lines show the previous depth and score", 1, 5, -SCORE_INFINITE, SCORE_INFINITE,
         "depth 5-9 multipv 1 ev 30" + tail + pvs[0] + "\nMESSAGE depth 5-9 multipv 2 ev 10" + tail + pvs[1] +
             "\nMESSAGE depth 4-9 multipv 3 ev -5" + tail + pvs[2]},
        {"the line being searched marks its bound", 1, 5, 40, 80,
         "depth 5-9 multipv 1 ev 30" + tail + pvs[0] + "\nMESSAGE depth 5-9 multipv 2 ev 10 upperbound" + tail +
             pvs[1] + "\nMESSAGE depth 4-9 multipv 3 ev -5" + tail + pvs[2]},
        {"a fail high reads lowerbound", 0, 6, 0, 100,
         "depth 6-9 multipv 1 ev 30 lowerbound" + tail + pvs[0] + "\nMESSAGE depth 5-9 multipv 2 ev 15" + tail +
             pvs[1] + "\nMESSAGE depth 5-9 multipv 3 ev -5" + tail + pvs[2]},
    };
    for (const auto& c : cases) {
        lead.pvIdx = c.pvIdx;
        const std::string text = infoLineText(searchReport(*lead.board, c.depth, c.alpha, c.beta));
        EXPECT_EQ(maskedCounts(text), c.pattern) << c.name;
    }

    // One line of one move: no multipv, and a missing move reads (none).
    currentLimits.multiPV = 1;
    // The one candidate left is the first, whose score of 120 reads ev 30.
    lead.rootCandidates.resize(1);
    lead.rootCandidates[0].pv = {NO_MOVE};
    lead.pvIdx = 1;
    EXPECT_EQ(maskedCounts(infoLineText(searchReport(*lead.board, 3, -SCORE_INFINITE, SCORE_INFINITE))),
              "depth 3-9 ev 30" + tail + "(none)");
    lead.rootCandidates.clear();
    // With no candidates at all the report text is empty.
    EXPECT_EQ(infoLineText(searchReport(*lead.board, 3, -SCORE_INFINITE, SCORE_INFINITE)), "");
}

// --- The vote's lines --------------------------------------------------------------------------

TEST(VoteLinesText, BallotsTalliesAndScores) {
    // Cell names are left-aligned in three columns before the colour letter, so h7 gets two blanks
    // and i12 one. A ballot with no move drops both the colour and the padding.
    const Move a = cellMove({7, 7}, COLOUR_X), b = cellMove({8, 12}, COLOUR_X);
    VoteReport vote;
    vote.ballots = {{a, 10, 10}, {b, 20, 9}, {NO_MOVE, -32001, 0}};
    // A key without its colour bits is still written as X's cell, never as "(none)".
    vote.firstTally = {{b, 1410}, {squareOf(0, 0), 420}};
    vote.secondTally = {{a, 280}, {b, -240}};
    vote.maxScore = 20;
    vote.bestScore = 20;
    const std::vector<std::string> want = {
        "DEBUG Thread h7  X 10 10", "DEBUG Thread i12 X 20 9", "DEBUG Thread (none) -32001 0",
        "DEBUG VOTES1 i12 X 1410",  "DEBUG VOTES1 a0  X 420",  "DEBUG VOTES2 h7  X 280",
        "DEBUG VOTES2 i12 X -240",  "DEBUG Max S 20 20",
    };
    // There is one line per ballot and per tally entry, in the order given, then a closing Max S
    // line with the maximum and best scores: eight lines here.
    EXPECT_EQ(voteLinesText(vote), want);
}
