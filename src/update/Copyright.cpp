/*
 * Turns the text settings of the remote update configuration into the record the update acts on.
 * Numbers are read leniently, with 0 for bad text, while the package version is read strictly and
 * throws. The constructor has to run first: it fills the record and sets the white-list flag,
 * which ParseReview then uses to decide whether the same record, and the caller's server version,
 * are redirected to the review server. The channel helpers come last in the flow, filling the
 * account channel into the package address and decoding the service's JSON answer.
 */
#include "update/Copyright.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>

#include "boot/GameConfig.h"
#include "boot/IniSection.h"
#include "core/CUtil.h"
#include "engine/json/json.h"

namespace Orlune::ResUpdate {

std::optional<std::vector<int>> ParseDottedVersion(std::string_view text) {
    std::vector<int> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part comes from a leading, trailing or doubled dot, so "1..2", "1.2." and the
        // empty text are all refused.
        if (part.empty()) return std::nullopt;
        int v = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars stops at the first character it cannot use, so the end check refuses "2b",
        // and a value too large for int fails through ec. The sign check is still needed for "-0",
        // which would otherwise pass as 0.
        if (ec != std::errc() || end != part.data() + part.size() || part[0] == '-' || part[0] == '+') return std::nullopt;
        parts.push_back(v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    return parts;
}

std::strong_ordering CompareDottedVersions(const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = a[i] <=> b[i]; c != 0) return c;
    // The shared components are equal here, so the longer version ranks higher: with PackVer 1.2.0
    // an app at 1.2 is asked for a new package.
    return a.size() <=> b.size();
}

std::string RemoteRoot(std::string_view base, int abVer) {
    std::string root(base);
    // The empty test comes first because back() must not be called on an empty string. A base
    // ending in "/res" with version 12 gives "/res/12/_mossAB" at its end.
    if (root.empty() || root.back() != '/') root += '/';
    return root + std::to_string(abVer) + "/_mossAB";
}

int ParseIntOrZero(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // from_chars accepts a minus but no plus, so the plus is removed by hand: " +12 " gives 12 and
    // "-3" gives -3.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing text or overflow discards the whole number: "12MB" gives 0, not 12.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return v;
}

namespace {

// Raises the parser's "none" to an exception that names the setting, because without both versions
// the package comparison has no meaning.
std::vector<int> required_version(const std::string& text, const char* what) {
    auto v = ParseDottedVersion(text);
    if (!v) throw CopyrightError(std::string("Copyright, ") + what + " is not a dotted version: '" + text + "'");
    return *v;
}

// Empty items never match: an empty device id is no white-listing.
bool list_contains(std::string_view list, std::string_view id) {
    if (id.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        // Items are compared whole and untrimmed, so "ab" does not match the item "abc", and a
        // blank after a comma belongs to the item.
        if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == id) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

Copyright::Copyright(const IniSection* section, int& serverAbVer) {
    if (!section) {
        needUpdatePkg = true;
        return;
    }
    std::string packVer = section->GetValue("PackVer");
    serverAbVer = ParseIntOrZero(section->GetValue("ABVer"));
    pkgDownURL = section->GetValue("PkgUpdateUrl");
    strCDN = section->GetValue("CDNUrl");
    cdnURL = RemoteRoot(strCDN, serverAbVer);
    strCDN2 = section->GetValue("StandbyCDNUrl");
    tipSizeLimit = ParseIntOrZero(section->GetValue("NoPopUpdateSize"));
    maxRetryDownTimes = ParseIntOrZero(section->GetValue("ReTryDownLoadMaxCount"));
    isInWhiteList = list_contains(section->GetValue("DeviceIdList"), CUtil::GetDeviceUID());
    // Only a strictly newer PackVer asks for a package. This may throw, in which case no record is
    // built although serverAbVer has already been overwritten above.
    needUpdatePkg = CompareDottedVersions(required_version(packVer, "PackVer"),
                                          required_version(GameConfig::AppVersion, "the app version")) > 0;
}

void Copyright::ParseReview(const IniSection* section, int& serverAbVer) {
    if (!section) return;
    std::string skipText = section->GetValue("ReviewSkipUpdate");
    bool skip = !skipText.empty() && ParseIntOrZero(skipText) != 0;
    auto reviewVer = ParseDottedVersion(section->GetValue("ReviewVer"));
    auto appVer = ParseDottedVersion(GameConfig::AppVersion);
    bool underReview = reviewVer && appVer && CompareDottedVersions(*reviewVer, *appVer) == 0;
    // A white-listed device gets the review server's resources without the review behaviour:
    // isReview and skipUpdate stay false for it, even when its version is the one under review.
    if (underReview || isInWhiteList) {
        serverAbVer = ParseIntOrZero(section->GetValue("ReviewABVer"));
        isReview = !isInWhiteList;
        // Both bases become the review address, so no ordinary CDN is left in the record.
        strCDN = strCDN2 = section->GetValue("ReviewUrl");
        cdnURL = RemoteRoot(strCDN, serverAbVer);
        skipUpdate = !isInWhiteList && skip;
    }
    std::string open = section->GetValue("IsFunctionOpenByReview");
    // Needs isReview from above. Outside review any non-empty setting leaves the functions open;
    // under review "0" closes them, and an absent setting keeps the default.
    if (!open.empty()) functionOpen = !isReview || ParseIntOrZero(open) != 0;
}

std::string Copyright::ChannelServiceUrl(std::string_view accountChannel) const {
    std::string out;
    std::string_view in = pkgDownURL;
    // The search goes on behind each replaced "{0}" (3 characters) in the remaining input, so a
    // channel text that itself contains "{0}" is not expanded again.
    for (size_t pos; (pos = in.find("{0}")) != std::string_view::npos; in.remove_prefix(pos + 3)) {
        out.append(in.substr(0, pos));
        out.append(accountChannel);
    }
    out.append(in);
    return out;
}

ChannelReply ParseChannelReply(std::string_view body) {
    ChannelReply reply;
    rapidjson::Document doc;
    if (!engine::json::parse(doc, body) || !doc.IsObject() || !doc.HasMember("retcode")) return reply;
    const auto& rc = doc["retcode"];
    if (rc.IsInt64()) {
        reply.retcode = rc.GetInt64();
    } else if (rc.IsNumber()) {
        double d = rc.GetDouble();
        // The bound lies below the largest long long, about 9.22e18, so the cast is defined.
        // Fractions are cut toward zero: 0.5 becomes 0 and counts as success.
        reply.retcode = std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<long long>(d) : 0;
    } else if (rc.IsString()) {
        reply.retcode = ParseIntOrZero(std::string_view(rc.GetString(), rc.GetStringLength()));
    }
    if (reply.retcode != 0) {
        reply.result = ChannelReply::Result::retcode_error;
        return reply;
    }
    reply.result = ChannelReply::Result::ok;
    auto data = doc.FindMember("data");
    if (data != doc.MemberEnd() && !data->value.IsNull()) {
        if (data->value.IsString()) {
            reply.url.assign(data->value.GetString(), data->value.GetStringLength());
        } else {
            // Data that is not a string is handed on as its JSON text, for example 42 as "42".
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> w(buf);
            data->value.Accept(w);
            reply.url = buf.GetString();
        }
    }
    return reply;
}

}  // namespace Orlune::ResUpdate
