#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/eval.h"
#include "tests/support/board_fixture.h"

using namespace quoril;
using quoril::test::newBoard;

namespace {

Move at(uint32_t x, uint32_t y, uint32_t colour) { return squareOf(x, y) | colour; }

// Installs a contempt reader for the test's lifetime; the search installs the real one.
struct ContemptGuard {
    // readWorkerContempt is global, so the previous reader is kept here and put back by the
    // destructor, which keeps the override from reaching later tests.
    ContemptReader saved = readWorkerContempt;
    explicit ContemptGuard(ContemptReader reader) { readWorkerContempt = reader; }
    ~ContemptGuard() { readWorkerContempt = saved; }
};

int32_t contemptOf80(const Worker*) { return 80; }

char fakeWorkerStorage;
// Yields a non-null Worker pointer for the board; the reader installed alongside it, contemptOf80,
// ignores its argument.
Worker* fakeWorker() { return reinterpret_cast<Worker*>(&fakeWorkerStorage); }

// Plays the stones alternately, X first, then sets the side to move.
void play(Board& b, const std::vector<Move>& xs, const std::vector<Move>& os, int sideToMove) {
    // When one list is longer, its remaining stones are played back to back in its own colour.
    auto x = xs.begin(), o = os.begin();
    while (x != xs.end() || o != os.end()) {
        if (x != xs.end()) b.makeMove(*x++ | COLOUR_X);
        if (o != os.end()) b.makeMove(*o++ | COLOUR_O);
    }
    // The side is set afterwards, so the caller chooses it whatever the number of stones each
    // colour got.
    b.sideToMove = uint8_t(sideToMove);
}

int32_t evalFor(Board& b, int side) {
    b.sideToMove = uint8_t(side);
    return staticEval(b);
}

} // namespace

TEST(StaticEval, EmptyBoardIsZeroForEitherSide) {
    auto b = newBoard(15, 15);
    EXPECT_EQ(evalFor(*b, 1), 0);
    EXPECT_EQ(evalFor(*b, 0), 0);
}

TEST(StaticEval, ScalesByAnEighthRoundingTowardZero) {
    struct Case {
        int32_t accumulator;
        int side;
        int32_t expected;
    } cases[] = {
        {-9, 1, -1}, {9, 1, 1}, {-9, 0, 1}, {9, 0, -1}, {8, 1, 1},       {7, 1, 0},
        {-7, 1, 0},  {-8, 1, -1}, {-15, 1, -1}, {-16, 1, -2}, {800, 0, -100}, {-800, 0, 100},
    };
    auto b = newBoard(15, 15);
    // The accumulator is divided by 8 with truncation and negated for side 0: -15 gives -1 rather
    // than -2, 7 gives 0, and 800 with O to move gives -100.
    for (const Case& c : cases) {
        b->current->accumulator = c.accumulator;
        EXPECT_EQ(evalFor(*b, c.side), c.expected) << c.accumulator << " side " << c.side;
    }
}

TEST(StaticEval, SideToMoveTakesTheLargerWeights) {
    // One cell of the given class for one colour on an otherwise empty record.
    struct Case {
        int cls;
        int colour;  // 0 X, 1 O
        int side;
        int32_t expected;
    } cases[] = {
        {2, 0, 1, 131},   // 1050 * 4 / 32
        {2, 0, 0, -31},   // 250
        {3, 0, 1, 89},    // 714
        {4, 1, 1, -25},   // -200
        {4, 1, 0, 105},   // 840 for O to move
        {5, 0, 1, 147},   // 1176
        {6, 1, 1, -41},   // -330
        {7, 0, 0, -45},   // 360
        {8, 0, 1, 201},   // 1612
        {8, 1, 0, 201},
        {9, 1, 1, -72},   // -576
        {9, 1, 0, 302},   // 2419
        {0, 0, 1, 0},
        {1, 0, 1, 0},
        {10, 0, 1, 0},    // a made five carries no weight
        {10, 1, 0, 0},
    };
    auto b = newBoard(15, 15);
    for (const Case& c : cases) {
        BoardState& st = *b->current;
        // Clearing every count isolates one cell's weight, which the side to move picks. For X's
        // class 2, X to move gives 1050 * 4 / 32 = 131.25, truncated to 131, while O to move uses
        // 250 and gives -31.
        std::memset(st.classCount, 0, sizeof st.classCount);
        st.classCount[c.colour][c.cls] = 1;
        EXPECT_EQ(evalFor(*b, c.side), c.expected) << "class " << c.cls << " colour " << c.colour << " side " << c.side;
    }
}

TEST(StaticEval, LoneStoneFigure) {
    // X at the centre of 15x15: cell value 806 plus 7 * (4 lines * 142) = 4782, no class above 1.
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    EXPECT_EQ(b->current->accumulator, 4782);
    // 4782 divided by 8 and truncated is 597, positive for X to move and negated for O.
    EXPECT_EQ(evalFor(*b, 0), -597);
    EXPECT_EQ(evalFor(*b, 1), 597);
}

TEST(StaticEval, SidesAreMirrorsOnlyWithoutShapes) {
    auto lone = newBoard(15, 15);
    play(*lone, {squareOf(7, 7)}, {squareOf(3, 3)}, 1);
    EXPECT_EQ(evalFor(*lone, 1), -evalFor(*lone, 0));

    // An open three gives X cells of high class; whoever moves weighs its own cells more.
    auto three = newBoard(15, 15);
    play(*three, {squareOf(7, 5), squareOf(7, 6), squareOf(7, 7)}, {squareOf(0, 0), squareOf(0, 14)}, 1);
    // This confirms the open three produced class 8 cells for X, so the side-dependent weights are
    // what push the sum of both sides' values above 100.
    ASSERT_GT(three->current->classCount[0][8], 0);
    EXPECT_GT(evalFor(*three, 1) + evalFor(*three, 0), 100);
}

TEST(StaticEval, ContemptOfTheOwningWorker) {
    ContemptGuard guard(contemptOf80);
    auto b = newBoard(15, 15);
    b->current->accumulator = 800;
    // Without a worker the reader is never asked.
    EXPECT_EQ(evalFor(*b, 1), 100);
    EXPECT_EQ(evalFor(*b, 0), -100);
    // Once a worker is set, contempt 80 moves both results 10 toward zero: 100 becomes 90 and -100
    // becomes -90.
    b->worker = fakeWorker();
    EXPECT_EQ(b->contempt(), 80);
    EXPECT_EQ(evalFor(*b, 1), 90);
    EXPECT_EQ(evalFor(*b, 0), -90);
}

TEST(EvaluatePosition, ForcedResults) {
    struct Case {
        const char* name;
        std::vector<Move> xs, os;
        int side;
        int32_t expected;
    };
    // Expected values: 31999 when the side to move has a five-point, -32000 when the opponent's
    // five already stands, and -32001 + 3 = -31998 when the opponent holds two five-points and the
    // mover none.
    const Case cases[] = {
        {"X to move with an X five-point",
         {squareOf(7, 3), squareOf(7, 4), squareOf(7, 5), squareOf(7, 6)},
         {squareOf(0, 0), squareOf(0, 14), squareOf(14, 0), squareOf(14, 14)},
         1, 31999},
        {"O to move with an O five-point",
         {squareOf(0, 0), squareOf(0, 14), squareOf(14, 0), squareOf(14, 14)},
         {squareOf(7, 3), squareOf(7, 4), squareOf(7, 5), squareOf(7, 6)},
         0, 31999},
        {"an O five stands, X to move",
         {squareOf(10, 10), squareOf(10, 14), squareOf(14, 10), squareOf(14, 14), squareOf(12, 6)},
         {squareOf(3, 0), squareOf(3, 1), squareOf(3, 2), squareOf(3, 3), squareOf(3, 4)},
         1, -32000},
        {"O holds two five-points, X none",
         {squareOf(0, 0), squareOf(0, 14), squareOf(14, 0), squareOf(14, 14)},
         {squareOf(7, 3), squareOf(7, 4), squareOf(7, 5), squareOf(7, 6)},
         1, -32001 + 3},
    };
    for (const Case& c : cases) {
        auto b = newBoard(15, 15);
        play(*b, c.xs, c.os, c.side);
        EXPECT_EQ(evaluatePosition(*b), c.expected) << c.name;
    }
}

TEST(EvaluatePosition, WithoutAForcedResultIsTheStaticValue) {
    auto b = newBoard(15, 15);
    EXPECT_EQ(evaluatePosition(*b), 0);
    play(*b, {squareOf(7, 7), squareOf(8, 8)}, {squareOf(7, 8)}, 0);
    // These three stones make no five-point, so the result must equal staticEval on the same
    // board.
    EXPECT_EQ(evaluatePosition(*b), staticEval(*b));
}

TEST(EvaluatePosition, TrialBlocksLeaveThePositionAsItWas) {
    // O's four is blocked at one end: X's check tries its one block at (7, 7).
    auto b = newBoard(15, 15);
    play(*b, {squareOf(7, 2), squareOf(0, 0), squareOf(0, 14), squareOf(14, 14)},
         {squareOf(7, 3), squareOf(7, 4), squareOf(7, 5), squareOf(7, 6)}, 1);
    // Hash, move count, record pointer, side to move and the first 640 cell types are captured
    // first, so any trial block left on the board would show up as a difference.
    const uint64_t hash = b->hash(), moves = b->moveCount;
    const BoardState* record = b->current;
    uint16_t types[640];
    std::memcpy(types, b->cellType, sizeof types);
    evaluatePosition(*b);
    EXPECT_EQ(b->hash(), hash);
    EXPECT_EQ(b->moveCount, moves);
    EXPECT_EQ(b->current, record);
    EXPECT_EQ(b->sideToMove, 1);
    EXPECT_EQ(0, std::memcmp(types, b->cellType, sizeof types));
}
