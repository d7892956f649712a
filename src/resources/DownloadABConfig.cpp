/*
 * Builds the content roots from the app's folders on first use and keeps each in a static string,
 * where empty means not yet computed, so ResetCache has to run once those folders change or the
 * getters go on returning the old paths.
 */
#include "resources/DownloadABConfig.h"

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "engine/app/app.h"
#include "engine/reflect/patch.h"

namespace {
std::string to_file_uri(const std::filesystem::path& p) {
    auto abs = std::filesystem::absolute(p).lexically_normal().generic_string();
    return "file://" + abs;
}
}  // namespace

std::string DownloadABConfig::persistentDataPath_FileStream() {
    ENGINE_PATCH_STATIC(&DownloadABConfig::persistentDataPath_FileStream);
    if (_persistentFileStream.empty())
        _persistentFileStream = (engine::app().persistent_data_path() / BUNDLE_DIR).string();
    return _persistentFileStream;
}

std::string DownloadABConfig::persistentDataPath_WWW() {
    ENGINE_PATCH_STATIC(&DownloadABConfig::persistentDataPath_WWW);
    if (_persistentWWW.empty()) _persistentWWW = to_file_uri(engine::app().persistent_data_path() / BUNDLE_DIR);
    return _persistentWWW;
}

// A plain path, without the file scheme that persistentDataPath_WWW adds.
std::string DownloadABConfig::streamingAssetsPath_WWW() {
    ENGINE_PATCH_STATIC(&DownloadABConfig::streamingAssetsPath_WWW);
    if (_streamingWWW.empty()) _streamingWWW = (engine::app().streaming_assets_path() / BUNDLE_DIR).string();
    return _streamingWWW;
}

std::string DownloadABConfig::UrlWithRandomSeed(const std::string& url) {
    ENGINE_PATCH_STATIC(&DownloadABConfig::UrlWithRandomSeed, url);
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 99);
    float since = float(engine::app().clock().since_startup());
    // The two values run together: 12.5 seconds and a pick of 7 give "?t=12.57". The url must not
    // hold a query already.
    return fmt::format("{}?t={}{}", url, since, pick(gen));
}

void DownloadABConfig::ResetCache() {
    _persistentFileStream.clear();
    _persistentWWW.clear();
    _streamingWWW.clear();
}
