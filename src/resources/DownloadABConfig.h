#pragma once
// The content roots (local, packed) and the names of the update's record files.
#include <string>

class DownloadABConfig {
public:
    static constexpr const char* BUNDLE_DIR = "_mossAB";
    static constexpr const char* VERSION_TXT = "version.txt";
    static constexpr const char* DOWNLOADED_TXT = "downloaded.txt";
    static constexpr const char* VALIDATE_TXT = "validate.txt";
    static constexpr const char* MANIFEST_AB = "abmanifest.u3d";
    static constexpr const char* MANIFEST_TXT = "abmanifest.txt";
    static constexpr const char* SOUND_DIR = "sound";
    static constexpr const char* VIDEO_DIR = "video";

    // The local root as a file-system path, computed on first use.
    static std::string persistentDataPath_FileStream();
    // The local root as an absolute file URI, for web requests.
    static std::string persistentDataPath_WWW();
    // The packed root inside the app package's built-in content folder.
    static std::string streamingAssetsPath_WWW();
    // "{0}?t={1}": the url with the seconds since start-up and a random number from 0 to 99.
    static std::string UrlWithRandomSeed(const std::string& url);

    // Forgets the cached paths; the app's folders changed (a new run in the same process).
    static void ResetCache();

private:
    static inline std::string _persistentFileStream;
    static inline std::string _persistentWWW;
    static inline std::string _streamingWWW;
};
