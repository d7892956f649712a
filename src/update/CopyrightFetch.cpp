/*
 * Runs the requests of the configuration step as routines that yield while a request is under way
 * and leave their outcome in a shared ConfigCheck. FetchCopyright downloads the INI text and
 * builds the record, then takes one of two ways: the channel service when a new package is needed,
 * or the review settings otherwise. The caller runs the routine to its end and looks at failure
 * first, because a record can exist although the later channel request failed.
 */
#include "update/CopyrightFetch.h"

#include <algorithm>
#include <cctype>

#include "boot/GameConfig.h"
#include "boot/IniFile.h"
#include "core/RtCoMgr.h"
#include "core/UtilForMacro.h"
#include "core/Wait_Co.h"
#include "core/WebRequestWait.h"
#include "resources/DownloadABConfig.h"

namespace Orlune::ResUpdate {

namespace {

// The two failures every request of the step shares; true when the body can be used.
bool request_ok(const engine::Ref<engine::web::WebRequest>& req, const std::string& url, ConfigCheck& check) {
    if (!req->error().empty()) {
        check.failure = "[http err] url: " + url + ", msg: " + req->error();
        return false;
    }
    // A request that succeeds with nothing in it counts as failed, since neither the INI reader
    // nor the JSON reader could use it.
    if (req->text().empty()) {
        check.failure = "[http err] url: " + url + ", msg: content empty";
        return false;
    }
    return true;
}

// Stops the channel request when the step that waits for it is dropped.
struct StopOnExit {
    engine::Ref<CoWrap> co;
    ~StopOnExit() {
        if (co.get()) RtCoMgr::_().Stop(co);
    }
};

}  // namespace

engine::Routine FetchCopyright(std::shared_ptr<ConfigCheck> check) {
    const std::string configUrl = GameConfig::GetUpdateURL("");
    std::string url = DownloadABConfig::UrlWithRandomSeed(configUrl);
    auto req = engine::web::WebRequest::get(url);
    co_yield MakeWebReqWait(req);
    if (!request_ok(req, url, *check)) co_return;
    // The body is copied out first, because the request is released on the next line.
    std::string body = req->text();
    req.reset();

    // Gives the reference below a target when the caller wants no version; it lives in the
    // routine's frame and so survives the waits.
    int unused = 0;
    int& serverAbVer = check->serverAbVer ? *check->serverAbVer : unused;
    IniFile ini(body, configUrl);
    auto section = ini.GetSection("copyright");
    if (!section) {
        // No channel service to ask and no version to offer: a retry is all that helps.
        check->failure = "[http err] url: " + url + ", msg: section copyright NOT found";
        co_return;
    }
    try {
        check->copyright.emplace(section.get(), serverAbVer);
    } catch (const CopyrightError& e) {
        check->failure = e.what();
        co_return;
    }
    auto& c = *check->copyright;
    // The constructor has just filled serverAbVer, which the root needs. This has to come before
    // ParseReview, whose review root replaces whatever is set here.
    if (check->useStandbyCDN) c.cdnURL = RemoteRoot(c.strCDN2, serverAbVer);

    if (c.needUpdatePkg) {
        // The guard lives in this routine's frame. Destroying the routine while it is suspended at
        // the yield runs the guard's destructor and ends the channel request too.
        StopOnExit channel{RtCoMgr::_().Start(FetchChannelDownURL(check))};
        co_yield std::make_shared<Wait_Co>(channel.co);
        // The channel routine has ended by now, so the guard is emptied and has nothing left to
        // stop.
        channel.co.reset();
        co_return;
    }
    c.ParseReview(ini.GetSection("review").get(), serverAbVer);
}

engine::Routine FetchChannelDownURL(std::shared_ptr<ConfigCheck> check) {
    std::string url = check->copyright->ChannelServiceUrl(UtilForMacro::AccountChannel());
    auto req = engine::web::WebRequest::get(url);
    req->set_timeout(5);
    co_yield MakeWebReqWait(req);
    if (!request_ok(req, url, *check)) co_return;
    std::string body = req->text();
    req.reset();
    auto reply = ParseChannelReply(body);
    switch (reply.result) {
        case ChannelReply::Result::parse_error:
            check->failure = "GetChannelDownURL json parse error, " + body;
            break;
        case ChannelReply::Result::retcode_error:
            check->failure = "GetChannelDownURL retcode error: " + std::to_string(reply.retcode);
            break;
        case ChannelReply::Result::ok:
            // An answer without "data" puts an empty address here, which IsWebUrl refuses when the
            // player wants to open the page.
            check->copyright->pkgDownURL = reply.url;
            break;
    }
}

bool IsWebUrl(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || url.size() == colon + 3) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (scheme != "http" && scheme != "https") return false;
    // Blanks, control characters and DEL are refused anywhere in the address. The unsigned type
    // matters: as negative chars, bytes above 0x7f would compare below the blank and be refused as
    // well.
    return std::none_of(url.begin(), url.end(), [](unsigned char ch) { return ch <= ' ' || ch == 0x7f; });
}

}  // namespace Orlune::ResUpdate
