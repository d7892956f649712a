/*
 * Runs the FetchCopyright coroutine against a local server and checks what it leaves in
 * ConfigCheck: either a failure text or the package decision, review flag and resource address.
 * Each run reads the configuration first and asks the channel service only when a newer package is
 * announced. The fixture points the static GameConfig values at the server and restores them
 * afterwards. A last test checks IsWebUrl by itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "cdn_server.h"
#include "core/RtCoMgr.h"
#include "core/UtilForMacro.h"
#include "update/CopyrightFetch.h"

namespace {

using namespace Orlune::ResUpdate;

// config() fills {pack}, and {server} turns into the local base address. {0} in the channel
// address is replaced by the account channel.
const std::string kConfig =
    "[copyright]\nPackVer={pack}\nABVer=5\nPkgUpdateUrl={server}/channel?c={0}\n"
    "CDNUrl={server}/cdn\nStandbyCDNUrl={server}/cdn-standby\n"
    "[review]\nReviewVer=1.2\nReviewABVer=6\nReviewUrl={server}/review\n";

// The configuration step against a local server, the scheduler stepped once per frame.
class CopyrightFetchTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        savedVersion = GameConfig::AppVersion;
        savedUrl = GameConfig::_updateURL;
        GameConfig::AppVersion = "1.2";
        server.emplace(cdn::Options{});
        ASSERT_TRUE(server->start());
        // Set after start, when the server's address is known. The step fills {0} with the
        // platform name, android in the test of text errors.
        GameConfig::_updateURL = server->base_url() + "/update/{0}.ini";
    }
    void TearDown() override {
        // A coroutine that ran out of time may still use the server and write through serverAbVer,
        // so it is stopped before both go away.
        RtCoMgr::_().StopAll();
        server.reset();
        GameConfig::AppVersion = savedVersion;
        GameConfig::_updateURL = savedUrl;
        AppTest::TearDown();
    }
    void config(const std::string& pack) {
        std::string text = kConfig;
        text.replace(text.find("{pack}"), 6, pack);
        server->set_update_config(text);
    }
    // Runs the step to its end within a bounded time.
    std::shared_ptr<ConfigCheck> run(bool standby = false) {
        auto check = std::make_shared<ConfigCheck>();
        check->useStandbyCDN = standby;
        check->serverAbVer = &serverAbVer;
        auto co = RtCoMgr::_().Start(FetchCopyright(check));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (RtCoMgr::_().Contains(co.get()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            step();
            // If the scheduler's object is not in the world, step does not drive the coroutines,
            // so they are advanced by hand.
            if (!world().find(RtCoMgr::ObjectName)) RtCoMgr::_().UpdateCo();
        }
        EXPECT_FALSE(RtCoMgr::_().Contains(co.get()));
        return check;
    }
    std::string base() const { return server->base_url(); }

    std::optional<cdn::Server> server;
    std::string savedVersion, savedUrl;
    int serverAbVer = -1;
};

TEST_F(CopyrightFetchTest, SameVersionReadsReviewAndAsksNoChannel) {
    // PackVer equals the app's 1.2, so no package is needed and the review section is read.
    // ReviewVer is 1.2 too, so the review version 6 and address replace ABVer 5 and the CDN. The
    // configuration is the only request.
    config("1.2");
    auto c = run();
    ASSERT_TRUE(c->failure.empty()) << c->failure;
    ASSERT_TRUE(c->copyright);
    EXPECT_FALSE(c->copyright->needUpdatePkg);
    EXPECT_TRUE(c->copyright->isReview);
    EXPECT_EQ(serverAbVer, 6);
    EXPECT_EQ(c->copyright->cdnURL, base() + "/review/6/_mossAB");
    EXPECT_EQ(server->total_requests(), 1);
}

TEST_F(CopyrightFetchTest, StandbyCdnKeepsTheVersionJustRead) {
    server->set_update_config("[copyright]\nPackVer=1.1\nABVer=5\nCDNUrl={server}/cdn\nStandbyCDNUrl={server}/cdn-standby\n");
    auto c = run(true);
    ASSERT_TRUE(c->failure.empty()) << c->failure;
    EXPECT_EQ(c->copyright->cdnURL, base() + "/cdn-standby/5/_mossAB");
    c = run(false);
    EXPECT_EQ(c->copyright->cdnURL, base() + "/cdn/5/_mossAB");
}

TEST_F(CopyrightFetchTest, NewPackageAsksTheChannelService) {
    // A further component makes a version newer, even a zero: 1.2.0 is above the installed 1.2.
    // The channel's answer then supplies the package address.
    config("1.2.0");
    server->set_channel_answer(R"({"retcode":"0","data":"{server}/pkg"})");
    auto c = run();
    ASSERT_TRUE(c->failure.empty()) << c->failure;
    EXPECT_TRUE(c->copyright->needUpdatePkg);
    EXPECT_EQ(c->copyright->pkgDownURL, base() + "/pkg");
    EXPECT_FALSE(c->copyright->isReview);  // review not read
    EXPECT_EQ(serverAbVer, 5);
    EXPECT_EQ(server->request_count("/channel"), 1);
}

TEST_F(CopyrightFetchTest, FailuresNameTheirCause) {
    struct Case {
        std::string name;
        std::function<void(cdn::Server&)> arrange;
        std::function<std::string(const std::string&)> expect_prefix;  // from the base URL
        std::string expect_suffix;
    } cases[] = {
        {"config error", [](cdn::Server& s) { s.set_fault("/update/*", cdn::Fault::http_status(500)); },
         [](const std::string& b) { return "[http err] url: " + b + "/update/"; }, ""},
        {"config empty", [](cdn::Server& s) { s.set_fault("/update/*", cdn::Fault::empty()); },
         [](const std::string& b) { return "[http err] url: " + b + "/update/"; }, ", msg: content empty"},
        {"no copyright section", [](cdn::Server& s) { s.set_update_config("[review]\nReviewVer=1.2\n"); },
         [](const std::string&) { return "[http err] url: "; }, ", msg: section copyright NOT found"},
        {"bad package version", [](cdn::Server& s) { s.set_update_config("[copyright]\nPackVer=latest\n"); },
         [](const std::string&) { return "Copyright, PackVer is not a dotted version"; }, ""},
        {"channel missing", [](cdn::Server&) {},
         [](const std::string& b) { return "[http err] url: " + b + "/channel?c=" + UtilForMacro::AccountChannel() + ", msg: "; }, ""},
        {"channel not json", [](cdn::Server& s) { s.set_channel_answer("nope"); },
         [](const std::string&) { return "GetChannelDownURL json parse error, nope"; }, ""},
        {"channel retcode", [](cdn::Server& s) { s.set_channel_answer(R"({"retcode":7,"data":"x"})"); },
         [](const std::string&) { return "GetChannelDownURL retcode error: 7"; }, ""},
    };
    // The cases share one server, so each begins from the same defaults: no faults and package
    // 2.0, newer than 1.2, which leads to the channel request. arrange comes last because some
    // cases replace the configuration just set.
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        server->clear_faults();
        server->set_channel_answer("");
        config("2.0");
        k.arrange(*server);
        auto c = run();
        auto prefix = k.expect_prefix(base());
        EXPECT_TRUE(c->failure.starts_with(prefix)) << c->failure;
        EXPECT_TRUE(c->failure.ends_with(k.expect_suffix)) << c->failure;
        // Keeps prefix and suffix from sharing characters: a text "abc" starts with "ab" and ends
        // with "bc", yet has 3 characters where 4 are needed.
        EXPECT_GE(c->failure.size(), prefix.size() + k.expect_suffix.size());
    }
}

TEST_F(CopyrightFetchTest, TextErrorsNameTheConfigurationAddress) {
    server->set_update_config("[copyright]\nPackVer=1.2\nnonsense\n");
    run();
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "IniFile " + base() + "/update/android.ini format error: nonsense"));
}

// The scheme is matched without regard to case, and only http and https pass. A host has to follow
// it, and a space or a missing scheme is refused.
TEST(PackagePage, OnlyWebAddressesOpen) {
    for (auto ok : {"http://127.0.0.1/pkg", "HTTPS://example.invalid/a?b=c"}) EXPECT_TRUE(IsWebUrl(ok)) << ok;
    for (auto bad : {"", "file:///etc/passwd", "javascript://x", "intent://x", "http://", "http://a b", "127.0.0.1/pkg"})
        EXPECT_FALSE(IsWebUrl(bad)) << bad;
}

}  // namespace
