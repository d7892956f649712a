#pragma once
// The resource update: fetches the remote configuration, reads the local versions record, seeds
// the local root from the package, compares the local manifest with the server's, downloads and
// verifies the changed files, and hands over to the finish callback one frame after success.
// Everything runs on the main thread as routines of RtCoMgr::_().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/CoWrap.h"
#include "engine/app/routine.h"
#include "engine/object/object.h"
#include "engine/object/transform.h"
#include "resources/ABManifest.h"
#include "update/Copyright.h"

class BackDown;

namespace Orlune::ResUpdate {

class ResUpdatePanel;
class MainNode;
class ExceptionNode;

enum class PhaseState { None = 0, Downloading = 1, Failed = 2, Success = 3, CheckRecord = 4 };
enum class ErrorState { None = 0, ReCheck = 1 };

const char* PhaseName(PhaseState phase);

class ResUpdateHelper : public engine::Object {
    ENGINE_CLASS(ResUpdateHelper)
public:
    using Callback = std::function<void()>;

    static inline engine::Ref<ResUpdateHelper> _{};
    static inline int ServerAbVer = 0;
    static int LocalAbVer();
    static void SetLocalAbVer(int v);
    // Forgets the class-wide versions (a new run in the same process).
    static void ResetStatics();

    // Creates the update and its screen under parentTrans and starts it.
    static void Start(engine::Transform* parentTrans, Callback finishCallback);
    // The check-only variant: downloads nothing, calls one of the two (each may be empty).
    static void CheckUpdate(Callback hasUpdateCallback, Callback noUpdateCallback);
    static std::string GetDeviceUID();

    static constexpr float autoWaitTime = 5.0f;
    float _autoOpCount = 0;
    PhaseState _curPhase = PhaseState::None;
    int _packABVer = 0;
    int _downloadingABVer = 0;
    int _curDownTimes = 0;
    bool _useStandbyCDN = false;
    std::optional<Copyright> _copyright;
    bool _isFirstDown = false;
    bool _isEmptyPack = false;
    engine::Ref<ABSystem::ABManifestData> _localManifest;
    engine::Ref<ABSystem::ABManifestData> _servManifest;
    std::vector<ABSystem::ABManifestMetaRef> _diffFiles;
    BackDown* _curBackDown = nullptr;  // owned by BackDown::_
    std::unordered_map<std::string, ABSystem::ABManifestMetaRef> _backMap;
    bool _skipResUpdate = false;
    bool ShowUi = false;

    void Start();
    void CheckUpdate();
    void SetPhase(PhaseState phase, ErrorState err = ErrorState::None, const std::string& info = "");
    void ClearDownload();
    void Update();
    void SortDiffFiles();

    // Download, validation and repair.
    void ReadyUpdateAB();
    void StartDownload();
    void StartContinue();
    void ReadyContinue();
    void UpdateFinish();
    void ValidateFull();
    void FullyFix();
    void RetryCheckUpdate();
    void Quit();
    void NewPkg();

    // The routines.
    engine::Routine DoCheckUpdate();
    engine::Routine DoCheckUpdate(Callback hasUpdateCallback, Callback noUpdateCallback);
    engine::Routine GetCopyright();
    engine::Routine GetLocalABVer();
    engine::Routine GetStreamingManifest();
    engine::Routine UpdateServerManifest(ErrorState errStyle);
    engine::Routine UpdateLocalManifest();
    engine::Routine DoDownload(bool saveVer);
    engine::Routine DoReadyContinue();
    engine::Routine TrimDownloaded();
    engine::Routine CheckRecord();
    engine::Routine CheckFull();
    engine::Routine DoValidateFull();
    engine::Routine GetAllDiff();
    // Adds to _diffFiles every server entry whose file (the local copy, else the packed one) is
    // missing or differs from it.
    engine::Routine CheckLocalRoot();

private:
    static inline std::optional<int> _localAbVer{};

    // The routines this instance started on the scheduler, so a replaced instance can stop them.
    std::vector<engine::Ref<CoWrap>> _routines;
    // A difference list was made since the last check start (the validate button needs one).
    bool _hasDiffList = false;
    // The review build skips the update: its success commits no server version.
    bool _reviewSkip = false;
    // The configuration step left the new-package prompt up: the check goes no further.
    bool _newPkgPrompt = false;
    // The package's manifest as read at this check, the stand-in for a local one that is damaged.
    std::string _packManifest;
    // Why the local manifest could not be read at this check; empty when it could.
    std::string _localManifestDamage;
    // The local root may hold files its manifest does not describe (an unfinished download, a
    // damaged manifest): it is compared file by file with the server's version, and success
    // makes it that version whatever the version numbers say.
    bool _rootUnsure = false;
    // Files in the pass that just ended, and passes in a row that finished none of theirs.
    size_t _lastPassCount = 0;
    int _fruitlessPasses = 0;

    // The screen while this update shows it; none otherwise.
    ResUpdatePanel* Panel() const;
    MainNode* Screen() const;
    ExceptionNode* Dialog() const;
    void Track(engine::Ref<CoWrap> co);
    void StopRoutines();
    // Stops what this instance runs before another one takes its place.
    void Retire();
    void ConfirmedRepair();
    void RebuildBackMap();
    // The download of _diffFiles anew, after the one alive is cleared.
    void NewBackDown();
    // The repair prompt for the current list: OK downloads it.
    void ShowFixPrompt();
    // A verification's outcome: success when nothing is bad, else the list is saved, becomes the
    // difference list, is logged after head (with each name's reason when given) and offered.
    void OfferRepair(std::vector<ABSystem::ABManifestMetaRef> list, const std::string& head,
                     const std::unordered_map<std::string, std::string>* reasons);
    // A member as a dialog callback that does nothing once this instance is replaced.
    Callback Bind(void (ResUpdateHelper::*fn)());
};

}  // namespace Orlune::ResUpdate
