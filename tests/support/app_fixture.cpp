/*
 * Gives tests throwaway folders, whole-file reads and writes, and a copy of the demo's update
 * screen. Bytes pass through unchanged, since files are opened in binary mode.
 */
#include "app_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "demo_sounds.h"

namespace testing_support {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("orl-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the folder already exists, so another name is tried and no two tests share
        // one; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened reads as an empty string.
    return ss.str();
}

void copy_update_screen(const std::filesystem::path& content_dir, const std::filesystem::path& source_root) {
    auto to = content_dir / "resources" / "ResUpdate";
    std::filesystem::create_directories(to);
    std::filesystem::copy(source_root / "content" / "demo" / "resources" / "ResUpdate", to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    demo_sounds::write_update_music(content_dir / "streaming");
}

}  // namespace testing_support
