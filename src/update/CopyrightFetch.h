#pragma once
// The configuration step's requests without the update screen: fetch the remote update
// configuration, build its record, and ask the channel package service for the page of a new
// package. The update's own step turns the outcome into its phase and its prompts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app/routine.h"
#include "update/Copyright.h"

namespace Orlune::ResUpdate {

struct ConfigCheck {
    // Set by the retry after a CDN switch: the remote root is then built on the standby base.
    bool useStandbyCDN = false;
    // Receives the bundle version offered (the update's class-wide server version); none: dropped.
    int* serverAbVer = nullptr;
    // The record; none until the configuration was read.
    std::optional<Copyright> copyright;
    // The text for the failed phase; empty while nothing failed.
    std::string failure;
};

// A routine: GET of the configuration URL, then the record; when a new package is needed, the
// channel service too, else the review settings. Failures end it with check->failure set.
engine::Routine FetchCopyright(std::shared_ptr<ConfigCheck> check);
// A routine: GET (5 s time-out) of the channel service named by check->copyright's pkgDownURL;
// success replaces pkgDownURL by the page it names.
engine::Routine FetchChannelDownURL(std::shared_ptr<ConfigCheck> check);

// Whether a package page may be opened: an absolute http or https address.
bool IsWebUrl(std::string_view url);

}  // namespace Orlune::ResUpdate
