/*
 * Turns what a search reports into the lines the engine writes: scores, node counts, the
 * information line, the mood line and the vote's debug lines. The information and mood lines both
 * write their scores through scoreToText, and the information line shows its node count through
 * nodeCountText.
 */
#include "frontend/search_text.h"

#include <algorithm>

#include "board/board.h"

namespace quoril {

std::string scoreToText(int32_t score) {
    // Built by appending: GCC 12 warns falsely on a literal + std::string&&.
    std::string text;
    // A score past the forced limit is a win at a distance: SCORE_WIN - score gives the count
    // after M, so SCORE_WIN - 5 writes +M5.
    if (score > SCORE_FORCED_LIMIT) {
        text = "+M";
        text += std::to_string(SCORE_WIN - score);
    } else if (score < -SCORE_FORCED_LIMIT) {
        text = "-M";
        // The max keeps a score below -SCORE_WIN from writing a negative count: it writes -M0
        // instead.
        text += std::to_string(std::max(SCORE_WIN + score, 0));
    } else {
        // Integer division truncates toward zero, so 7 writes 1 and -7 writes -1.
        text = std::to_string(score / 4);
    }
    return text;
}

std::string moodLineText(Mood mood, int32_t from, int32_t to) {
    static constexpr const char* FACES[] = {":-O ", ":-{ ", ":-[ ", ":-/ "};
    // The mood's value indexes FACES, so the four faces must keep the order of the Mood
    // enumerators.
    std::string text = FACES[uint8_t(mood)];
    text += scoreToText(from);
    text += " -> ";
    text += scoreToText(to);
    return text;
}

std::string nodeCountText(uint64_t nodes) {
    const char* unit = "";
    // Each unit starts only above ten thousand of it, and the division truncates: 25,999,999
    // writes 25M, while 10,000,000 is not above the limit and writes 10000k.
    if (nodes > 10'000'000'000ull) {
        nodes /= 1'000'000'000ull;
        unit = "G";
    } else if (nodes > 10'000'000ull) {
        nodes /= 1'000'000ull;
        unit = "M";
    } else if (nodes > 10'000ull) {
        nodes /= 1'000ull;
        unit = "k";
    }
    return std::to_string(nodes) + unit;
}

std::string infoLineText(const SearchReport& report) {
    const std::string nodeText = nodeCountText(report.nodes);
    // Nodes per millisecond, computed once because every line shares it; the division relies on
    // elapsed being at least 1, as SearchReport's field keeps it.
    const std::string speedText = std::to_string(report.nodes / uint64_t(report.elapsed));

    std::string text;
    for (size_t i = 0; i < report.lines.size(); ++i) {
        const ReportedLine& line = report.lines[i];
        if (i != 0) text += "\nMESSAGE ";
        text += "depth ";
        text += std::to_string(line.depth);
        text += '-';
        // The line's own depth, then the report's selective depth, such as depth 12-18.
        text += std::to_string(report.selDepth);
        if (report.multiPV) {
            text += " multipv ";
            text += std::to_string(i + 1);
        }
        text += " ev ";
        text += scoreToText(line.score);
        if (line.bound == ScoreBound::LOWER)
            text += " lowerbound";
        else if (line.bound == ScoreBound::UPPER)
            text += " upperbound";
        text += " n ";
        text += nodeText;
        text += " n/ms ";
        text += speedText;
        text += " tm ";
        text += std::to_string(report.elapsed);
        text += " pv";
        for (const Move m : line.pv) {
            text += ' ';
            // The report's board writes each move, so it must still be valid while this runs.
            text += report.board->moveText(m);
        }
    }
    return text;
}

std::vector<std::string> voteLinesText(const VoteReport& vote) {
    std::vector<std::string> lines;
    for (const Ballot& b : vote.ballots)
        lines.push_back("DEBUG Thread " + debugMoveText(b.move) + " " + std::to_string(b.score) + " " + std::to_string(b.depth));
    // The keys are the engine's own moves, X's: written so even where a key has lost its colour.
    for (const auto& [move, votes] : vote.firstTally)
        lines.push_back("DEBUG VOTES1 " + debugMoveText(move | COLOUR_X) + " " + std::to_string(votes));
    for (const auto& [move, votes] : vote.secondTally)
        lines.push_back("DEBUG VOTES2 " + debugMoveText(move | COLOUR_X) + " " + std::to_string(votes));
    // Written after all the per-worker and tally lines, as the vote's last line.
    lines.push_back("DEBUG Max S " + std::to_string(vote.maxScore) + " " + std::to_string(vote.bestScore));
    return lines;
}

} // namespace quoril
