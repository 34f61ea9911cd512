#include "frontend/search_text.h"

#include "board/board.h"
#include "search/root.h"

namespace quoril {

std::string nodeCountText(uint64_t nodes) {
    const char* unit = "";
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
    const std::string speedText = std::to_string(report.nodes / uint64_t(report.elapsed));

    std::string text;
    for (size_t i = 0; i < report.lines.size(); ++i) {
        const ReportedLine& line = report.lines[i];
        if (i != 0) text += "\nMESSAGE ";
        text += "depth ";
        text += std::to_string(line.depth);
        text += '-';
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
            text += report.board->moveText(m);
        }
    }
    return text;
}

} // namespace quoril
