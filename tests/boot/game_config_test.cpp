/*
 * Feeds GameConfig a configuration text as a built-in resource and checks the values, the
 * addresses built from them and the failures. Init reads [base], then the section of the server
 * named by its argument or, when that is empty, by curServ. The configuration lives in static
 * members, so HasInited is reset before each test and each failure case; otherwise an unforced
 * Init would return with the previous values.
 */
#include <gtest/gtest.h>

#include "boot/GameConfig.h"
#include "support/app_fixture.h"

namespace {

// Addresses of a test configuration; the real ones live in the content's own GameConfig.
const char* kConfig =
    "[base]\n"
    "isHotUpdate=1\n"
    "isGuide=0\n"
    "serverListAPI=http://{0}/list?pid={1}&v={2}\n"
    "gatewayAPI=http://{0}:{1}/gate?guid={2}\n"
    "startupAPI=http://{0}/start?pid={1}\n"
    "curServ=Dev\n"
    "[serv|Dev]\n"
    "servIP=10.0.0.1\n"
    "platformID=7\n"
    "appVersion=1.2.3\n"
    "updateURL=http://cdn.test/{0}/update\n"
    "noticeURL=http://notice.test/n\n"
    "resVersion=42\n"
    "[serv|Qa]\n"
    "servIP=10.0.0.2\n"
    "platformID=8\n"
    "appVersion=1.2.4\n"
    "updateURL=http://qa.test/{0}\n"
    "noticeURL=\n"
    "resVersion=43\n";

class GameConfigTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        GameConfig::HasInited = false;
    }
};

TEST_F(GameConfigTest, ReadsTheBuiltInTextAndBuildsUrls) {
    content.write("resources/GameConfig.txt", kConfig);
    GameConfig::Init("", false);
    EXPECT_TRUE(GameConfig::HasInited);
    EXPECT_TRUE(GameConfig::IsHotUpdate);
    EXPECT_FALSE(GameConfig::IsGuide);
    EXPECT_EQ(GameConfig::ServerName, "Dev");
    EXPECT_EQ(GameConfig::ResVersion, 42);
    // The server name in lower case plus the platform: Dev gives dev_android, and Qa in the next
    // test gives qa_android.
    EXPECT_EQ(GameConfig::RootABName, "dev_android");
    // {0} takes servIP, {1} platformID 7 and {2} appVersion 1.2.3; account, areaid and os are then
    // appended to the filled template.
    EXPECT_EQ(GameConfig::GetServerListURL("acc", "3"), "http://10.0.0.1/list?pid=7&v=1.2.3&account=acc&areaid=3&os=2");
    // Here {0} and {1} are the caller's host and port, not the configured servIP.
    EXPECT_EQ(GameConfig::GetGatewayURL("1.1.1.1", 8080, "g-1"), "http://1.1.1.1:8080/gate?guid=g-1");
    EXPECT_EQ(GameConfig::StartupURL(), "http://10.0.0.1/start?pid=7");
    // An empty platform falls back to android; IOS is put in lower case before it fills {0}.
    EXPECT_EQ(GameConfig::GetUpdateURL(""), "http://cdn.test/android/update");
    EXPECT_EQ(GameConfig::GetUpdateURL("IOS"), "http://cdn.test/ios/update");
    EXPECT_EQ(GameConfig::NoticeURL(), "http://notice.test/n");
    EXPECT_TRUE(log.contains(engine::LogLevel::info,
                             "GameConfig.Init, isHotUpdate=True, isGuide=False, serverListAPI=http://{0}/list?pid={1}&v={2}, "
                             "gatewayAPI=http://{0}:{1}/gate?guid={2}, startupAPI=http://{0}/start?pid={1}, servName=Dev, "
                             "servIP=10.0.0.1, platformID=7, appVersion=1.2.3, updateURL=http://cdn.test/{0}/update, "
                             "srcVersion=42, rootABName=dev_android, noticeURL=http://notice.test/n"));
}

TEST_F(GameConfigTest, ReadsOnceUnlessForcedAndSwitchesServers) {
    content.write("resources/GameConfig.txt", kConfig);
    GameConfig::Init("", false);
    // Cleared so that the empty log below shows the second Init returned without reading, even
    // though it names another server.
    log.clear();
    GameConfig::Init("Qa", false);
    EXPECT_EQ(GameConfig::ServerName, "Dev");
    EXPECT_TRUE(log.lines().empty());
    GameConfig::Init("Qa", true);
    EXPECT_EQ(GameConfig::ServerName, "Qa");
    EXPECT_EQ(GameConfig::ServIP, "10.0.0.2");
    EXPECT_EQ(GameConfig::ResVersion, 43);
    EXPECT_EQ(GameConfig::RootABName, "qa_android");
    EXPECT_EQ(GameConfig::NoticeURL(), "");
    EXPECT_EQ(log.count(engine::LogLevel::info), 1u);
}

TEST_F(GameConfigTest, TextErrorsNameTheConfiguration) {
    // The stray line comes after complete sections, so Init logs it and still finds what it needs
    // without throwing.
    content.write("resources/GameConfig.txt", std::string(kConfig) + "nonsense\n");
    GameConfig::Init("", true);
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "IniFile GameConfig format error: nonsense"));
}

TEST_F(GameConfigTest, FailuresLeaveItUnread) {
    struct Bad {
        const char* text;  // nullptr: no resource at all
        const char* server;
        const char* what;
    };
    // The first three lack the resource, [base] or the server section. The last three fail on one
    // value: yes is not a valid flag, a missing isGuide is not defaulted, and 4.5 is not a whole
    // number.
    const Bad cases[] = {
        {nullptr, "", "NOT found the built-in text GameConfig"},
        {"[other]\nk=v\n", "", "NOT found section [base]"},
        {kConfig, "Nope", "NOT found section [serv|Nope]"},
        {"[base]\nisHotUpdate=yes\nisGuide=0\ncurServ=Dev\n[serv|Dev]\nresVersion=1\n", "", "isHotUpdate"},
        {"[base]\nisHotUpdate=1\ncurServ=Dev\n[serv|Dev]\nresVersion=1\n", "", "isGuide"},
        {"[base]\nisHotUpdate=1\nisGuide=1\ncurServ=Dev\n[serv|Dev]\nresVersion=4.5\n", "", "resVersion"},
    };
    for (auto& c : cases) {
        GameConfig::HasInited = false;
        // remove does not fail for a file that is absent, so the case with no text starts without
        // one whichever case ran before.
        std::filesystem::remove(content.path() / "resources" / "GameConfig.txt");
        if (c.text) content.write("resources/GameConfig.txt", c.text);
        try {
            GameConfig::Init(c.server, true);
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const GameConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
        EXPECT_FALSE(GameConfig::HasInited) << c.what;
    }
}

}  // namespace
