// The engine's entry point: a game manager starts it and speaks the protocol on its standard
// input and output.
#include <new>

#include "board/random.h"
#include "frontend/log.h"
#include "frontend/startup.h"
#include "search/platform.h"

int main(int argc, char** argv) {
    std::set_new_handler(quoril::exitOnOutOfMemory);
    // A manager that closes its end of the pipe must not kill the engine before its database
    // is saved; the failed write is ignored instead.
    quoril::prepareProcessStreams();
    quoril::seedRandom();
    quoril::logEcho = false;
    const quoril::StartupOptions options = quoril::parseCommandLine(argc, argv);
    return quoril::runProgram(options);
}
