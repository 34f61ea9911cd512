// The lines the engine writes for what a search reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/host.h"

namespace quoril {

// The information line of a report, one "MESSAGE " line per principal variation after the first;
// the caller puts "MESSAGE " in front. Empty for a report without lines.
std::string infoLineText(const SearchReport& report);
// Node counts as the information line writes them: 10k, 25M, 12G.
std::string nodeCountText(uint64_t nodes);
// "+Mn" / "-Mn" for forced results, else the score in quarters.
std::string scoreToText(int32_t score);
// The mood line of a change of mood, such as ":-/ 50 -> -75"; the caller puts "MESSAGE " in front.
std::string moodLineText(Mood mood, int32_t from, int32_t to);
// The "DEBUG " lines of a vote: each worker's move, score and depth, the two tallies, then the
// best score among the voters and the chosen worker's.
std::vector<std::string> voteLinesText(const VoteReport& vote);

} // namespace quoril
