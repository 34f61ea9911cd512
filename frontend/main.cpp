// The engine's entry point: a game manager starts it and speaks the protocol on its standard
// input and output.
#include <new>
#include <string>
#include <vector>

#include "board/random.h"
#include "database/file_calls.h"
#include "frontend/log.h"
#include "frontend/startup.h"
#include "search/platform.h"

namespace {

int run(int argc, const char* const* argv) {
    std::set_new_handler(quoril::exitOnOutOfMemory);
    // A manager that closes its end of the pipe must not kill the engine before its database
    // is saved; the failed write is ignored instead.
    quoril::prepareProcessStreams();
    quoril::seedRandom();
    quoril::logEcho = false;
    const quoril::StartupOptions options = quoril::parseCommandLine(argc, argv);
    return quoril::runProgram(options);
}

} // namespace

#ifdef _WIN32
// main would get the words in the ANSI code page, with the characters it lacks replaced (another
// file, or a name Windows refuses): the wide words are read instead and passed on as UTF-8, the
// words the Linux program gets, so that both open the same file for the same name.
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(quoril::filecalls::utf8FromWide(wideArgv[i]));
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
