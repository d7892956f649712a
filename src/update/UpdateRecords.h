#pragma once
// The update's record files in the local root: "version.txt" ("{local}|{downloading}"),
// "downloaded.txt" and "validate.txt" (names each followed by ","), and the move of the server
// manifest over the local one. Writes go through a temporary file and a rename, so a crash never
// leaves a record half written; a failed write or delete throws to the caller.
#include <string>
#include <string_view>
#include <vector>

struct VersionRecord {
    int local = 0;
    int downloading = 0;
};

class UpdateRecords {
public:
    static void SaveVersion(int localAbVer, int downloadingAbVer);
    static void SaveValidate(const std::vector<std::string>& fileList);
    static void DeleteRecord();
    static void DeleteValidate();
    static void MoveServerMf();

    // The text of "version.txt"; uri names the file in the line logged for an empty text.
    static VersionRecord ParseVersion(std::string_view text, std::string_view uri);
    // The names of "downloaded.txt" or "validate.txt", empty items left out.
    static std::vector<std::string> ParseNameList(std::string_view text);

    // Full paths in the local root.
    static std::string LocalPath(std::string_view name);
};
