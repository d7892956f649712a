#include <gtest/gtest.h>

#include <optional>

#include "app_fixture.h"
#include "boot/GameConfig.h"
#include "boot/IniFile.h"
#include "update/Copyright.h"

namespace {

using namespace Orlune::ResUpdate;

class CopyrightTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // AppVersion is static, so the old value is kept for TearDown; otherwise later tests in
        // the same process would compare against 1.2, or against the unparsable version one test
        // sets.
        savedVersion = GameConfig::AppVersion;
        GameConfig::AppVersion = "1.2";
        app().set_device_unique_identifier("dev-7");
    }
    void TearDown() override {
        GameConfig::AppVersion = savedVersion;
        AppTest::TearDown();
    }
    // The record of an INI text, review applied as the configuration step applies it.
    Copyright read(const std::string& ini, bool review = true) {
        IniFile file(ini, "");
        // serverAbVer is an output here: with kBase it goes from -1 to 7, and a review section
        // that applies then moves it to 9.
        Copyright c(file.GetSection("copyright").get(), serverAbVer);
        // A record that already asks for a new package skips the review step.
        if (review && !c.needUpdatePkg) c.ParseReview(file.GetSection("review").get(), serverAbVer);
        return c;
    }
    std::string savedVersion;
    // No case offers -1, so a changed value proves that the section was read.
    int serverAbVer = -1;
};

// The primary address has no slash at its end and the standby has one, and {0} occurs twice to
// show that both places are filled.
const std::string kBase =
    "[copyright]\n"
    "PackVer=1.2\nABVer=7\nPkgUpdateUrl=http://127.0.0.1/ch?c={0}&again={0}\n"
    "CDNUrl=http://127.0.0.1/cdn\nStandbyCDNUrl=http://127.0.0.1/cdn-standby/\n"
    "NoPopUpdateSize=50\nReTryDownLoadMaxCount=2\nDeviceIdList=dev-1, dev-7\n";

TEST(DottedVersion, ParsesAndOrders) {
    // Two to four numeric parts are accepted: "1" has too few and "1.2.3.4.5" too many. Signs,
    // blanks and empty parts are refused, not skipped.
    for (auto bad : {"", "1", "1.2.3.4.5", "1..2", "1.-2", "1.+2", "a.b", "1.2 ", "1.2."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDottedVersion(bad).has_value());
    }
    auto v = [](const char* t) { return *ParseDottedVersion(t); };
    // A missing part ranks below a zero, so 1.2 is older than 1.2.0 and not equal to it. Parts
    // compare as numbers, which puts 1.10 above 1.9.
    EXPECT_TRUE(CompareDottedVersions(v("1.2"), v("1.2.0")) < 0);
    EXPECT_TRUE(CompareDottedVersions(v("1.10"), v("1.9")) > 0);
    EXPECT_TRUE(CompareDottedVersions(v("2.0.0.1"), v("2.0.0.1")) == 0);
    EXPECT_TRUE(CompareDottedVersions(v("1.2.9"), v("1.3")) < 0);
    EXPECT_EQ(RemoteRoot("http://h/cdn", 7), "http://h/cdn/7/_mossAB");
    EXPECT_EQ(RemoteRoot("http://h/cdn/", 0), "http://h/cdn/0/_mossAB");
}

TEST_F(CopyrightTest, SectionFieldsAndPackageVersion) {
    auto c = read(kBase, false);
    EXPECT_FALSE(c.needUpdatePkg);
    EXPECT_EQ(serverAbVer, 7);
    EXPECT_EQ(c.cdnURL, "http://127.0.0.1/cdn/7/_mossAB");
    EXPECT_EQ(c.strCDN, "http://127.0.0.1/cdn");
    EXPECT_EQ(c.strCDN2, "http://127.0.0.1/cdn-standby/");
    EXPECT_EQ(c.tipSizeLimit, 50);
    EXPECT_EQ(c.maxRetryDownTimes, 2);
    // "dev-7" follows a blank after the comma, so it does not match.
    EXPECT_FALSE(c.isInWhiteList);
    EXPECT_EQ(c.ChannelServiceUrl("tavimo"), "http://127.0.0.1/ch?c=tavimo&again=tavimo");

    struct Case {
        std::string packVer;
        bool needed;
    } cases[] = {{"1.2.0", true}, {"1.3", true}, {"1.2", false}, {"1.1.9", false}, {"0.9.9.9", false}};
    // Only a package version above 1.2 asks for a new package. 1.2.0 does so because of its extra
    // part, while 1.1.9 is decided at the second part.
    for (auto& k : cases) {
        SCOPED_TRACE(k.packVer);
        EXPECT_EQ(read("[copyright]\nPackVer=" + k.packVer + "\n", false).needUpdatePkg, k.needed);
    }
    // Missing or malformed numbers read as 0, the retry count included.
    serverAbVer = -1;
    auto sparse = read("[copyright]\nPackVer=1.0\nABVer=x\nNoPopUpdateSize=\nReTryDownLoadMaxCount=three\n", false);
    EXPECT_EQ(serverAbVer, 0);
    EXPECT_EQ(sparse.tipSizeLimit, 0);
    EXPECT_EQ(sparse.maxRetryDownTimes, 0);
    EXPECT_FALSE(sparse.isInWhiteList);

    // Without the section only needUpdatePkg changes; the version is not touched.
    serverAbVer = 42;
    auto none = read("[review]\nReviewVer=1.2\n", false);
    EXPECT_TRUE(none.needUpdatePkg);
    EXPECT_EQ(serverAbVer, 42);
    // The default of 3 survives only when the section is absent; a present section with an
    // unreadable count gives 0.
    EXPECT_EQ(none.maxRetryDownTimes, 3);
    EXPECT_TRUE(none.cdnURL.empty());

    // The package version is required and must parse, and so must the application's own version.
    EXPECT_THROW(read("[copyright]\nABVer=3\n"), CopyrightError);
    EXPECT_THROW(read("[copyright]\nPackVer=new\n"), CopyrightError);
    GameConfig::AppVersion = "dev";
    EXPECT_THROW(read(kBase), CopyrightError);
}

TEST_F(CopyrightTest, ReviewBuildsAndWhiteListedDevices) {
    const std::string review =
        "[review]\nReviewSkipUpdate=1\nReviewABVer=9\nReviewUrl=http://127.0.0.1/review\nIsFunctionOpenByReview=0\n";
    struct Case {
        std::string name, list, reviewVer;
        bool applies, isReview, skip, functionOpen;
    } cases[] = {
        {"review build", "dev-1", "1.2", true, true, true, false},
        {"white-listed, other version", "dev-1,dev-7", "1.3", true, false, false, true},
        {"white-listed review build", "dev-7", "1.2", true, false, false, true},
        {"neither", "dev-1", "1.2.0", false, false, false, true},
        {"no review version", "dev-1", "", false, false, false, true},
    };
    // A review section applies when the device is listed or ReviewVer equals 1.2. The white list
    // wins when both hold: the review addresses are used, but isReview and skipUpdate stay false.
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        serverAbVer = -1;
        std::string ini = kBase;
        // 25 is the length of the replaced text, 13 characters for the key with its equals sign
        // and 12 for the list.
        ini.replace(ini.find("DeviceIdList=dev-1, dev-7"), 25, "DeviceIdList=" + k.list);
        auto c = read(ini + review + "ReviewVer=" + k.reviewVer + "\n");
        EXPECT_EQ(c.isReview, k.isReview);
        EXPECT_EQ(c.skipUpdate, k.skip);
        EXPECT_EQ(c.functionOpen, k.functionOpen);
        EXPECT_EQ(serverAbVer, k.applies ? 9 : 7);
        EXPECT_EQ(c.strCDN, k.applies ? "http://127.0.0.1/review" : "http://127.0.0.1/cdn");
        EXPECT_EQ(c.strCDN2, k.applies ? "http://127.0.0.1/review" : "http://127.0.0.1/cdn-standby/");
        EXPECT_EQ(c.cdnURL, k.applies ? "http://127.0.0.1/review/9/_mossAB" : "http://127.0.0.1/cdn/7/_mossAB");
    }
    // A skip value that is not a number, and an open flag of the build under review.
    auto c = read(kBase + "[review]\nReviewVer=1.2\nReviewSkipUpdate=yes\nIsFunctionOpenByReview=1\n");
    EXPECT_TRUE(c.isReview);
    EXPECT_FALSE(c.skipUpdate);
    EXPECT_TRUE(c.functionOpen);
}

TEST(ChannelReply, RetcodeAndData) {
    // The url is filled only for a result of ok. A retcode may be a number, a numeric string or
    // true, which reads as 0. The row with 100000 nested brackets must come back as a parse error
    // instead of exhausting the stack.
    struct Case {
        std::string body;
        ChannelReply::Result result;
        long long retcode;
        std::string url;
    } cases[] = {
        {R"({"retcode":0,"data":"http://127.0.0.1/pkg"})", ChannelReply::Result::ok, 0, "http://127.0.0.1/pkg"},
        {R"({"retcode":"0","data":"u"})", ChannelReply::Result::ok, 0, "u"},
        {R"({"retcode":0})", ChannelReply::Result::ok, 0, ""},
        {R"({"retcode":true,"data":"u"})", ChannelReply::Result::ok, 0, "u"},
        {R"({"retcode":"12"})", ChannelReply::Result::retcode_error, 12, ""},
        {R"({"retcode":-3,"data":"u"})", ChannelReply::Result::retcode_error, -3, ""},
        {R"({"data":"u"})", ChannelReply::Result::parse_error, 0, ""},
        {R"([{"retcode":0}])", ChannelReply::Result::parse_error, 0, ""},
        {"not json", ChannelReply::Result::parse_error, 0, ""},
        {R"({"retcode":0,"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         ChannelReply::Result::parse_error, 0, ""},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.body);
        auto r = ParseChannelReply(k.body);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.retcode, k.retcode);
        EXPECT_EQ(r.url, k.url);
    }
}

}  // namespace
