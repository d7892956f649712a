// A whole soft restart of the demo, from Launcher.CleanAndRestart to the next game's first tick,
// as the player measures it (--restart-after with --time-to-line) in a process of its own. The
// splash's 2.5 s of game time pass as fast as the frames run. Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;

// The milliseconds the player printed from the restart to the line; negative when it did not.
double restart_ms(const bench_support::ScratchDir& scratch) {
    const fs::path built = fs::path(ORL_BINARY_DIR) / "content/demo";
    std::vector<std::string> args{std::string(ORL_BINARY_DIR) + "/src/player/orlune_player",
                                  "--content", std::string(ORL_SOURCE_DIR) + "/content/demo",
                                  "--streaming", (built / "streaming").string(),
                                  "--data", (scratch.path() / "data").string(),
                                  "--frames", "2000",
                                  "--restart-after", "4",
                                  "--time-to-line", "main, first tick"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (scratch.path() / "player.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::ifstream log(out);
    const std::string marker = " ms from the restart to ";
    for (std::string line; std::getline(log, line);)
        if (line.rfind("[player] ", 0) == 0 && line.find(marker) != std::string::npos) return std::stod(line.substr(9));
    return -1;
}

void BM_SoftRestartToNextFirstTick(benchmark::State& state) {
    bench_support::ScratchDir scratch;
    for (auto _ : state) {
        double ms = restart_ms(scratch);
        if (ms < 0) {
            state.SkipWithError("the player did not restart the demo to its next first tick (see its log)");
            return;
        }
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_SoftRestartToNextFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
