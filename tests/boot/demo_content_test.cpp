#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

}  // namespace

// The demo's next content version, which a run with the update downloads, is packed by the same
// rules as the first: the same bundles, so the update leaves nothing the game loads behind.
TEST(DemoContent, TheNextVersionHoldsTheSameBundlesAsTheFirst) {
    const fs::path cdn = fs::path(ORL_BINARY_DIR) / "content/demo/cdn";
    std::set<int> versions;
    for (auto& e : fs::directory_iterator(cdn))
        if (e.is_directory()) versions.insert(std::stoi(e.path().filename().string()));
    ASSERT_EQ(versions.size(), 2u) << "the build packs the demo and its next version";
    const int first = *versions.begin(), next = *versions.rbegin();
    ASSERT_EQ(next, first + 1);
    auto first_files = files_below(cdn / std::to_string(first) / "_mossAB");
    auto next_files = files_below(cdn / std::to_string(next) / "_mossAB");
    EXPECT_TRUE(first_files.count("lihui/hero.u3d")) << "the pack file's folder bundles are used";
    EXPECT_EQ(next_files, first_files);
}
