// The database commands and the forbidden-cell reply.
#include "frontend/engine.h"

namespace quoril {

void Engine::setDatabase(const std::string& path) {
    std::lock_guard<std::mutex> guard(databaseLock);
    if (database) database->save();
    database.reset();
    databasePath = path;
    if (path.empty()) return;
    database = std::make_unique<Database>(path);
    database->load();
}

void Engine::handleSetDatabase() { send("ERROR YXSETDATABASE is not available"); }
void Engine::queryDatabaseAll() { send("ERROR YXQUERYDATABASEALL is not available"); }
void Engine::showForbidden() { send("ERROR YXSHOWFORBID is not available"); }

} // namespace quoril
