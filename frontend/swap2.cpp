// The SWAP2 opening rule.
#include "frontend/engine.h"

namespace quoril {

int Engine::readSwap2Board() {
    send("ERROR SWAP2BOARD is not available");
    return 4;
}
void Engine::swap2Open() {}
void Engine::swap2Second() {}
void Engine::swap2Third() {}

} // namespace quoril
