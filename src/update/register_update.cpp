// The update's classes in the registry: most are reached by reflection only (CS.GetClass).
// Left out: the routines (native coroutines, which scripts cannot start), members that keep the
// caller's list by reference (BackDown's constructor and GetBackDown) and the configuration
// record's constructor and review step, whose INI section does not cross.
#include <string>
#include <utility>

#include "engine/reflect/registry.h"
#include "update/BackDown.h"
#include "update/Copyright.h"
#include "update/ResUpdateHelper.h"
#include "update/ResUpdatePanel.h"
#include "update/UpdateRecords.h"

namespace Orlune::ResUpdate {

namespace {
// Overloads for the arguments the scripts may leave out.
void SetPhase_1(ResUpdateHelper* h, PhaseState phase) { h->SetPhase(phase); }
// Default arguments are not part of a function pointer's type, so a shorter call needs a function
// of its own. This one passes both values on and leaves what follows to SetPhase's defaults;
// SetPhase_1 leaves err to them too.
void SetPhase_2(ResUpdateHelper* h, PhaseState phase, ErrorState err) { h->SetPhase(phase, err); }
void SetTxt_2(MainNode* n, std::string txtKey, std::string strKey) { n->SetTxt(txtKey, strKey); }
// The callbacks arrive by value and are moved on, so they must not be used here after the call;
// the arguments after onCancel keep Show2's defaults.
void Show2_3(ExceptionNode* n, std::string msg, ExceptionNode::Callback onOK, ExceptionNode::Callback onCancel) {
    n->Show2(msg, std::move(onOK), std::move(onCancel));
}
}  // namespace

// The strings are the names scripts look up and stand apart from the C++ identifiers, so a member
// renamed in C++ must keep its string. Bases from this file come before the classes that name
// them: UINode before MainNode, DownloadObj before WinDownload.
void register_update_types() {
    // Set before the first registration, so a second call, or one made while the first still runs,
    // returns without listing the names twice. The flag has no lock, so calls must not overlap on
    // different threads.
    static bool done = false;
    if (done) return;
    done = true;
    using engine::reflect::Class;
    Class<UINode>::make<engine::Object>("UINode")
        .exported(false)
        .field<&UINode::source>("source")
        .method<&UINode::Ctrl>("Ctrl");
    // SetTxt is listed twice under one name: the whole method, then SetTxt_2 with the whole method
    // as its second template argument, which ties the short form to it. A script may give two
    // strings or the full list.
    Class<MainNode>::make<UINode>("MainNode")
        .exported(false)
        .ctor<engine::GameObject*>()
        .field<&MainNode::txtDic>("txtDic")
        .field<&MainNode::barFront>("barFront")
        .field<&MainNode::btnRepair>("btnRepair")
        .field<&MainNode::btnValid>("btnValid")
        .field<&MainNode::btnCS>("btnCS")
        .method<&MainNode::SetTxt>("SetTxt")
        .method<&SetTxt_2, &MainNode::SetTxt>("SetTxt")
        .method<&MainNode::SetProgress>("SetProgress")
        .method<&MainNode::SetDownloadInfo>("SetDownloadInfo")
        .method<&MainNode::StartGame>("StartGame")
        .method<&MainNode::OnBtnRepair>("OnBtnRepair")
        .method<&MainNode::OnBtnValid>("OnBtnValid")
        .method<&MainNode::OnBtnCS>("OnBtnCS");
    using E = ExceptionNode;
    // Show2 follows the same pattern, with Show2_3 for the message and both callbacks. onOK and
    // onCancel are writable fields, so a script can replace a callback without calling Show2
    // again.
    Class<E>::make<UINode>("ExceptionNode")
        .exported(false)
        .ctor<engine::GameObject*>()
        .field<&E::txtHead>("txtHead")
        .field<&E::txtCont>("txtCont")
        .field<&E::txtOK>("txtOK")
        .field<&E::txtMidOK>("txtMidOK")
        .field<&E::btnCancel>("btnCancel")
        .field<&E::btnOK>("btnOK")
        .field<&E::btnMidOK>("btnMidOK")
        .field<&E::onCancel>("onCancel")
        .field<&E::onOK>("onOK")
        .field<&E::baseOKStr>("baseOKStr")
        .method<&E::Show1>("Show1")
        .method<&E::Show2>("Show2")
        .method<&Show2_3, &E::Show2>("Show2")
        .method<&E::OnClickOK>("OnClickOK")
        .method<&E::OnClickCancel>("OnClickCancel")
        .method<&E::SetOKTime>("SetOKTime");
    Class<ObbNode>::make<UINode>("ObbNode").exported(false).ctor<engine::GameObject*>();
    using P = ResUpdatePanel;
    // awake, update, on_destroy and on_application_quit are listed under other spellings, such as
    // Awake, and those are the ones a script must use.
    Class<P>::make<engine::Behaviour>("ResUpdatePanel")
        .static_field<&P::_>("_")
        .field<&P::mainUiNode>("mainUiNode")
        .field<&P::exceptionUiNode>("exceptionUiNode")
        .field<&P::obbUiNode>("obbUiNode")
        .field<&P::onStartGame>("onStartGame")
        .field<&P::bgm>("bgm", true)
        .field<&P::_animator>("_animator")
        .field<&P::_wordDic>("_wordDic")
        .static_method<&P::GetWord>("GetWord")
        .method<&P::SetWord>("SetWord")
        .method<&P::PlayStartDownloadAnimation>("PlayStartDownloadAnimation")
        .method<&P::awake>("Awake")
        .method<&P::update>("Update")
        .method<&P::on_destroy>("OnDestroy")
        .method<&P::on_application_quit>("OnApplicationQuit");
    // Enumerators are listed by hand: one added to PhaseState has no name in the registry until it
    // gets a line here, and nothing here checks a string against its enumerator.
    Class<PhaseState>("PhaseState")
        .value("None", PhaseState::None)
        .value("Downloading", PhaseState::Downloading)
        .value("Failed", PhaseState::Failed)
        .value("Success", PhaseState::Success)
        .value("CheckRecord", PhaseState::CheckRecord);
    Class<ErrorState>("ErrorState").value("None", ErrorState::None).value("ReCheck", ErrorState::ReCheck);

    Class<Copyright>("Copyright")
        .exported(false)
        .field<&Copyright::needUpdatePkg>("needUpdatePkg")
        .field<&Copyright::isReview>("isReview")
        .field<&Copyright::pkgDownURL>("pkgDownURL")
        .field<&Copyright::cdnURL>("cdnURL")
        .field<&Copyright::strCDN>("strCDN")
        .field<&Copyright::strCDN2>("strCDN2")
        .field<&Copyright::tipSizeLimit>("tipSizeLimit")
        .field<&Copyright::maxRetryDownTimes>("maxRetryDownTimes")
        .field<&Copyright::isInWhiteList>("isInWhiteList")
        .field<&Copyright::skipUpdate>("skipUpdate")
        .field<&Copyright::functionOpen>("functionOpen");

    // ParseVersion, ParseNameList and LocalPath are not listed, so through this class scripts can
    // write, delete and move records but not read one back. SaveVersion takes the local version
    // first and the downloading one second; both are ints, so a swap goes unnoticed.
    Class<UpdateRecords>("UpdateRecords")
        .exported(false)
        .static_method<&UpdateRecords::SaveVersion>("SaveVersion")
        .static_method<&UpdateRecords::SaveValidate>("SaveValidate")
        .static_method<&UpdateRecords::DeleteRecord>("DeleteRecord")
        .static_method<&UpdateRecords::DeleteValidate>("DeleteValidate")
        .static_method<&UpdateRecords::MoveServerMf>("MoveServerMf");

    // RecordPath has a getter and no setter, so scripts can read it but not assign it. isComplete
    // is a plain field beside SetComplete: writing the field does not run the method.
    Class<DownloadObj>::make<engine::Object>("DownloadObj")
        .exported(false)
        .static_property<&DownloadObj::RecordPath>("RecordPath")
        .field<&DownloadObj::isComplete>("isComplete")
        .method<&DownloadObj::SetComplete>("SetComplete");
    // The platform downloader's driver has no patch slots.
    Class<AndroidDownload>::make<DownloadObj>("AndroidDownload")
        .exported(false)
        .no_patch()
        .ctor<>()
        .method<&AndroidDownload::Clear>("Clear")
        .method<&AndroidDownload::Start>("Start")
        .method<&AndroidDownload::GetDownIdx>("GetDownIdx")
        .method<&AndroidDownload::GetDownSize>("GetDownSize");
    // The list and root fields are read-only to scripts. The four methods match AndroidDownload's
    // by name, so a script can drive either downloader with the same calls.
    Class<WinDownload>::make<DownloadObj>("WinDownload")
        .exported(false)
        .ctor<>()
        .readonly_field<&WinDownload::abNameArr>("abNameArr")
        .readonly_field<&WinDownload::abSizeArr>("abSizeArr")
        .readonly_field<&WinDownload::localRoot>("localRoot")
        .readonly_field<&WinDownload::remoteRoot>("remoteRoot")
        .method<&WinDownload::Clear>("Clear")
        .method<&WinDownload::Start>("Start")
        .method<&WinDownload::GetDownIdx>("GetDownIdx")
        .method<&WinDownload::GetDownSize>("GetDownSize");

    // The totals and remainSize are read-only, while lastCountSize and speedTimeCount can be
    // written. lastCountSize is static, so its value is shared and outlives any one BackDown.
    Class<BackDown>::make<engine::Object>("BackDown")
        .exported(false)
        .static_field<&BackDown::lastCountSize>("lastCountSize")
        .static_field<&BackDown::_>("_")
        .static_method<&BackDown::Clear>("Clear")
        .readonly_field<&BackDown::downloadObj>("downloadObj")
        .field<&BackDown::speedTimeCount>("speedTimeCount")
        .readonly_field<&BackDown::totalCount>("totalCount")
        .readonly_field<&BackDown::totalSize>("totalSize")
        .readonly_field<&BackDown::remainSize>("remainSize")
        .property<&BackDown::allFinish>("allFinish")
        .method<&BackDown::Start>("Start")
        .method<&BackDown::CalcDownloadSpeed>("CalcDownloadSpeed");
    // The constructor needs a BackDown that already exists, because scripts cannot build one from
    // the registration above.
    Class<Wait_BackDown>("Wait_BackDown")
        .base<IWait>()
        .exported(false)
        .ctor<BackDown*>()
        .readonly_field<&Wait_BackDown::bd>("bd")
        .method<&Wait_BackDown::Tick>("Tick");

    using H = ResUpdateHelper;
    // Start and CheckUpdate each exist as a static function and as a member, so a bare &H::Start
    // would be ambiguous; the casts pick one signature and stop compiling if it changes. SetPhase
    // is a single method and needs no cast; it is listed whole and in its one- and two-argument
    // forms. Assigning LocalAbVer runs SetLocalAbVer, whereas ServerAbVer is written directly.
    Class<H>::make<engine::Object>("ResUpdateHelper")
        .exported(false)
        .static_field<&H::_>("_")
        .static_field<&H::ServerAbVer>("ServerAbVer")
        .static_property<&H::LocalAbVer, &H::SetLocalAbVer>("LocalAbVer")
        .static_method<static_cast<void (*)(engine::Transform*, H::Callback)>(&H::Start)>("Start")
        .static_method<static_cast<void (*)(H::Callback, H::Callback)>(&H::CheckUpdate)>("CheckUpdate")
        .static_method<&H::GetDeviceUID>("GetDeviceUID")
        .field<&H::_autoOpCount>("_autoOpCount")
        .field<&H::_curPhase>("_curPhase")
        .field<&H::_packABVer>("_packABVer")
        .field<&H::_downloadingABVer>("_downloadingABVer")
        .field<&H::_curDownTimes>("_curDownTimes")
        .field<&H::_useStandbyCDN>("_useStandbyCDN")
        .field<&H::_copyright>("_copyright")
        .field<&H::_isFirstDown>("_isFirstDown")
        .field<&H::_isEmptyPack>("_isEmptyPack")
        .field<&H::_localManifest>("_localManifest")
        .field<&H::_servManifest>("_servManifest")
        .field<&H::_diffFiles>("_diffFiles")
        .readonly_field<&H::_curBackDown>("_curBackDown")
        .field<&H::_backMap>("_backMap")
        .field<&H::_skipResUpdate>("_skipResUpdate")
        .field<&H::ShowUi>("ShowUi")
        .method<static_cast<void (H::*)()>(&H::Start)>("Start")
        .method<static_cast<void (H::*)()>(&H::CheckUpdate)>("CheckUpdate")
        .method<&H::SetPhase>("SetPhase")
        .method<&SetPhase_1, &H::SetPhase>("SetPhase")
        .method<&SetPhase_2, &H::SetPhase>("SetPhase")
        .method<&H::ClearDownload>("ClearDownload")
        .method<&H::Update>("Update")
        .method<&H::SortDiffFiles>("SortDiffFiles")
        .method<&H::ReadyUpdateAB>("ReadyUpdateAB")
        .method<&H::StartDownload>("StartDownload")
        .method<&H::StartContinue>("StartContinue")
        .method<&H::ReadyContinue>("ReadyContinue")
        .method<&H::UpdateFinish>("UpdateFinish")
        .method<&H::ValidateFull>("ValidateFull")
        .method<&H::FullyFix>("FullyFix")
        .method<&H::RetryCheckUpdate>("RetryCheckUpdate")
        .method<&H::Quit>("Quit")
        .method<&H::NewPkg>("NewPkg");
}

}  // namespace Orlune::ResUpdate
