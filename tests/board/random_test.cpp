#include <gtest/gtest.h>

#include "board/random.h"

using namespace quoril;

namespace {

// Every test starts from the load-time seeds and leaves the process-wide state as it found it.
class RandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = randomState;
        randomState = RandomState{};
    }
    void TearDown() override { randomState = saved; }
    RandomState saved;
};

} // namespace

TEST_F(RandomTest, FirstOutputsAreMarsagliasPublishedSequence) {
    const uint32_t expected[] = {3701687786u, 458299110u, 2500872618u, 3633119408u, 516391518u};
    for (uint32_t e : expected) EXPECT_EQ(randomU32(), e);
}

TEST_F(RandomTest, StartUpSeedingWithAFixedClockIsDetermined) {
    // Two seedings as start-up does them: 1 + 17898 steps, then 1 + 48907 steps.
    seedRandom(1700000000u);
    seedRandom(1700000003u);
    EXPECT_EQ(randomU32(), 3508584448u);
    EXPECT_EQ(randomU32(), 2424156304u);
}

TEST_F(RandomTest, SeedingCountIsTakenFromTheWordJustProduced) {
    // t = 0: the count is the first output's low 16 bits, 17898.
    seedRandom(0);
    RandomState reference{};
    for (int i = 0; i < 1 + 17898; ++i) randomStep(reference);
    EXPECT_EQ(randomU32(), randomStep(reference));
}

TEST_F(RandomTest, DrawHelpersEachTakeOneStep) {
    // The first word, 3701687786, ends in 786 and is even.
    EXPECT_FALSE(randomChance(786));
    randomState = RandomState{};
    EXPECT_TRUE(randomChance(787));
    randomState = RandomState{};
    EXPECT_EQ(randomBit(), 0u);
    EXPECT_EQ(randomBit(), 458299110u & 1);
    randomState = RandomState{};
    EXPECT_EQ(randomTimeMixed(1700000000u), 3701687786u ^ (1700000000u * 1700000000u));
    EXPECT_EQ(randomU32(), 458299110u);
}

TEST_F(RandomTest, ChanceBoundsAreNeverAndAlways) {
    for (int i = 0; i < 2000; ++i) ASSERT_FALSE(randomChance(0));
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(randomChance(1000));
}

TEST_F(RandomTest, UnitCoversBothEnds) {
    // x = 0 makes the mixed-in term vanish, so the output is w ^ (w >> 19).
    randomState = RandomState{0, 1, 2, 0};
    EXPECT_EQ(randomUnit(), 0.0);
    randomState = RandomState{0, 1, 2, 0xffffe000u};  // next word 0xffffffff
    EXPECT_EQ(randomUnit(), 1.0);
    randomState = RandomState{};
    const double u = randomUnit();
    EXPECT_DOUBLE_EQ(u, 3701687786.0 / 4294967295.0);
}
