// Runs the game server on 127.0.0.1 until interrupted; game-server --help says what it speaks.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "command_line.h"
#include "game_server.h"

namespace {
// A signal handler can portably do little more than set such a flag; the loop in main polls it, so
// shutdown starts within about 100 ms and still runs the server's destructor.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    auto cl = game_server::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help) {
        std::fputs(game_server::usage().c_str(), stdout);
        return 0;
    }
    if (!cl.error.empty()) {
        std::fprintf(stderr, "game-server: %s\n\n%s", cl.error.c_str(), game_server::usage().c_str());
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        game_server::Server server(cl.config);
        // Done before the port is announced, so a client that waits for that line meets the faults
        // from its first connection.
        game_server::apply_faults(server, cl);
        std::printf("game-server listening on 127.0.0.1:%u\n", unsigned(server.port()));
        // Piped stdout is usually block-buffered, so without this a parent process waiting for the
        // port would see nothing while the loop runs.
        std::fflush(stdout);
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "game-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
