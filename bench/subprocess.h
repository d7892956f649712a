/*
 * Makes a folder of input files and runs commands on them. ScratchDir deletes its folder at the
 * end of its scope, so a child must be done with the files by then; run_quiet keeps that order by
 * blocking until the child has ended. random_bytes gives the same contents again for the same
 * seed.
 */
#pragma once
// A scratch folder and a child process without a shell, for benchmarks that compare against
// command-line tools.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        // create_directory returns false when the name is taken, which draws a new name; other
        // failures throw.
        do path_ = std::filesystem::temp_directory_path() / ("orl-bench-" + std::to_string(rd()) + std::to_string(rd()));
        while (!std::filesystem::create_directory(path_));
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

// Runs argv[0] (looked up on PATH) with its output and messages thrown away; the exit status, or -1 when it
// could not run.
inline int run_quiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    // Only whole 8-byte words are filled: n = 20 gives 16 generated bytes and four zeros.
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = gen();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

}  // namespace bench_support
