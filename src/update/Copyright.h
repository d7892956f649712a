#pragma once
// The remote update configuration: the record built from the INI section "copyright" and the
// review settings of the section "review", with the version, remote-root and channel-answer rules
// the configuration step needs.
#include <compare>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reflect/registry.h"

class IniSection;

namespace Orlune::ResUpdate {

// A configuration the check cannot act on (a package version that is not a dotted version).
struct CopyrightError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Two to four non-negative integer components separated by "."; none for anything else.
std::optional<std::vector<int>> ParseDottedVersion(std::string_view text);
// Component by component; an absent component ranks below a present one (1.2 < 1.2.0).
std::strong_ordering CompareDottedVersions(const std::vector<int>& a, const std::vector<int>& b);

// base, the bundle version and "_mossAB" joined with "/" (no second "/" after a base ending in one).
std::string RemoteRoot(std::string_view base, int abVer);

// The integer of a text, 0 when it is not one (surrounding blanks and a sign allowed).
int ParseIntOrZero(std::string_view text);

class Copyright {
public:
    // section: "copyright", none when the configuration lacks it (then only needUpdatePkg is set
    // and serverAbVer is left alone). serverAbVer receives ABVer. Throws CopyrightError when
    // PackVer or the app version is not a dotted version.
    Copyright(const IniSection* section, int& serverAbVer);
    // section: "review", none when missing (nothing changes). A ReviewVer that is empty or not a
    // dotted version matches no app version; the white list still applies.
    void ParseReview(const IniSection* section, int& serverAbVer);

    // pkgDownURL with every "{0}" replaced by the account channel.
    std::string ChannelServiceUrl(std::string_view accountChannel) const;

    bool needUpdatePkg = false;
    bool isReview = false;
    std::string pkgDownURL;
    std::string cdnURL;
    std::string strCDN;
    std::string strCDN2;
    int tipSizeLimit = 0;
    int maxRetryDownTimes = 3;
    bool isInWhiteList = false;
    bool skipUpdate = false;
    bool functionOpen = true;
};

}  // namespace Orlune::ResUpdate

// The record reaches the scripts as a copy.
ENGINE_VALUE_TYPE(Orlune::ResUpdate::Copyright);

namespace Orlune::ResUpdate {

// The channel package service's answer.
struct ChannelReply {
    enum class Result { ok, parse_error, retcode_error };
    Result result = Result::parse_error;
    long long retcode = 0;
    std::string url;  // "data" when ok; empty when absent
};
// A JSON object with "retcode" (a number or a text holding one; anything else reads as 0) and "data".
ChannelReply ParseChannelReply(std::string_view body);

}  // namespace Orlune::ResUpdate
