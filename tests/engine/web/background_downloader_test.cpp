/*
 * Downloads lists of files from a local test server into a temporary folder and checks the bytes,
 * the record of finished names and the counters. Tests put files on the server with serve(), may
 * attach faults to their paths, then hand names and expected sizes to the downloader. It works in
 * the background, so run() polls its count of finished files and clears it before the results are
 * read. The names, the sizes and the record path must describe the same batch.
 */
#include "engine/web/background_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "cdn_server.h"
#include "engine/log/log.h"

using namespace std::chrono_literals;
using engine::web::BackgroundDownloader;
using testing_support::read_file;

namespace {

// The folder below the server's root. Files are written and URLs built with this same prefix, so
// the two agree.
constexpr const char* kRoot = "1/_mossAB";

// Polls every 2 ms and returns false once the limit has passed. The condition is tested before the
// clock, so one that already holds succeeds without waiting.
template <class F>
bool wait_until(F done, std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Repeatable bytes that differ by seed, so swapped files show up: with seed 1 they begin 7, 38,
// 69. A size of 0 gives an empty string.
std::string bytes_of(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + size_t(seed) * 7) & 0xff);
    return s;
}

// Every file below a folder, as relative generic paths.
std::set<std::string> files_under(const std::filesystem::path& root) {
    // The iterator throws if root does not exist, so callers need the folder to be there even when
    // they expect no files in it.
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).generic_string());
    return out;
}

// The record's entries; a name recorded twice shows twice.
std::multiset<std::string> record_entries(const std::string& text) {
    // A name counts only when a comma follows it; text after the last comma is dropped. For "a,b"
    // the result holds just a.
    std::multiset<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find(',', start)) != std::string::npos; start = at + 1) out.insert(text.substr(start, at - start));
    return out;
}

// Holds one server over the remote folder and a separate local folder for the downloads. The
// server is optional because it can be built only once the remote path is known, and TearDown
// stops it while both folders still exist.
class BackgroundDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cdn::Options options;
        options.primary_root = remote.path();
        server.emplace(options);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server.reset(); }

    // A file on the server's primary root; returns its size.
    int64_t serve(const std::string& name, const std::string& bytes) {
        remote.write(std::string(kRoot) + "/" + name, bytes);
        return int64_t(bytes.size());
    }
    std::string remote_root() const { return server->base_url() + "/cdn/" + kRoot; }
    std::string url_path(const std::string& name) const { return std::string("/cdn/") + kRoot + "/" + name; }
    std::filesystem::path local_root() const { return local.path() / "_mossAB"; }
    std::string record_path() const { return (local_root() / "downloaded.txt").string(); }

    void run(BackgroundDownloader& d, const std::vector<std::string>& names, const std::vector<int64_t>& sizes) {
        d.download_files(local_root().string(), remote_root(), names, sizes, record_path());
        // down_idx counts failed and refused files as well as good ones, so it reaches the list's
        // length whatever happens to each file.
        ASSERT_TRUE(wait_until([&] { return d.down_idx() == int(names.size()); })) << d.down_idx();
        d.clear();
    }

    testing_support::TempDir remote, local;
    std::optional<cdn::Server> server;
};

TEST(ContentUrl, EscapesEachSegmentAndKeepsSlashes) {
    using engine::web::content_url;
    EXPECT_EQ(content_url("http://h/r", "sound/a b+c%.acb"), "http://h/r/sound/a%20b%2Bc%25.acb");
    // A slash at the end of the root is not doubled, and the characters - _ . ~ stay as they are.
    EXPECT_EQ(content_url("http://h/r/", "ui/p-1_x~.u3d"), "http://h/r/ui/p-1_x~.u3d");
    // Escaping works on bytes: the one character in UTF-8 becomes three escapes, and ? and # may
    // not start a query or fragment.
    EXPECT_EQ(content_url("http://h/r", "\xe4\xb8\xad?#.u3d"), "http://h/r/%E4%B8%AD%3F%23.u3d");
}

TEST_F(BackgroundDownloaderTest, EveryFileLandsWithItsBytesAndIsRecorded) {
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    std::map<std::string, std::string> content;
    int64_t total = 0;
    for (int i = 0; i < 40; ++i) {
        // Two of every three names lie in a subfolder that the downloader has to create. The first
        // file has 0 * 997 bytes, so it is empty too.
        std::string name = i % 3 ? "ui/panel/p" + std::to_string(i) + ".u3d" : "p" + std::to_string(i) + ".u3d";
        content[name] = bytes_of(size_t(i) * 997, i);
        names.push_back(name);
    }
    // Escaped in the URL, stored under the plain name; and an empty file.
    names.push_back("sound/a b+c.acb");
    content["sound/a b+c.acb"] = bytes_of(5000, 99);
    names.push_back("empty.u3d");
    content["empty.u3d"] = "";
    for (auto& n : names) {
        sizes.push_back(serve(n, content[n]));
        total += sizes.back();
    }
    local.write("_mossAB/downloaded.txt", "earlier.u3d,");  // appended to, not replaced

    BackgroundDownloader d;
    run(d, names, sizes);

    EXPECT_EQ(d.down_size(), total);
    for (auto& n : names) EXPECT_EQ(read_file(local_root() / n), content[n]) << n;
    std::string record = read_file(record_path());
    ASSERT_EQ(record.rfind("earlier.u3d,", 0), 0u) << record;
    // 12 is the length of "earlier.u3d,". The comparison ignores order, since files may finish in
    // any order, but a name recorded twice would fail it.
    auto entries = record_entries(record.substr(12));
    EXPECT_EQ(entries, std::multiset<std::string>(names.begin(), names.end()));
    // The server counts requests under the unescaped path, and one request must have been enough.
    EXPECT_EQ(server->request_count(url_path("sound/a b+c.acb")), 1);
    auto expected_files = std::set<std::string>(names.begin(), names.end());
    expected_files.insert("downloaded.txt");
    EXPECT_EQ(files_under(local_root()), expected_files);  // no temporary file left
}

TEST_F(BackgroundDownloaderTest, FailedFilesAreCountedButNeitherRecordedNorLeftBehind) {
    const std::string body = bytes_of(4000, 1);
    struct Case {
        const char* name;
        std::optional<cdn::Fault> fault;
        int64_t size_delta;  // added to the true size as the expected size
    };
    const Case cases[] = {
        {"missing.u3d", std::nullopt, 0},  // not on the server: 404
        {"status.u3d", cdn::Fault::http_status(500), 0},
        {"short.u3d", cdn::Fault::short_body(1000), 0},
        {"empty.u3d", cdn::Fault::empty(), 0},
        {"dropped.u3d", cdn::Fault::dropped(), 0},
        {"longer.u3d", std::nullopt, -1},  // more bytes than expected
        {"shorter.u3d", std::nullopt, 1},
        {"good.u3d", std::nullopt, 0},
    };
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    for (auto& c : cases) {
        std::string n = c.name;
        names.push_back(n);
        // The body has 4000 bytes, so longer.u3d is expected to have 3999 and shorter.u3d 4001.
        // Either difference is a failure.
        sizes.push_back(int64_t(body.size()) + c.size_delta);
        if (n != "missing.u3d") serve(n, body);
        if (c.fault) server->set_fault(url_path(n), *c.fault);
    }
    // A failed file leaves the copy already in place untouched.
    local.write("_mossAB/status.u3d", "older copy");

    engine::LogCapture log;
    BackgroundDownloader d;
    run(d, names, sizes);

    EXPECT_EQ(read_file(record_path()), "good.u3d,");
    EXPECT_EQ(files_under(local_root()), (std::set<std::string>{"downloaded.txt", "good.u3d", "status.u3d"}));
    EXPECT_EQ(read_file(local_root() / "status.u3d"), "older copy");
    // One error for each failed file: eight cases less the good one give seven.
    EXPECT_EQ(log.count(engine::LogLevel::error), std::size(cases) - 1);
}

TEST_F(BackgroundDownloaderTest, ClearStopsDelayedDownloadsPromptlyAndRecordsNothing) {
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    for (int i = 0; i < 6; ++i) {
        names.push_back("slow" + std::to_string(i) + ".u3d");
        sizes.push_back(serve(names.back(), bytes_of(2000, i)));
    }
    // The wildcard delays every file, so none can finish before the stop.
    server->set_fault("/cdn/*", cdn::Fault::delayed(120s));

    engine::LogCapture log;
    BackgroundDownloader d;
    d.download_files(local_root().string(), remote_root(), names, sizes, record_path());
    // Six files are listed but the wait is for four, the number in flight together. The exact
    // count at the end shows that the other two never started.
    ASSERT_TRUE(wait_until([&] { return server->total_requests() >= 4; }));
    auto begin = std::chrono::steady_clock::now();
    d.clear();
    // Far below the server's delay: the transfers were aborted, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
    EXPECT_LT(d.down_idx(), int(names.size()));
    EXPECT_FALSE(std::filesystem::exists(record_path()));
    EXPECT_EQ(files_under(local_root()), std::set<std::string>{});
    EXPECT_EQ(server->total_requests(), 4);  // no file started after the stop
}

TEST_F(BackgroundDownloaderTest, NamesEscapingTheRootAreRefused) {
    // Reachable on the server if the URL's dot segments were sent: the check must come first.
    remote.write("1/escape.u3d", "outside");
    const std::vector<std::string> bad = {"../escape.u3d", "/abs.u3d", "a/../../escape.u3d", "a\\b.u3d", "c:x.u3d", "a//b.u3d", ""};
    std::vector<std::string> names = bad;
    names.push_back("ok.u3d");
    // Seven is also the length of "outside", so the size check alone would accept the escaped
    // file. The refusal has to come from the name.
    std::vector<int64_t> sizes(bad.size(), 7);
    sizes.push_back(serve("ok.u3d", "content"));

    engine::LogCapture log;
    BackgroundDownloader d;
    run(d, names, sizes);

    EXPECT_EQ(read_file(record_path()), "ok.u3d,");
    // The one request is for ok.u3d: a refused name never reaches the server.
    EXPECT_EQ(server->total_requests(), 1);
    // Listed from the folder above the download root, so a file written beside the root would be
    // seen.
    EXPECT_EQ(files_under(local.path()), (std::set<std::string>{"_mossAB/downloaded.txt", "_mossAB/ok.u3d"}));
    EXPECT_EQ(log.count(engine::LogLevel::error), bad.size());
}

TEST_F(BackgroundDownloaderTest, ANewListStopsThePreviousOneAndCountsAfresh) {
    std::vector<int64_t> slow_sizes{serve("slow.u3d", "slow")};
    server->set_fault(url_path("slow.u3d"), cdn::Fault::delayed(120s));
    BackgroundDownloader d;
    d.download_files(local_root().string(), remote_root(), {"slow.u3d"}, slow_sizes, record_path());
    // Waits until the server has the request, so the second list interrupts a transfer that is
    // really under way.
    ASSERT_TRUE(wait_until([&] { return server->request_count(url_path("slow.u3d")) == 1; }));

    std::vector<int64_t> sizes{serve("a.u3d", "aaa"), serve("b.u3d", "bb")};
    run(d, {"a.u3d", "b.u3d"}, sizes);
    // run() has already called clear(), which leaves the counters readable. They cover just the
    // new list: two files, 3 + 2 = 5 bytes.
    EXPECT_EQ(d.down_idx(), 2);
    EXPECT_EQ(d.down_size(), 5);
    EXPECT_EQ(record_entries(read_file(record_path())), (std::multiset<std::string>{"a.u3d", "b.u3d"}));
    EXPECT_FALSE(std::filesystem::exists(local_root() / "slow.u3d"));
}

}  // namespace
