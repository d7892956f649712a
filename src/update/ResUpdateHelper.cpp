/*
 * Brings the local resource root to the server's version: it compares versions and manifests,
 * downloads the differing files in passes, checks their MD5 sums and then records the new version.
 * The steps are routines that report failure through _curPhase, so a caller runs a step to its end
 * and then tests for Failed. SetPhase is the hub that starts the verification, saves the version
 * on success and offers the retry on failure. The download keeps a reference to _diffFiles, so it
 * is made anew after the list changes, while _backMap keeps the entries of files already trimmed
 * from the list. Small record files on disk let a later start continue a broken-off download.
 */
#include "update/ResUpdateHelper.h"

#include "engine/reflect/patch.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "boot/GameConfig.h"
#include "core/CompositeFormat.h"
#include "core/OrluneLog.h"
#include "core/OrluneUtil.h"
#include "core/RtCoMgr.h"
#include "core/Wait_AO.h"
#include "core/Wait_Frame.h"
#include "core/Wait_Sec.h"
#include "core/WebRequestWait.h"
#include "engine/app/app.h"
#include "engine/app/preferences.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/scene/instantiate.h"
#include "engine/web/background_downloader.h"
#include "engine/web/web_request.h"
#include "resources/DownloadABConfig.h"
#include "update/BackDown.h"
#include "update/CopyrightFetch.h"
#include "update/ResUpdatePanel.h"
#include "update/UpdateRecords.h"

namespace fs = std::filesystem;
using engine::Ref;
using engine::web::WebRequest;

namespace Orlune::ResUpdate {

namespace {

constexpr const char* kServerManifestDir = "serverManifest";
constexpr double kMiB = 1024.0 * 1024.0;

// The wait of a routine stepped inside another one, handed on to the scheduler. Running the
// steps inline keeps their errors inside the caller's handler and their lifetime inside its own.
std::shared_ptr<engine::YieldInstruction> PassOn(const engine::Routine& sub) {
    // A step may suspend without a custom wait; the caller then still has to give up its turn, so
    // one frame stands in.
    if (auto& wait = sub.current().custom) return wait;
    return std::make_shared<Wait_Frame>(1);
}

// A file under the local root as a URI for web requests.
std::string LocalUri(const std::string& name) {
    return engine::web::content_url(DownloadABConfig::persistentDataPath_WWW(), name);
}

// The packed root is a plain path on the desktop; web requests need a file URI.
std::string PackedUri(const std::string& name) {
    std::string root = DownloadABConfig::streamingAssetsPath_WWW();
    // A root that already has a scheme is kept. Otherwise the path is made absolute, as a file URI
    // needs, and written with forward slashes.
    if (root.find("://") == std::string::npos) root = "file://" + fs::absolute(root).lexically_normal().generic_string();
    return engine::web::content_url(root, name);
}

// The server's manifest waits in a folder of its own, so an update that is broken off leaves the
// local manifest describing the old files.
std::string ServerManifestPath() {
    return (fs::path(DownloadABConfig::persistentDataPath_FileStream()) / kServerManifestDir / DownloadABConfig::MANIFEST_AB)
        .string();
}

// Without a denominator there is nothing done yet.
float Ratio(double done, double total) { return total > 0 ? float(done / total) : 0.0f; }

std::string FloatText(float v) { return FormatArg(v).to_text(); }
std::string MiBText(float mib) { return fmt::format("{:.2f}", mib); }

std::string Word(const std::string& key, std::initializer_list<FormatArg> args = {}) {
    std::string word = ResUpdatePanel::GetWord(key);
    // Without arguments the word skips the formatter, so braces in it are shown as they are.
    if (args.size() == 0) return word;
    return CompositeFormat(word, std::span<const FormatArg>(args.begin(), args.size()));
}

// The text asset "abmanifest" of an archive's bytes: empty for no bytes or an archive without it,
// none for bytes that are no archive. The archive is released with everything loaded from it.
std::optional<std::string> ManifestText(std::string bytes, const std::string& origin) {
    if (bytes.empty()) return std::string();
    auto bundle = engine::AssetBundle::load_from_memory(std::move(bytes), origin);
    if (!bundle) return std::nullopt;
    std::string text;
    // The text is copied into a string of its own, because unload(true) below also frees the
    // assets loaded from the archive.
    if (auto asset = bundle->load_asset<engine::TextAsset>("abmanifest")) text = asset->text();
    bundle->unload(true);
    return text;
}

// The manifest itself refuses names that are unsafe as paths; the update also drops names with ","
// (with an error line), which would break its record files.
engine::Ref<ABSystem::ABManifestData> ParseManifest(std::string_view json, const std::string& origin) {
    auto parsed = engine::make_object<ABSystem::ABManifestData>(json, origin);
    std::vector<std::string> keep;
    for (auto& name : parsed->abList()) {
        if (name.find(',') != std::string::npos)
            OrluneLog::LogErrorFormat("[update] manifest {0}: entry '{1}' left out, contains ','", origin, name);
        else
            keep.emplace_back(name);
    }
    // Nothing was dropped, so the first parse can be used as it is.
    if (keep.size() == parsed->abList().size()) return parsed;
    // The kept entries are written out as JSON and parsed again, which gives a manifest without
    // the dropped names: from "a", "b,c" and "d" the second parse sees "a" and "d". A field added
    // to the entries has to be written here too, or it is lost whenever a name is dropped.
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("Infoes");
    w.StartArray();
    for (auto& name : keep) {
        const auto& e = *parsed->find(name);
        w.StartObject();
        w.Key("Name");
        w.String(e.Name.data(), rapidjson::SizeType(e.Name.size()));
        w.Key("MD5");
        w.String(e.MD5.data(), rapidjson::SizeType(e.MD5.size()));
        w.Key("Size");
        w.Uint64(e.Size);
        w.Key("Hash");
        w.String(e.Hash.data(), rapidjson::SizeType(e.Hash.size()));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return engine::make_object<ABSystem::ABManifestData>(std::string_view(sb.GetString(), sb.GetSize()), origin);
}

std::string FileMD5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened throws and so ends the running check with an error, instead of
    // being counted as a changed file. Callers test for a regular file first, so a missing one
    // does not get here.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return OrluneUtil::GenStreamMD5(in);
}

std::string StepError(const char* step, const std::exception& e) { return fmt::format("{} error: {}", step, e.what()); }

}  // namespace

const char* PhaseName(PhaseState phase) {
    switch (phase) {
        case PhaseState::None: return "None";
        case PhaseState::Downloading: return "Downloading";
        case PhaseState::Failed: return "Failed";
        case PhaseState::Success: return "Success";
        case PhaseState::CheckRecord: return "CheckRecord";
    }
    return "Unknown";
}

int ResUpdateHelper::LocalAbVer() {
    ENGINE_PATCH_STATIC(&ResUpdateHelper::LocalAbVer);
    // The package's resource version stands in until a version was set. A set value of 0 counts as
    // set, which GetLocalABVer relies on.
    return _localAbVer ? *_localAbVer : GameConfig::ResVersion;
}

void ResUpdateHelper::SetLocalAbVer(int v) {
    ENGINE_PATCH_STATIC(&ResUpdateHelper::SetLocalAbVer, v);
    _localAbVer = v;
}

void ResUpdateHelper::ResetStatics() {
    if (_) {
        // The helper's routines and download are stopped before the reference is dropped, since
        // they work on its members.
        _->Retire();
        _.reset();
    }
    ServerAbVer = 0;
    _localAbVer.reset();
}

std::string ResUpdateHelper::GetDeviceUID() {
    ENGINE_PATCH_STATIC(&ResUpdateHelper::GetDeviceUID);
    return engine::app().device_unique_identifier();
}

// ---- start and the check ----

void ResUpdateHelper::Start(engine::Transform* parentTrans, Callback finishCallback) {
    ENGINE_PATCH_STATIC(static_cast<void (*)(engine::Transform*, Callback)>(&ResUpdateHelper::Start), parentTrans, finishCallback);
    // The previous helper's routines and download have to end first; they would otherwise go on
    // writing to the same local root and record files as the new one.
    if (_) _->Retire();
    _ = engine::make_object<ResUpdateHelper>();
    _->ShowUi = true;
    // The screen carries the finish callback: without it the game could never start.
    auto tpl = engine::app().load_template_resource("ResUpdate/ResUpdatePanel");
    if (!tpl) {
        engine::app().fail("ResUpdateHelper.Start, start-up stopped: the update screen ResUpdate/ResUpdatePanel is missing");
        return;
    }
    auto go = engine::instantiate(tpl.get(), parentTrans, false);
    go->set_name(tpl->name());
    engine::destroy_immediate(tpl.get());  // the detached template is not needed again
    auto* panel = go->get_component<ResUpdatePanel>();
    if (!panel) {
        engine::app().fail("ResUpdateHelper.Start, start-up stopped: the update screen has no ResUpdatePanel");
        return;
    }
    // The screen needs the callback before the helper starts, because without hot updates Start
    // reaches Success within the same call.
    panel->onStartGame = std::move(finishCallback);
    _->Start();
}

void ResUpdateHelper::Start() {
    ENGINE_PATCH(static_cast<void (ResUpdateHelper::*)()>(&ResUpdateHelper::Start));
    if (auto* main = Screen())
        main->Ctrl(true);
    if (GameConfig::IsHotUpdate) {
        CheckUpdate();
    } else {
        // This flag makes the Success branch of SetPhase leave the saved version and the record
        // files alone, as nothing was checked.
        _skipResUpdate = true;
        SetPhase(PhaseState::Success, ErrorState::None);
    }
}

void ResUpdateHelper::CheckUpdate() {
    ENGINE_PATCH(static_cast<void (ResUpdateHelper::*)()>(&ResUpdateHelper::CheckUpdate));
    Track(RtCoMgr::_().Start(DoCheckUpdate()));
}

void ResUpdateHelper::CheckUpdate(Callback hasUpdateCallback, Callback noUpdateCallback) {
    ENGINE_PATCH_STATIC(static_cast<void (*)(Callback, Callback)>(&ResUpdateHelper::CheckUpdate), hasUpdateCallback,
                        noUpdateCallback);
    if (_) _->Retire();
    _ = engine::make_object<ResUpdateHelper>();
    // With ShowUi off, Panel, Screen and Dialog return null, so the shared steps run without
    // touching an update screen that may be open.
    _->ShowUi = false;
    if (!GameConfig::IsHotUpdate) {
        if (noUpdateCallback) noUpdateCallback();
        return;
    }
    _->Track(RtCoMgr::_().Start(_->DoCheckUpdate(std::move(hasUpdateCallback), std::move(noUpdateCallback))));
}

// The complete check, with its steps run one after another in an order they depend on.
// GetLocalABVer reads the versions by which GetStreamingManifest decides whether to empty the
// root, and UpdateLocalManifest reads what is left after that. The server's manifest is fetched
// last, and not at all when the versions show that nothing has to be done.
engine::Routine ResUpdateHelper::DoCheckUpdate() {
    std::string failure;
    try {
        if (auto* main = Screen())
            main->SetDownloadInfo(true);
        // Also sets the phase back to None. After a retry the old Failed would otherwise end the
        // check at the first test below.
        ClearDownload();
        _packABVer = GameConfig::ResVersion;
        for (auto sub = GetCopyright(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) {
            OrluneLog::LogErrorFormat("DoCheckUpdate/GetCopyright--------error");
            co_return;
        }
        // The prompt now waits for the player. The check ends here with no failure and is not
        // taken up again, because accepting leaves for the package page.
        if (_newPkgPrompt) co_return;
        for (auto sub = GetLocalABVer(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) {
            OrluneLog::LogErrorFormat("DoCheckUpdate/GetLocalABVer--------error");
            co_return;
        }
        for (auto sub = GetStreamingManifest(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) {
            OrluneLog::LogErrorFormat("DoCheckUpdate/GetStreamingManifest--------error");
            co_return;
        }
        // The bundle manager reads the local manifest next: one it cannot read must be repaired now.
        for (auto sub = UpdateLocalManifest(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        // An unfinished download or an unreadable manifest means the version number no longer
        // proves what is on disk. The flag closes the early success below and later adds the
        // file-by-file check.
        _rootUnsure = _downloadingABVer != 0 || !_localManifestDamage.empty();
        // Skipping needs resources to run on: a package that carries a manifest and a local
        // manifest that can be read.
        if (!_isEmptyPack && _copyright->skipUpdate && _localManifestDamage.empty()) {
            OrluneLog::LogErrorFormat("!_isEmptyPack && _copyright.skipUpdate");
            _reviewSkip = true;
            SetPhase(PhaseState::Success, ErrorState::None);
            co_return;
        }
        // With local 12, the servers' 12 and 11 both end here as up to date and 13 goes on. An
        // unsure root goes on even at equal versions.
        if (!_rootUnsure && LocalAbVer() >= ServerAbVer) {
            SetPhase(PhaseState::Success, ErrorState::None);
            co_return;
        }
        if (_rootUnsure)
            OrluneLog::LogErrorFormat("[update] the local root is checked file by file against version {0}: {1}",
                                      ServerAbVer,
                                      _localManifestDamage.empty()
                                          ? fmt::format("the download of version {} was not finished", _downloadingABVer)
                                          : _localManifestDamage);
        else
            OrluneLog::LogErrorFormat("LocalAbVer < ServerAbVer");
        for (auto sub = UpdateServerManifest(ErrorState::ReCheck); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;

        // Only what the two manifests say; files that are missing or damaged on disk do not show
        // up here, which is why an unsure root is checked as well.
        _diffFiles = _localManifest->DiffWith(*_servManifest);
        if (_rootUnsure) {
            for (auto sub = CheckLocalRoot(); sub.resume();) co_yield PassOn(sub);
            if (_curPhase == PhaseState::Failed) co_return;
        }
        // Both calls have to follow the last change of the list, because the trimming and the
        // verification look names up in the map.
        SortDiffFiles();
        RebuildBackMap();
        // A broken-off download of the same version goes on, and its list of finished files is
        // still valid. If 13 was under way and the server now offers 14, ReadyUpdateAB discards
        // that list and starts anew.
        if (_downloadingABVer == ServerAbVer)
            ReadyContinue();
        else
            ReadyUpdateAB();
    } catch (const std::exception& e) {
        failure = StepError("DoCheckUpdate", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

// The silent check: it stops after the version comparison and answers through one of the two
// callbacks without downloading. It still runs GetStreamingManifest, so it can empty and set up an
// outdated local root.
engine::Routine ResUpdateHelper::DoCheckUpdate(Callback hasUpdateCallback, Callback noUpdateCallback) {
    std::string failure;
    Callback answer;
    try {
        ClearDownload();
        _packABVer = GameConfig::ResVersion;
        for (auto sub = GetCopyright(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        for (auto sub = GetLocalABVer(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        for (auto sub = GetStreamingManifest(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        // Compares versions alone; an unfinished download or a damaged manifest is not looked at
        // here.
        bool noUpdate = (!_isEmptyPack && _copyright->skipUpdate) || LocalAbVer() >= ServerAbVer;
        answer = noUpdate ? std::move(noUpdateCallback) : std::move(hasUpdateCallback);
    } catch (const std::exception& e) {
        failure = StepError("DoCheckUpdate", e);
    }
    if (!failure.empty()) {
        SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
        co_return;
    }
    // Called outside the try block, so an exception from the callback is not reported as a failed
    // check. When a step failed, neither callback runs and the outcome is in _curPhase.
    if (answer) answer();
}

engine::Routine ResUpdateHelper::GetCopyright() {
    std::string failure;
    try {
        _newPkgPrompt = false;
        auto check = std::make_shared<ConfigCheck>();
        check->useStandbyCDN = _useStandbyCDN;
        // Points at the class-wide version, which is written as soon as the configuration is read,
        // before any failure of the later steps.
        check->serverAbVer = &ServerAbVer;
        for (auto sub = FetchCopyright(check); sub.resume();) co_yield PassOn(sub);
        if (!check->failure.empty()) {
            failure = check->failure;
        } else if (!check->copyright) {
            failure = "GetCopyright, no configuration record";
        } else {
            // Replaced on success alone. An earlier record therefore outlives a failed request,
            // and RetryCheckUpdate needs one to count the attempts.
            _copyright = std::move(check->copyright);
            auto* dialog = Dialog();
            // Without a dialog nobody can be asked, so the check goes on and compares the resource
            // versions as usual.
            if (_copyright->needUpdatePkg && dialog) {
                _newPkgPrompt = true;
                dialog->Show2(Word("findNewBundle"), Bind(&ResUpdateHelper::NewPkg), nullptr);
            }
        }
    } catch (const std::exception& e) {
        failure = StepError("GetCopyright", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

engine::Routine ResUpdateHelper::GetLocalABVer() {
    std::string failure;
    try {
        if (auto* main = Screen())
            main->SetTxt("txtTip", "localABVer");
        // Replaces the package version that LocalAbVer would otherwise report; 0 then stands until
        // the version file has been read.
        SetLocalAbVer(0);
        _downloadingABVer = 0;
        std::string uri = LocalUri(DownloadABConfig::VERSION_TXT);
        auto req = WebRequest::get(uri);
        co_yield MakeWebReqWait(req);
        if (!req->error().empty()) {
            // No readable version file means a first run, which makes GetStreamingManifest set up
            // the root from scratch.
            _isFirstDown = true;
        } else {
            auto record = UpdateRecords::ParseVersion(req->text(), uri);
            SetLocalAbVer(record.local);
            _downloadingABVer = record.downloading;
        }
    } catch (const std::exception& e) {
        failure = StepError("GetLocalABVer", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

engine::Routine ResUpdateHelper::GetStreamingManifest() {
    std::string failure;
    try {
        if (auto* main = Screen()) main->SetTxt("txtTip", "packManifest");
        auto req = WebRequest::get(PackedUri(DownloadABConfig::MANIFEST_AB));
        co_yield MakeWebReqWait(req);
        // A package without a manifest is one that carries no resources, so the request's error is
        // taken as an answer and not as a failure.
        _isEmptyPack = !req->error().empty();
        // Kept beyond this step, because UpdateLocalManifest falls back on these bytes when the
        // local manifest cannot be read.
        _packManifest = _isEmptyPack ? std::string() : req->text();
        const std::string& bytes = _packManifest;
        req.reset();

        if (_isFirstDown || LocalAbVer() < _packABVer) {
            fs::path root = DownloadABConfig::persistentDataPath_FileStream();
            // Local files are looked up before packed ones, so files of an older version would
            // hide those of a newer package. With local 10 and package 12 the root is emptied and
            // starts again at 12; with local 13 it is kept.
            fs::remove_all(root);
            fs::create_directories(root);
            // What was read of the old root no longer describes it.
            _localManifest.reset();
            _localManifestDamage.clear();
            SetLocalAbVer(_packABVer);
            _downloadingABVer = 0;
            UpdateRecords::SaveVersion(LocalAbVer(), _downloadingABVer);
            // For a package without resources this writes an empty manifest. UpdateLocalManifest
            // then reports it as unreadable, and the update goes through the file-by-file check.
            if (!engine::write_file_atomic(root / DownloadABConfig::MANIFEST_AB, bytes))
                throw std::runtime_error("cannot write " + (root / DownloadABConfig::MANIFEST_AB).string());
            _isFirstDown = false;
        }
        if (auto* main = Screen())
            main->SetTxt("txtVersion", "buildVersion", {GameConfig::AppVersion, std::to_string(LocalAbVer())});
    } catch (const std::exception& e) {
        failure = StepError("GetStreamingManifest", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

engine::Routine ResUpdateHelper::UpdateServerManifest(ErrorState errStyle) {
    // A manifest once read is used again by later checks of this helper; ConfirmedRepair drops it
    // to force a new download.
    if (_servManifest) co_return;
    std::string failure;
    try {
        if (auto* main = Screen())
            main->SetTxt("txtTip", "serverManifest");
        SetPhase(PhaseState::None, ErrorState::None);
        if (!_copyright) throw std::runtime_error("no configuration record");
        fs::path target = ServerManifestPath();
        fs::create_directories(target.parent_path());
        // The temporary file lies beside its target, so the later rename stays within one folder
        // and the target does not hold a half-written manifest.
        fs::path temp = target;
        temp += ".download";

        // Only a complete HTTP success replaces the copy; a failed download must not leave an
        // earlier run's copy to be read as this version's.
        std::string url = engine::web::content_url(_copyright->cdnURL, DownloadABConfig::MANIFEST_AB);
        auto download = WebRequest::get(url);
        download->set_download_file(temp);
        co_yield std::make_shared<Wait_AO>(download->send());
        long status = download->status();
        std::string error = download->error();
        // The request is released before the file it wrote is renamed or removed.
        download.reset();
        // Status 0 is a transfer without HTTP (a file URI); failed ones carry an error.
        if (error.empty() && status != 0 && (status < 200 || status >= 300))
            error = "HTTP status " + std::to_string(status);
        std::error_code ec;
        if (error.empty()) {
            fs::rename(temp, target, ec);
            if (ec) error = "cannot move into place: " + ec.message();
        }
        if (!error.empty()) {
            OrluneLog::LogErrorFormat("[update] UpdateServerManifest, download {0} to {1}, error {2}", url,
                                      target.string(), error);
            fs::remove(temp, ec);
            // With the target gone, the read below fails and reports the failure. This call throws
            // when the file cannot be removed, so an old copy is not read by mistake.
            fs::remove(target);
        }

        std::string uri = engine::web::content_url(DownloadABConfig::persistentDataPath_WWW(),
                                                   std::string(kServerManifestDir) + "/" + DownloadABConfig::MANIFEST_AB);
        auto req = WebRequest::get(uri);
        co_yield MakeWebReqWait(req);
        if (!req->error().empty()) {
            failure = "server manifest read error: " + req->error();
        } else if (auto text = ManifestText(req->text(), uri); !text) {
            failure = "server manifest read error: " + uri + " is no manifest archive";
        } else if (text->empty()) {
            failure = "server abmanifest is empty";
        } else {
            _servManifest = ParseManifest(*text, uri);
        }
    } catch (const std::exception& e) {
        failure = StepError("UpdateServerManifest", e);
    }
    // The caller's errStyle picks the prompt: ReCheck ties the button to a retry of the whole
    // check, while None shows the message without an action.
    if (!failure.empty()) SetPhase(PhaseState::Failed, errStyle, failure);
}

engine::Routine ResUpdateHelper::UpdateLocalManifest() {
    // Read once and then kept. GetStreamingManifest and ConfirmedRepair drop it when they empty
    // the root, so it is read again afterwards.
    if (_localManifest) co_return;
    std::string failure;
    try {
        if (auto* main = Screen())
            main->SetTxt("txtTip", "localManifest");
        std::string uri = LocalUri(DownloadABConfig::MANIFEST_AB);
        auto req = WebRequest::get(uri);
        co_yield MakeWebReqWait(req);
        std::string error = req->error();
        std::optional<std::string> text;
        // ManifestText returns none for bytes that are no archive and an empty text for an archive
        // without the asset; the two cases get different messages.
        if (error.empty() && !(text = ManifestText(req->text(), uri))) error = "no manifest archive";
        if (error.empty() && text->empty()) error = "no manifest text";
        req.reset();
        if (error.empty()) {
            try {
                _localManifest = ParseManifest(*text, uri);
            } catch (const ABSystem::ManifestError& e) {
                // A manifest that cannot be parsed is damage to repair, so it is noted here and
                // does not become a failed phase.
                error = e.what();
            }
        }
        _localManifestDamage.clear();
        if (!error.empty()) {
            // What the bundle manager could not read either: the package's manifest stands in, so
            // that only files changed since the package count as changed once checked.
            _localManifestDamage = fmt::format("the local manifest cannot be read ({})", error);
            std::optional<std::string> packed = ManifestText(_packManifest, PackedUri(DownloadABConfig::MANIFEST_AB));
            try {
                if (packed && !packed->empty()) _localManifest = ParseManifest(*packed, PackedUri(DownloadABConfig::MANIFEST_AB));
            } catch (const ABSystem::ManifestError& e) {
                OrluneLog::LogErrorFormat("[update] the package's manifest cannot be read either: {0}", e.what());
            }
            // The last resort is an empty manifest: nothing is then known to be present, and the
            // check can still go on and repair the root.
            if (!_localManifest) _localManifest = engine::make_object<ABSystem::ABManifestData>();
        }
    } catch (const std::exception& e) {
        failure = StepError("UpdateLocalManifest", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

// Finds the files the manifests call unchanged but whose bytes on disk do not match, and adds them
// to _diffFiles. Files already listed are not hashed, since they will be downloaded anyway. A copy
// in the local root is preferred to the packed one, and a wrong local copy is not excused by a
// good packed one.
engine::Routine ResUpdateHelper::CheckLocalRoot() {
    std::string failure;
    try {
        if (!_servManifest) throw std::runtime_error("the server manifest was not read");
        std::unordered_set<std::string_view> listed;  // views into the entries, which the list keeps
        for (auto& e : _diffFiles) listed.insert(e->Name);
        const auto& names = _servManifest->abList();
        size_t found = 0;
        // Counting from 1 makes the progress end at exactly 1: with 200 files, file 50 shows 0.25
        // and file 200 shows 1.
        for (size_t i = 1; i <= names.size(); ++i) {
            auto entry = _servManifest->find(names[i - 1]);
            if (!listed.count(entry->Name)) {
                fs::path path = UpdateRecords::LocalPath(entry->Name);
                std::error_code ec;
                if (!fs::is_regular_file(path, ec))
                    path = fs::path(DownloadABConfig::streamingAssetsPath_WWW()) / entry->Name;
                // The file test comes first because FileMD5 throws for a file it cannot open, and
                // one missing file would then end the whole check.
                if (!fs::is_regular_file(path, ec) || FileMD5(path) != entry->MD5) {
                    _diffFiles.push_back(entry);
                    ++found;
                }
            }
            if (auto* main = Screen()) {
                main->SetProgress(Ratio(double(i), double(names.size())));
                main->SetTxt("txtTip", "checkProgress", {std::to_string(i), std::to_string(names.size())});
            }
            // Hashing blocks the frame, so control goes back after each fifth file to let the
            // screen draw its progress.
            if (i % 5 == 0) co_yield std::make_shared<Wait_Frame>(1);
        }
        if (found)
            OrluneLog::LogErrorFormat("[update] {0} files of the local root are not those of version {1}", found,
                                      ServerAbVer);
    } catch (const std::exception& e) {
        failure = StepError("CheckLocalRoot", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

void ResUpdateHelper::SortDiffFiles() {
    ENGINE_PATCH(&ResUpdateHelper::SortDiffFiles);
    // Plain byte order of the UTF-8 names stands in for the locale's collation.
    std::stable_sort(_diffFiles.begin(), _diffFiles.end(), [](const auto& a, const auto& b) {
        // Larger files come first and names break ties, so the order does not depend on how the
        // list was built: b (5), c (9) and a (5) become c, a, b.
        if (a->Size != b->Size) return a->Size > b->Size;
        return a->Name < b->Name;
    });
}

void ResUpdateHelper::RebuildBackMap() {
    // The map stays complete while TrimDownloaded shortens the list. CheckRecord depends on that,
    // because it verifies files that have already left _diffFiles.
    _backMap.clear();
    for (auto& e : _diffFiles) _backMap[std::string(e->Name)] = e;
    // Lets ValidateFull run; ClearDownload takes it back together with the list.
    _hasDiffList = true;
}

// ---- the screen ----

ResUpdatePanel* ResUpdateHelper::Panel() const { return ShowUi ? ResUpdatePanel::_.live() : nullptr; }

// Null while the screen is hidden or gone. Steps ask again after a wait instead of keeping the
// pointer, because the screen may disappear in between.
MainNode* ResUpdateHelper::Screen() const {
    auto* panel = Panel();
    return panel ? panel->mainUiNode.get() : nullptr;
}

ExceptionNode* ResUpdateHelper::Dialog() const {
    auto* panel = Panel();
    return panel ? panel->exceptionUiNode.get() : nullptr;
}

// ---- phases ----

void ResUpdateHelper::SetPhase(PhaseState phase, ErrorState err, const std::string& info) {
    ENGINE_PATCH(&ResUpdateHelper::SetPhase, phase, err, info);
    _curPhase = phase;
    switch (phase) {
        case PhaseState::None:
        case PhaseState::Downloading:
            return;
        case PhaseState::CheckRecord:
            // The verification runs as a routine of its own, so this call can return before the
            // outcome is known.
            Track(RtCoMgr::_().Start(CheckRecord()));
            return;
        case PhaseState::Success:
            if (!_skipResUpdate) {
                // The review build's skip downloaded nothing: its local version stands. A root that
                // was checked file by file now holds exactly the server's version.
                if (!_reviewSkip && (_rootUnsure || LocalAbVer() < ServerAbVer)) {
                    // With server 13 and local 12 the version rises to 13. An unsure root at local
                    // 14 goes down to 13, because that is the version its files were checked
                    // against.
                    SetLocalAbVer(ServerAbVer);
                    UpdateRecords::MoveServerMf();
                }
                // Clearing the download mark is what lets the next start trust the version number
                // again.
                _downloadingABVer = 0;
                UpdateRecords::SaveVersion(LocalAbVer(), _downloadingABVer);
                // Deleted after the version is saved. Stopping between the two leaves just an
                // outdated list, whereas the other order could lose the list while the download
                // still counts as unfinished.
                UpdateRecords::DeleteRecord();
            }
            if (auto* main = Screen()) {
                main->SetTxt("txtVersion", "buildVersion", {GameConfig::AppVersion, std::to_string(ServerAbVer)});
                main->SetDownloadInfo(false);
            }
            // Comes after the last use of the screen, because Screen returns null from here on.
            ShowUi = false;
            return;
        case PhaseState::Failed:
            break;
    }
    // Only the Failed phase leaves the switch and gets here; the other phases have returned.
    OrluneLog::LogErrorFormat("[update] SetPhase {0} {1}", PhaseName(phase), info);
    _autoOpCount = autoWaitTime;
    auto* dialog = Dialog();
    if (!dialog) return;
    if (err == ErrorState::ReCheck)
        dialog->Show2(Word("updatefail"), Bind(&ResUpdateHelper::RetryCheckUpdate), nullptr);
    else
        dialog->Show1(Word("updatefail"), nullptr);
}

void ResUpdateHelper::Update() {
    ENGINE_PATCH(&ResUpdateHelper::Update);
    if (_curPhase == PhaseState::Failed) {
        auto* dialog = Dialog();
        _autoOpCount -= engine::app().time().delta_time;
        // The countdown is cut to whole seconds, so 4.9 is shown as 4.
        if (dialog) dialog->SetOKTime(int(_autoOpCount));
        if (_autoOpCount <= 0) {
            // Refilled before the click: if the phase is still Failed afterwards, the next
            // automatic click comes after a full wait and not in the next frame.
            _autoOpCount = autoWaitTime;
            if (dialog) dialog->OnClickOK();
        }
    } else if (_curPhase == PhaseState::Downloading && _curBackDown) {
        _curBackDown->CalcDownloadSpeed();
    }
}

void ResUpdateHelper::ClearDownload() {
    ENGINE_PATCH(&ResUpdateHelper::ClearDownload);
    SetPhase(PhaseState::None, ErrorState::None);
    // The download refers to _diffFiles, so it is dropped before the list is cleared.
    BackDown::Clear();
    _curBackDown = nullptr;
    _diffFiles.clear();
    _backMap.clear();
    _hasDiffList = false;
    _reviewSkip = false;
    _rootUnsure = false;
    // CheckRecord chooses its way by whether this file exists; a leftover one would make it check
    // an old repair list and not the new download.
    UpdateRecords::DeleteValidate();
}

// ---- download ----

void ResUpdateHelper::NewBackDown() {
    // GetBackDown refuses to make a download while another one lives, so the old one goes first.
    BackDown::Clear();
    _curBackDown = BackDown::GetBackDown(_diffFiles);
    if (!_curBackDown) throw std::runtime_error("no download could be made");
}

void ResUpdateHelper::ReadyUpdateAB() {
    ENGINE_PATCH(&ResUpdateHelper::ReadyUpdateAB);
    if (_diffFiles.empty()) {
        // Even with nothing to fetch the update passes through the verification, whose success
        // branch records the new version.
        UpdateFinish();
        return;
    }
    // The list of finished files belongs to another download. Its names would make TrimDownloaded
    // drop files that have changed again since.
    UpdateRecords::DeleteRecord();
    NewBackDown();
    auto* dialog = Dialog();
    // Signed limits reach the unsigned comparison as they are, so a negative one never asks.
    uint64_t limit = uint64_t(int64_t(_copyright->tipSizeLimit)) * 1048576u;
    if (double(_curBackDown->remainSize) > double(OrluneUtil::GetFreeDiskSpace())) {
        // Too little space leads to a question, not a stop: accepting it starts the download all
        // the same.
        if (dialog) dialog->Show2(Word("FreeDiskSpace"), Bind(&ResUpdateHelper::StartDownload), nullptr);
    } else if (_curBackDown->totalSize < limit) {
        // A limit of 5 is 5242880 bytes: one byte less starts without asking, exactly that size
        // asks. A limit of 0 asks for any size.
        StartDownload();
    } else if (dialog) {
        dialog->Show2(Word("isDownAB", {_curBackDown->totalCount, MiBText(_curBackDown->remainSize)}),
                      Bind(&ResUpdateHelper::StartDownload), nullptr);
    }
}

void ResUpdateHelper::StartDownload() {
    ENGINE_PATCH(&ResUpdateHelper::StartDownload);
    // Ends the check and any wait still running, so that one pass alone works on the list and the
    // record files.
    RtCoMgr::_().StopAll();
    Track(RtCoMgr::_().Start(DoDownload(true)));
}

void ResUpdateHelper::StartContinue() {
    ENGINE_PATCH(&ResUpdateHelper::StartContinue);
    RtCoMgr::_().StopAll();
    // Passing false leaves the saved versions as they are, because a further pass or a repair does
    // not begin a new version. DoReadyContinue calls this method as its last step and has nothing
    // left to do once the routines are stopped.
    Track(RtCoMgr::_().Start(DoDownload(false)));
}

engine::Routine ResUpdateHelper::DoDownload(bool saveVer) {
    std::string failure;
    try {
        if (auto* panel = Panel()) panel->PlayStartDownloadAnimation();
        SetPhase(PhaseState::Downloading, ErrorState::None);
        if (saveVer) {
            // Saved before the first file is requested. If the app ends halfway from 12 to 13, the
            // next start finds 12 with 13 under way and can continue.
            _downloadingABVer = ServerAbVer;
            UpdateRecords::SaveVersion(LocalAbVer(), _downloadingABVer);
        }
        if (!_curBackDown || !_copyright) throw std::runtime_error("no download prepared");
        _curBackDown->Start(_copyright->cdnURL);
        // The wait ends once each file was tried, failed ones included, so it says nothing about
        // success; the trimming afterwards finds out what is still missing.
        co_yield std::make_shared<Wait_BackDown>(_curBackDown);
        // Has to be stored before ReadyContinue, whose routine takes the count to judge whether
        // the pass got anything done.
        _lastPassCount = size_t(_curBackDown->totalCount);
        ReadyContinue();
    } catch (const std::exception& e) {
        failure = StepError("DoDownload", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

void ResUpdateHelper::ReadyContinue() {
    ENGINE_PATCH(&ResUpdateHelper::ReadyContinue);
    Track(RtCoMgr::_().Start(DoReadyContinue()));
}

engine::Routine ResUpdateHelper::DoReadyContinue() {
    std::string failure;
    try {
        // Taking the count also sets it to 0, so a continuation that follows no pass, such as the
        // one at start-up, is not counted as fruitless.
        const size_t passCount = std::exchange(_lastPassCount, 0);
        for (auto sub = TrimDownloaded(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        if (_diffFiles.empty()) {
            _fruitlessPasses = 0;
            UpdateFinish();
        } else {
            // A pass that finished none of its files is followed by a longer wait each time (1, 2,
            // 4, 8, then 10 s), so a file that keeps failing is not asked for every second.
            if (passCount == 0 || _diffFiles.size() < passCount)
                _fruitlessPasses = 0;
            else
                ++_fruitlessPasses;
            if (_fruitlessPasses > 0) {
                // The shift stops at 4, where 16 s is cut to 10 s; without that stop a long series
                // of failures would shift beyond the width of int.
                float wait = std::min(10.0f, float(1 << std::min(_fruitlessPasses - 1, 4)));
                OrluneLog::LogErrorFormat("[update] {0} files are still missing, the next pass starts in {1} s",
                                          _diffFiles.size(), wait);
                co_yield std::make_shared<Wait_Sec>(wait);
            }
            // The old download still has the counts of the longer list, so a new one is made for
            // what remains.
            NewBackDown();
            StartContinue();
        }
    } catch (const std::exception& e) {
        failure = StepError("DoReadyContinue", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

// Takes the files that the downloader recorded as finished off _diffFiles. The record is a claim
// at this point: the MD5 check follows later in CheckRecord.
engine::Routine ResUpdateHelper::TrimDownloaded() {
    std::string failure;
    try {
        auto req = WebRequest::get(LocalUri(DownloadABConfig::DOWNLOADED_TXT));
        co_yield MakeWebReqWait(req);
        // A record that cannot be read is normal before any file is finished, and the list then
        // stays as it is.
        if (req->error().empty()) {
            for (auto& name : UpdateRecords::ParseNameList(req->text())) {
                auto it = _backMap.find(name);
                // A recorded name outside the current list is ignored.
                if (it == _backMap.end()) continue;
                auto pos = std::find(_diffFiles.begin(), _diffFiles.end(), it->second);
                if (pos != _diffFiles.end()) _diffFiles.erase(pos);
            }
        }
        SortDiffFiles();
    } catch (const std::exception& e) {
        failure = StepError("TrimDownloaded", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

void ResUpdateHelper::UpdateFinish() {
    ENGINE_PATCH(&ResUpdateHelper::UpdateFinish);
    // The end of the downloads is not yet success. CheckRecord verifies the files first, and
    // OfferRepair then decides between Success and a repair.
    SetPhase(PhaseState::CheckRecord, ErrorState::None);
}

// ---- verification ----

void ResUpdateHelper::OfferRepair(std::vector<ABSystem::ABManifestMetaRef> list, const std::string& head,
                                  const std::unordered_map<std::string, std::string>* reasons) {
    // Nothing left to repair is what turns a verification into success.
    if (list.empty()) {
        SetPhase(PhaseState::Success, ErrorState::None);
        return;
    }
    std::vector<std::string> names;
    for (auto& e : list) names.emplace_back(e->Name);
    // The names go to disk so that the verification after the repair looks at these files alone.
    UpdateRecords::SaveValidate(names);
    _diffFiles = std::move(list);
    SortDiffFiles();
    RebuildBackMap();
    std::string report = head;
    for (auto& e : _diffFiles) {
        if (!reasons) {
            report += fmt::format("{}\n", e->Name);
            continue;
        }
        auto r = reasons->find(std::string(e->Name));
        report += fmt::format("{}: {}\n", e->Name, r == reasons->end() ? std::string() : r->second);
    }
    OrluneLog::LogErrorFormat("{0}", report);
    ShowFixPrompt();
}

void ResUpdateHelper::ShowFixPrompt() {
    // The download is made before the prompt because the text shows its count and size. It starts
    // when the player accepts; without a dialog it stays prepared and idle.
    NewBackDown();
    auto* dialog = Dialog();
    if (!dialog) return;
    dialog->Show2(Word("fixFileTip", {_curBackDown->totalCount, MiBText(_curBackDown->remainSize)}),
                                  Bind(&ResUpdateHelper::StartContinue), nullptr);
}

engine::Routine ResUpdateHelper::CheckRecord() {
    std::string failure;
    try {
        if (auto* main = Screen()) {
            main->SetTxt("txtTip", "");
            main->SetTxt("txtABSize", "");
        }
        std::unordered_map<std::string, std::string> reasons;
        std::vector<std::string> toVerify;
        std::unordered_set<std::string> listed;
        std::vector<ABSystem::ABManifestMetaRef> repair;
        // Accepts a name for verification once and only if the map knows it, so the _backMap
        // lookups below find an existing entry and duplicates in a record are not hashed twice.
        auto take = [&](const std::string& name) {
            if (listed.count(name) || !_backMap.count(name)) return false;
            listed.insert(name);
            toVerify.push_back(name);
            return true;
        };

        // No such file means an ordinary update is being verified, so the complete difference has
        // to be accounted for. If it exists, a repair has just run and the names in it are enough.
        if (!fs::exists(UpdateRecords::LocalPath(DownloadABConfig::VALIDATE_TXT))) {
            if (!_localManifest || !_servManifest) throw std::runtime_error("the manifests were not read");
            // Worked out again from the manifests, because trimming has emptied _diffFiles by now.
            repair = _localManifest->DiffWith(*_servManifest);
            auto req = WebRequest::get(LocalUri(DownloadABConfig::DOWNLOADED_TXT));
            co_yield MakeWebReqWait(req);
            if (req->error().empty()) {
                for (auto& name : UpdateRecords::ParseNameList(req->text())) {
                    if (!take(name)) continue;
                    // Recorded files are crossed off the difference. With a, b and c changed and a
                    // and b recorded, a and b are hashed below while c goes straight to repair as
                    // "not in record".
                    auto pos = std::find(repair.begin(), repair.end(), _backMap[name]);
                    if (pos != repair.end()) repair.erase(pos);
                }
            }
            for (auto& e : repair) reasons[std::string(e->Name)] = "not in record";
        } else {
            auto req = WebRequest::get(LocalUri(DownloadABConfig::VALIDATE_TXT));
            co_yield MakeWebReqWait(req);
            if (!req->error().empty()) {
                OrluneLog::LogErrorFormat("[update] CheckRecord, err {0}", req->error());
                co_return;
            }
            for (auto& name : UpdateRecords::ParseNameList(req->text())) take(name);
        }

        uint64_t verified = 0;
        for (size_t i = 1; i <= toVerify.size(); ++i) {
            auto& entry = _backMap[toVerify[i - 1]];
            fs::path path = UpdateRecords::LocalPath(entry->Name);
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) {
                std::string md5 = FileMD5(path);
                if (md5 != entry->MD5) {
                    reasons[std::string(entry->Name)] = fmt::format("md5 not match, server md5 {}, dowloaded file at {} md5 {} ",
                                                       entry->MD5, path.string(), md5);
                    repair.push_back(entry);
                }
                // Counts the bytes looked at, matching or not, because the bar shows how far the
                // check has come.
                verified += fs::file_size(path);
            } else {
                reasons[std::string(entry->Name)] = "in record but no file";
                repair.push_back(entry);
            }
            // _curBackDown is a plain pointer, so it is read only while the class still holds that
            // very object. Without it the total is 0 and the bar stays at 0; otherwise 52428800
            // checked bytes of a 200 MiB download give 50 / 200 = 0.25.
            float total = _curBackDown && BackDown::_.get() == _curBackDown ? _curBackDown->remainSize : 0.0f;
            float progress = Ratio(double(verified) / kMiB, total);
            if (auto* main = Screen()) {
                main->SetProgress(progress);
                main->SetTxt("txtTip", "checkProgress", {FloatText(progress), ""});
            }
            if (i % 5 == 0) co_yield std::make_shared<Wait_Frame>(1);
        }

        OfferRepair(std::move(repair), "=====>validate ready data:\n", &reasons);
    } catch (const std::exception& e) {
        failure = StepError("CheckRecord", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

engine::Routine ResUpdateHelper::CheckFull() {
    std::string failure;
    try {
        // A repair may replace bundle files, so the loaded bundles are released before anything is
        // checked.
        engine::AssetBundle::unload_all(true);
        if (auto* main = Screen()) {
            main->SetTxt("txtTip", "");
            main->SetTxt("txtABSize", "");
        }
        // The server's copy of the manifest is preferred while it waits in its folder; without
        // one, the local manifest describes the files.
        std::string name = fs::exists(ServerManifestPath())
                               ? std::string(kServerManifestDir) + "/" + DownloadABConfig::MANIFEST_AB
                               : std::string(DownloadABConfig::MANIFEST_AB);
        std::string uri = LocalUri(name);
        auto req = WebRequest::get(uri);
        co_yield MakeWebReqWait(req);
        std::string error = req->error();
        std::optional<std::string> text;
        if (error.empty() && !(text = ManifestText(req->text(), uri))) error = "no manifest archive";
        req.reset();
        if (!error.empty()) {
            OrluneLog::LogErrorFormat("ResUpdateHelper.CheckFull, get local manifest err: {0}, url: {1}", error, uri);
            co_return;
        }
        // A manifest without text lists no files, so the check ends in success with nothing
        // compared.
        auto manifest = text->empty() ? engine::make_object<ABSystem::ABManifestData>() : ParseManifest(*text, uri);

        std::vector<ABSystem::ABManifestMetaRef> list;
        const auto& names = manifest->abList();
        for (size_t i = 1; i <= names.size(); ++i) {
            auto entry = manifest->find(names[i - 1]);
            fs::path path = UpdateRecords::LocalPath(entry->Name);
            std::error_code ec;
            // The same lookup as in CheckLocalRoot: the packed file counts when the local root has
            // none.
            if (!fs::is_regular_file(path, ec)) path = fs::path(DownloadABConfig::streamingAssetsPath_WWW()) / entry->Name;
            if (!fs::is_regular_file(path, ec) || FileMD5(path) != entry->MD5) list.push_back(entry);
            if (auto* main = Screen()) {
                main->SetProgress(Ratio(double(i), double(names.size())));
                main->SetTxt("txtTip", "checkProgress", {std::to_string(i), std::to_string(names.size())});
            }
            if (i % 5 == 0) co_yield std::make_shared<Wait_Frame>(1);
        }

        OfferRepair(std::move(list), "=====>CheckFull validate ready data:\n", nullptr);
    } catch (const std::exception& e) {
        failure = StepError("CheckFull", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

// ---- validation, retry and repair ----

void ResUpdateHelper::ValidateFull() {
    ENGINE_PATCH(&ResUpdateHelper::ValidateFull);
    // A running download refers to _diffFiles, which this check would rebuild under it. The other
    // two conditions make sure that an earlier check got as far as a file list and a manifest.
    if (_curPhase == PhaseState::Downloading || !_hasDiffList || !_servManifest) return;
    Track(RtCoMgr::_().Start(DoValidateFull()));
}

engine::Routine ResUpdateHelper::DoValidateFull() {
    std::string failure;
    try {
        for (auto sub = UpdateServerManifest(ErrorState::None); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        for (auto sub = GetAllDiff(); sub.resume();) co_yield PassOn(sub);
        if (_curPhase == PhaseState::Failed) co_return;
        if (_diffFiles.empty()) {
            UpdateFinish();
        } else {
            // The files just found wrong may be named in the old record; keeping it would let
            // TrimDownloaded take them off the list without a download.
            UpdateRecords::DeleteRecord();
            ShowFixPrompt();
        }
    } catch (const std::exception& e) {
        failure = StepError("DoValidateFull", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

// Rebuilds the list from nothing by hashing each file the server's manifest names. It reads
// through web requests, so a packed file is found even where the packed root is no plain folder.
engine::Routine ResUpdateHelper::GetAllDiff() {
    std::string failure;
    try {
        if (auto* main = Screen()) {
            main->SetProgress(0);
            main->SetTxt("txtTip", "");
            main->SetTxt("txtABSize", "");
        }
        _diffFiles.clear();
        if (!_servManifest) throw std::runtime_error("the server manifest was not read");
        const auto& names = _servManifest->abList();
        size_t index = 0;
        for (std::string_view view : names) {
            std::string name(view);
            auto entry = _servManifest->find(name);
            auto req = WebRequest::get(LocalUri(name));
            co_yield MakeWebReqWait(req);
            if (!req->error().empty()) {
                // The packed copy is asked for only when the local one cannot be read; a local
                // copy with a wrong sum goes onto the list.
                req = WebRequest::get(PackedUri(name));
                co_yield MakeWebReqWait(req);
            }
            if (!req->error().empty() || OrluneUtil::GenByteArrayMD5(req->bytes()) != entry->MD5)
                _diffFiles.push_back(entry);
            // Releases the file's bytes before the next file is requested.
            req.reset();
            ++index;
            if (auto* main = Screen()) {
                main->SetProgress(Ratio(double(index), double(names.size())));
                main->SetTxt("txtTip", "checkProgress", {std::to_string(index), std::to_string(names.size())});
            }
        }
        SortDiffFiles();
        RebuildBackMap();
    } catch (const std::exception& e) {
        failure = StepError("GetAllDiff", e);
    }
    if (!failure.empty()) SetPhase(PhaseState::Failed, ErrorState::ReCheck, failure);
}

void ResUpdateHelper::RetryCheckUpdate() {
    ENGINE_PATCH(&ResUpdateHelper::RetryCheckUpdate);
    // Attempts are counted only once a configuration has been read, because the limit comes from
    // it.
    if (_copyright) {
        _curDownTimes += 1;
        // With a limit of 3 the first two retries stay on the same CDN and the third switches and
        // starts counting again; three more switch back.
        if (_curDownTimes >= _copyright->maxRetryDownTimes) {
            _curDownTimes = 0;
            _useStandbyCDN = !_useStandbyCDN;
        }
    }
    CheckUpdate();
}

void ResUpdateHelper::FullyFix() {
    ENGINE_PATCH(&ResUpdateHelper::FullyFix);
    auto* dialog = Dialog();
    if (!dialog) return;
    // Nothing is deleted yet: the removal happens in ConfirmedRepair, and the empty callback
    // leaves everything as it is.
    dialog->Show2(Word("clearLocalResourceContent"), Bind(&ResUpdateHelper::ConfirmedRepair), [] {});
}

void ResUpdateHelper::ConfirmedRepair() {
    // The routines and the download have to end before the root is removed, or they could write
    // into it meanwhile.
    RtCoMgr::_().StopAll();
    try {
        ClearDownload();
        _localManifest.reset();
        _localManifestDamage.clear();
        // Both manifest steps return at once while they still hold a manifest, so these have to be
        // dropped for the next check to read them again.
        _servManifest.reset();
        fs::path root = DownloadABConfig::persistentDataPath_FileStream();
        if (fs::exists(root)) fs::remove_all(root);
    } catch (const std::exception& e) {
        SetPhase(PhaseState::Failed, ErrorState::ReCheck, StepError("FullyFix", e));
        return;
    }
    // The version file is gone with the root, so this check sees a first run and sets the root up
    // again from the package.
    CheckUpdate();
}

void ResUpdateHelper::Quit() {
    ENGINE_PATCH(&ResUpdateHelper::Quit);
    BackDown::Clear();
    // Clear drops the object this plain pointer refers to, so the pointer must not stay behind.
    _curBackDown = nullptr;
}

void ResUpdateHelper::NewPkg() {
    ENGINE_PATCH(&ResUpdateHelper::NewPkg);
    const std::string url = _copyright ? _copyright->pkgDownURL : std::string();
    // The address comes from a remote answer, and a missing one arrives as an empty text; anything
    // that is not http or https ends in the retry prompt and is not opened.
    if (!IsWebUrl(url)) {
        OrluneLog::LogErrorFormat("ResUpdateHelper.NewPkg, refused package page '{0}'", url);
        SetPhase(PhaseState::Failed, ErrorState::ReCheck, "NewPkg, the package page is no web address: " + url);
        return;
    }
    engine::app().open_url(url);
    engine::app().quit();
}

// ---- bookkeeping ----

void ResUpdateHelper::Track(engine::Ref<CoWrap> co) {
    auto& mgr = RtCoMgr::_();
    // Finished routines are removed whenever a new one is added, so the list does not grow over
    // many passes.
    std::erase_if(_routines, [&](const engine::Ref<CoWrap>& c) { return !mgr.Contains(c.get()); });
    if (co.get()) _routines.push_back(std::move(co));
}

void ResUpdateHelper::StopRoutines() {
    if (_routines.empty()) return;
    // The list is moved out first, so a Track call made while a routine is being stopped does not
    // disturb the loop.
    auto routines = std::move(_routines);
    _routines.clear();
    auto& mgr = RtCoMgr::_();
    for (auto& co : routines) mgr.Stop(co);
}

void ResUpdateHelper::Retire() {
    // The routines go first, because one of them may be waiting on the download that is cleared
    // next.
    StopRoutines();
    // The live download is shared by the class, so it is cleared only if it belongs to this
    // helper; one made by another helper keeps running.
    if (_curBackDown && BackDown::_.get() == _curBackDown) BackDown::Clear();
    _curBackDown = nullptr;
}

ResUpdateHelper::Callback ResUpdateHelper::Bind(void (ResUpdateHelper::*fn)()) {
    return [self = this, fn] {
        // A dialog can outlive its helper. The captured pointer is compared with the current
        // helper before it is used, so an old button does nothing after a replacement.
        if (_.get() == self) (self->*fn)();
    };
}

}  // namespace Orlune::ResUpdate
