#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/input.h"
#include "tests/support/pipe_stream.h"

using namespace quoril;
using namespace std::chrono_literals;

namespace {

// Everything the queue hands out until it is empty and closed.
std::vector<std::string> drain(InputQueue& queue) {
    std::vector<std::string> lines;
    while (auto line = queue.pop()) lines.push_back(*line);
    return lines;
}

// Waits (bounded) until the reader thread has let go of its stream.
bool released(std::weak_ptr<std::istream> stream) {
    for (int i = 0; i < 500 && !stream.expired(); ++i) std::this_thread::sleep_for(10ms);
    return stream.expired();
}

} // namespace

TEST(InputQueue, OldestFirstAndClosedOnlyOnceEmpty) {
    InputQueue queue;
    for (const char* line : {"A", "", "B"}) queue.push(line);
    queue.close();
    queue.push("C");  // a line fed after the reader ended still arrives
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"A", "", "B", "C"}));
    EXPECT_FALSE(queue.pop().has_value());  // and stays ended
}

// A multi-line command's data lines are the manager's: the engine's own lines (tagged) are passed
// over and stay in place, in order, for the command loop.
TEST(InputQueue, ReceivedLinesPassTheEnginesOwn) {
    InputQueue queue;
    queue.push("PONDER 7,8", 5);
    queue.push("7,7");
    queue.push("PONDER 1,1", 6);
    queue.push("DONE");
    EXPECT_EQ(queue.popReceived().value_or("none"), "7,7");
    EXPECT_EQ(queue.popReceived().value_or("none"), "DONE");
    queue.close();
    // Nothing more will come from outside, and the engine's lines are not data.
    EXPECT_FALSE(queue.popReceived().has_value());
    uint64_t tag = 0;
    EXPECT_EQ(queue.pop(&tag).value_or("none"), "PONDER 7,8");
    EXPECT_EQ(tag, 5u);
    EXPECT_EQ(queue.pop(&tag).value_or("none"), "PONDER 1,1");
    EXPECT_EQ(tag, 6u);
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(InputQueueConcurrent, PopReceivedWaitsPastTheEnginesLines) {
    InputQueue queue;
    queue.push("PONDER 7,8", 5);
    std::string got;
    std::thread taker([&] { got = queue.popReceived().value_or("none"); });
    std::this_thread::sleep_for(20ms);
    queue.push("PONDER 1,1", 6);  // wakes the taker, which goes on waiting
    std::this_thread::sleep_for(20ms);
    queue.push("DONE");
    taker.join();
    EXPECT_EQ(got, "DONE");
    queue.close();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"PONDER 7,8", "PONDER 1,1"}));
}

TEST(InputQueueConcurrent, PopWaitsForThePush) {
    InputQueue queue;
    std::string got;
    std::thread taker([&] { got = queue.pop().value_or("none"); });
    std::this_thread::sleep_for(20ms);
    queue.push("TURN 7,7");
    taker.join();
    EXPECT_EQ(got, "TURN 7,7");
}

TEST(InputQueueConcurrent, CloseWakesAWaitingPop) {
    InputQueue queue;
    std::optional<std::string> got = "untouched";
    std::thread taker([&] { got = queue.pop(); });
    std::this_thread::sleep_for(20ms);
    queue.close();
    taker.join();
    EXPECT_FALSE(got.has_value());
}

TEST(InputQueueConcurrent, EachProducersLinesKeepTheirOrder) {
    InputQueue queue;
    constexpr int PRODUCERS = 3, LINES = 300;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < LINES; ++i) queue.push(std::to_string(p) + " " + std::to_string(i));
        });
    std::vector<int> next(PRODUCERS, 0);
    for (int n = 0; n < PRODUCERS * LINES; ++n) {
        const std::string line = queue.pop().value();
        const int p = line[0] - '0';
        EXPECT_EQ(line.substr(2), std::to_string(next[p]++));
    }
    for (std::thread& t : producers) t.join();
}

TEST(StdinReaderConcurrent, QueuesLinesAsReceivedDropsEmptyOnesAndEnds) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> queued;
        std::string leftUnread;
    } cases[] = {
        {"letters kept as sent", "turn 7,7\nTURN 7,7\n", {"turn 7,7", "TURN 7,7"}, ""},
        {"empty lines dropped, blanks kept", "\n\nabc\n   \n\n", {"abc", "   "}, ""},
        {"exact end in any case stops the reading", "a\nend\nb\n", {"a", "end"}, "b"},
        {"end with a blank goes on", "end \n end\nb", {"end ", " end", "b"}, ""},
        {"one carriage return dropped: CRLF END stops", "x\r\nEnd\r\nb\n", {"x", "End"}, "b"},
        {"a CRLF empty line is dropped", "\r\n\r\r\na\r\n", {"\r", "a"}, ""},
        {"other bytes unchanged", "caf\xc3\xa9 [z]\n", {"caf\xc3\xa9 [z]"}, ""},
        {"last line without a newline", "info timeout_turn 5000", {"info timeout_turn 5000"}, ""},
        {"no input at all", "", {}, ""},
    };
    for (const Case& c : cases) {
        InputQueue queue;
        auto stream = std::make_shared<std::istringstream>(c.input);
        {
            StdinReader reader;
            reader.attachAndStart(queue, stream);
            // The queue closes when the reader ends, so this cannot wait for ever.
            EXPECT_EQ(drain(queue), c.queued) << c.name;
        }
        std::string rest;
        std::getline(*stream, rest);
        EXPECT_EQ(rest, c.leftUnread) << c.name;
    }
}

TEST(StdinReaderConcurrent, ReadsAPipeAsLinesArriveAndClosesAtItsEnd) {
    test::Pipe pipe;
    InputQueue queue;
    StdinReader reader;
    reader.attachAndStart(queue, pipe.stream);
    pipe.write("begin\n");
    EXPECT_EQ(queue.pop().value_or("none"), "begin");
    pipe.write("turn 1,");  // half a line is not a line yet
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        EXPECT_TRUE(queue.lines.empty());
    }
    pipe.write("2\n");
    EXPECT_EQ(queue.pop().value_or("none"), "turn 1,2");
    pipe.closeWrite();
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(StdinReaderConcurrent, ALineReadAfterDetachNeverReachesTheQueue) {
    test::Pipe pipe;
    std::weak_ptr<std::istream> stream = pipe.stream;
    auto queue = std::make_unique<InputQueue>();
    {
        StdinReader reader;
        reader.attachAndStart(*queue, std::move(pipe.stream));
        pipe.write("a\n");
        EXPECT_EQ(queue->pop().value_or("none"), "a");
        std::this_thread::sleep_for(20ms);  // back in its read
    }  // the reader is gone while its thread is blocked in a read
    queue.reset();  // and so is the queue: the sanitizers catch any late push
    pipe.write("b\n");
    pipe.closeWrite();
    EXPECT_TRUE(released(stream));
}
