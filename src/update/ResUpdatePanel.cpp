/*
 * Builds and runs the update screen. The panel's awake publishes itself, loads the word table and
 * then builds the three nodes, which find their parts by child name and log what the template
 * lacks. From then on the panel passes frames and shutdown to ResUpdateHelper::_, and button
 * clicks reach it through the main node. Text travels the other way: a word key is looked up with
 * GetWord, formatted and put on a text. When an update ends, SetDownloadInfo(false) leads to
 * StartGame, whose routine calls onStartGame one frame later. Missing parts leave empty
 * references, which the methods skip.
 */
#include "update/ResUpdatePanel.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/CompositeFormat.h"
#include "core/RtCoMgr.h"
#include "core/UtilForMacro.h"
#include "engine/app/app.h"
#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "update/ResUpdateHelper.h"

namespace Orlune::ResUpdate {

namespace {

// These names serve twice, as the child names looked up in the template and as the keys of txtDic.
// SetTxt also treats them as already reported when absent, so a new text has to be added here to
// be found at all.
constexpr const char* kTextNames[] = {"txtABSize", "txtTip", "txtVersion"};
constexpr const char* kVolumeKey = "global_main_volume";
constexpr float kMusicDelay = 2.0f;

// Accepts null, so an error line can be built without a test at the caller.
std::string Describe(const engine::GameObject* go) { return go ? "\"" + go->name() + "\"" : "(none)"; }

// A child directly under parent; an error line names what the template lacks.
engine::GameObject* Child(const engine::GameObject* parent, std::string_view name, const char* who) {
    // A null parent passes without a log, because the lookup that failed to find it has already
    // written its own line. One missing object thus gives one error rather than one for everything
    // below it.
    if (!parent) return nullptr;
    for (auto& c : parent->transform()->children())
        if (c.alive() && c->name() == name) return c.get();
    engine::log_error(std::string(who) + ", no child \"" + std::string(name) + "\" under " + Describe(parent), parent);
    return nullptr;
}

template <class T>
engine::Ref<T> ComponentOf(const engine::GameObject* go, const char* type, const char* who) {
    // Silent on null for the same reason as Child; only an object that exists but lacks the
    // component is reported here.
    if (!go) return {};
    T* c = go->get_component<T>();
    if (!c) engine::log_error(std::string(who) + ", " + Describe(go) + " has no " + type, go);
    return engine::Ref<T>(c);
}

template <class T>
engine::Ref<T> ChildComponent(const engine::GameObject* parent, std::string_view name, const char* type,
                              const char* who) {
    // At most one of the two steps logs: a missing child makes ComponentOf return early, and a
    // found child leaves only the component to complain about.
    return ComponentOf<T>(Child(parent, name, who), type, who);
}

// Does nothing when the text is missing or gone, so callers can pass whatever the template lookup
// gave them.
void SetText(const engine::Ref<engine::Text>& text, std::string value) {
    if (auto* t = text.live()) t->set_text(std::move(value));
}

void SetShown(const engine::Ref<engine::Button>& btn, bool on) {
    if (auto* b = btn.live()) b->game_object()->set_active(on);
}

// The label of a button: the first text on it or below it, inactive ones included.
engine::Ref<engine::Text> LabelOf(const engine::Ref<engine::Button>& btn) {
    auto* b = btn.live();
    return b ? engine::Ref<engine::Text>(b->game_object()->get_component_in_children<engine::Text>(true)) : nullptr;
}

// The stored volume text: its first "|"-separated part as a decimal number, 1 when that is not one.
float VolumeFromText(const std::string& stored) {
    // No stored preference means full volume. Examples of the rest: "0.5|1" gives 0.5, "1.7" is
    // clamped to 1, and "0.5x" gives 1 because the whole part must be a number.
    if (stored.empty()) return 1;
    std::string_view part(stored);
    part = part.substr(0, part.find('|'));
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!part.empty() && space(part.front())) part.remove_prefix(1);
    while (!part.empty() && space(part.back())) part.remove_suffix(1);
    // from_chars takes a leading minus but not a plus, so the plus is dropped by hand.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // The end pointer check refuses trailing characters. The finite check is needed because
    // from_chars also reads "inf" and "nan", and clamp would let a NaN through.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v)) return 1;
    return std::clamp(v, 0.0f, 1.0f);
}

// Resumed by the scheduler in the frame after the one that started it, never in the same one.
engine::Routine InvokeStartGameNextFrame() {
    co_yield nullptr;
    // Looked up only after the wait, since the screen may have been destroyed during that frame.
    auto* panel = ResUpdatePanel::_.live();
    if (!panel) {
        engine::log_warning("ResUpdatePanel, the screen went before the game could start");
        co_return;
    }
    // Calls a copy of the callback, so the function being run stays alive even if it destroys the
    // panel or replaces onStartGame.
    if (auto onStartGame = panel->onStartGame) onStartGame();
}

}  // namespace

// ---- UINode ----

UINode::~UINode() {
    // The listeners capture the node's raw this pointer, so each has to be removed by its id
    // before the node's memory goes.
    for (auto& [btn, id] : listeners_)
        if (auto* b = btn.get()) b->on_click->remove_listener(id);
}

void UINode::Ctrl(bool state) {
    ENGINE_PATCH(&UINode::Ctrl, state);
    if (auto* go = source.live()) go->set_active(state);
}

// Remembers the button together with the listener id, which the destructor needs to undo the
// registration. A missing button registers nothing.
void UINode::Listen(const engine::Ref<engine::Button>& btn, std::function<void()> fn) {
    if (auto* b = btn.live()) listeners_.emplace_back(btn, b->on_click->add_listener(std::move(fn)));
}

// ---- MainNode ----

MainNode::MainNode(engine::GameObject* go) {
    ENGINE_PATCH_CTOR(go);
    static constexpr const char* who = "ResUpdatePanel.MainNode";
    source = go;
    // Without its object the node still exists, with empty references, so calls on it do nothing
    // visible instead of failing.
    if (!go) return;
    for (const char* name : kTextNames)
        if (auto text = ChildComponent<engine::Text>(go, name, "Text", who)) txtDic[name] = text;
    barFront = ChildComponent<engine::Image>(go, "barFront", "Image", who);
    btnRepair = ChildComponent<engine::Button>(go, "btnRepair", "Button", who);
    btnValid = ChildComponent<engine::Button>(go, "btnValid", "Button", who);
    btnCS = ChildComponent<engine::Button>(go, "btnCS", "Button", who);
    // Needs txtDic filled above and the panel's word table loaded; otherwise the tip would be set
    // to an empty text.
    SetTxt("txtTip", "initGameing");
    SetText(LabelOf(btnRepair), ResUpdatePanel::GetWord("clearLocalResource"));
    SetText(LabelOf(btnCS), ResUpdatePanel::GetWord("cs"));
    SetText(LabelOf(btnValid), ResUpdatePanel::GetWord("validResource"));
    Listen(btnRepair, [this] { OnBtnRepair(); });
    Listen(btnValid, [this] { OnBtnValid(); });
    Listen(btnCS, [this] { OnBtnCS(); });
    // Repair and validate are switched on whatever the template says, while btnCS keeps the
    // template's setting. The node itself is then hidden until someone calls Ctrl(true).
    SetShown(btnRepair, true);
    SetShown(btnValid, true);
    Ctrl(false);
}

void MainNode::SetTxt(const std::string& txtKey, const std::string& strKey, const std::vector<std::string>& args) {
    ENGINE_PATCH(&MainNode::SetTxt, txtKey, strKey, args);
    auto it = txtDic.find(txtKey);
    if (it == txtDic.end() || !it->second) {
        // The three known texts were reported when the node was built; anything else is a wrong name.
        if (std::find(std::begin(kTextNames), std::end(kTextNames), txtKey) == std::end(kTextNames))
            engine::log_error("ResUpdatePanel.MainNode.SetTxt, no text \"" + txtKey + "\"");
        return;
    }
    // An unknown key also gives an empty word, so it clears the text just as an empty strKey does,
    // and the arguments are then ignored.
    std::string word = strKey.empty() ? std::string() : ResUpdatePanel::GetWord(strKey);
    if (word.empty()) {
        it->second->set_text({});
        return;
    }
    std::vector<FormatArg> fargs(args.begin(), args.end());
    try {
        it->second->set_text(CompositeFormat(word, fargs));
    } catch (const FormatError& e) {
        // A bad word must not end the update step that shows it: show the word as it stands.
        engine::log_error("ResUpdatePanel.MainNode.SetTxt, the word \"" + strKey + "\" does not format: " + e.what());
        it->second->set_text(std::move(word));
    }
}

// The rate goes to the bar unchanged, with 0 for empty and 1 for full, the two values
// SetDownloadInfo uses. No range is enforced here.
void MainNode::SetProgress(float rate) {
    ENGINE_PATCH(&MainNode::SetProgress, rate);
    if (auto* bar = barFront.live()) bar->fill_amount = rate;
}

// False does more than switch the display: it fills the bar, hides the size text and starts the
// game. Call it with false once per finished update, since each such call starts another routine
// that runs onStartGame.
void MainNode::SetDownloadInfo(bool isDownloading) {
    ENGINE_PATCH(&MainNode::SetDownloadInfo, isDownloading);
    if (auto it = txtDic.find("txtABSize"); it != txtDic.end() && it->second)
        it->second->game_object()->set_active(isDownloading);
    SetProgress(isDownloading ? 0.0f : 1.0f);
    if (isDownloading) {
        SetTxt("txtTip", "checkUpdateAB");
        SetTxt("txtABSize", "");
    } else {
        SetTxt("txtTip", "updateSuccess");
        StartGame();
    }
}

void MainNode::StartGame() {
    ENGINE_PATCH(&MainNode::StartGame);
    SetTxt("txtTip", "startGame");
    // The callback is left to a routine, so the caller finishes its own work before the game start
    // runs.
    RtCoMgr::_().Start(InvokeStartGameNextFrame());
}

void MainNode::OnBtnRepair() {
    ENGINE_PATCH(&MainNode::OnBtnRepair);
    // The helper may be absent, for example before an update has been created, in which case the
    // click is ignored.
    if (auto& helper = ResUpdateHelper::_) helper->FullyFix();
}

void MainNode::OnBtnValid() {
    ENGINE_PATCH(&MainNode::OnBtnValid);
    if (auto& helper = ResUpdateHelper::_) helper->ValidateFull();
}

void MainNode::OnBtnCS() { ENGINE_PATCH(&MainNode::OnBtnCS); }

// ---- ExceptionNode ----

ExceptionNode::ExceptionNode(engine::GameObject* go) {
    ENGINE_PATCH_CTOR(go);
    static constexpr const char* who = "ResUpdatePanel.ExceptionNode";
    source = go;
    if (!go) return;
    txtHead = ChildComponent<engine::Text>(go, "txtHead", "Text", who);
    txtCont = ChildComponent<engine::Text>(go, "txtCont", "Text", who);
    btnCancel = ChildComponent<engine::Button>(go, "btnCancel", "Button", who);
    btnOK = ChildComponent<engine::Button>(go, "btnOK", "Button", who);
    btnMidOK = ChildComponent<engine::Button>(go, "btnMidOK", "Button", who);
    // Both OK buttons have a label child of the same name, so each is searched under its own
    // button and kept apart for SetOKTime.
    if (btnOK) txtOK = ChildComponent<engine::Text>(btnOK->game_object(), "txtConfirm", "Text", who);
    if (btnMidOK) txtMidOK = ChildComponent<engine::Text>(btnMidOK->game_object(), "txtConfirm", "Text", who);
    if (btnCancel)
        SetText(ChildComponent<engine::Text>(btnCancel->game_object(), "txtClose", "Text", who),
                ResUpdatePanel::GetWord("cancel"));
    SetText(txtHead, ResUpdatePanel::GetWord("tipMessage"));
    Listen(btnCancel, [this] { OnClickCancel(); });
    Listen(btnOK, [this] { OnClickOK(); });
    // Both OK buttons share one handler, because Show1 and Show2 each leave just one of them
    // visible.
    Listen(btnMidOK, [this] { OnClickOK(); });
    Ctrl(false);
}

void ExceptionNode::Show1(const std::string& msg, Callback onOK) {
    ENGINE_PATCH(&ExceptionNode::Show1, msg, onOK);
    // The label is kept without a countdown, so SetOKTime can build on it again for each new
    // count.
    baseOKStr = ResUpdatePanel::GetWord("confim");
    SetText(txtCont, msg);
    SetText(txtMidOK, baseOKStr);
    this->onOK = std::move(onOK);
    onCancel = nullptr;  // the latest prompt wins, callbacks included
    SetShown(btnMidOK, true);
    SetShown(btnOK, false);
    SetShown(btnCancel, false);
    Ctrl(true);
}

// Passing an empty onCancel is a choice with a consequence: pressing cancel then quits the
// application.
void ExceptionNode::Show2(const std::string& msg, Callback onOK, Callback onCancel, const std::string& strOK) {
    ENGINE_PATCH(&ExceptionNode::Show2, msg, onOK, onCancel, strOK);
    baseOKStr = strOK.empty() ? ResUpdatePanel::GetWord("confim") : strOK;
    SetText(txtCont, msg);
    SetText(txtOK, baseOKStr);
    this->onOK = std::move(onOK);
    this->onCancel = std::move(onCancel);
    SetShown(btnMidOK, false);
    SetShown(btnOK, true);
    SetShown(btnCancel, true);
    Ctrl(true);
}

void ExceptionNode::OnClickOK() {
    ENGINE_PATCH(&ExceptionNode::OnClickOK);
    // Hidden before the callback runs. In the opposite order, a callback that shows the next
    // prompt would have that prompt hidden at once.
    Ctrl(false);
    // Forgotten before it runs, so a callback that shows the next prompt keeps that prompt's callback.
    if (auto cb = std::exchange(onOK, nullptr)) cb();
}

void ExceptionNode::OnClickCancel() {
    ENGINE_PATCH(&ExceptionNode::OnClickCancel);
    if (!onCancel) {
        engine::log_error("quit app");
        engine::app().quit();
        return;
    }
    Ctrl(false);
    if (auto cb = std::exchange(onCancel, nullptr)) cb();
}

void ExceptionNode::SetOKTime(int count) {
    ENGINE_PATCH(&ExceptionNode::SetOKTime, count);
    // The button's own active flag tells which form is open: Show2 turns btnOK on and Show1 turns
    // it off. With the base label "Yes" and count 5 the result is "Yes(5)", and the next count
    // replaces it rather than adding to it.
    const bool twoButtons = btnOK.alive() && btnOK->game_object()->active_self();
    SetText(twoButtons ? txtOK : txtMidOK, baseOKStr + "(" + std::to_string(count) + ")");
}

// ---- ObbNode ----

ObbNode::ObbNode(engine::GameObject* go) {
    ENGINE_PATCH_CTOR(go);
    source = go;
    Ctrl(false);
}

// ---- ResUpdatePanel ----

std::string ResUpdatePanel::GetWord(const std::string& key) {
    ENGINE_PATCH_STATIC(&ResUpdatePanel::GetWord, key);
    auto* panel = _.live();
    if (!panel) return {};
    auto it = panel->_wordDic.find(key);
    return it == panel->_wordDic.end() ? std::string() : it->second;
}

void ResUpdatePanel::SetWord() {
    ENGINE_PATCH(&ResUpdatePanel::SetWord);
    // Cleared before loading, so a missing or bad table leaves no words from an earlier language;
    // GetWord then returns "".
    _wordDic.clear();
    const std::string path = "ResUpdate/word/" + UtilForMacro::LanguageName();
    auto text = engine::app().load_text_resource(path);
    if (!text) return;
    rapidjson::Document doc;
    auto parsed = engine::json::parse(doc, *text);
    std::string problem;
    if (!parsed)
        problem = "not valid JSON: " + parsed.describe();
    else if (!doc.IsObject())
        problem = "not a JSON object";
    else
        for (auto& m : doc.GetObject())
            if (!m.value.IsString()) {
                // One value that is not a string rejects the whole table. The check runs over all
                // members before the first is stored, so the dictionary is never half filled.
                problem = "the word \"" + engine::clip_for_log({m.name.GetString(), m.name.GetStringLength()}) +
                          "\" is not a text";
                break;
            }
    if (!problem.empty()) {
        engine::log_error("ResUpdatePanel.SetWord, " + path + ": " + problem, this);
        return;
    }
    for (auto& m : doc.GetObject())
        _wordDic[std::string(m.name.GetString(), m.name.GetStringLength())] =
            std::string(m.value.GetString(), m.value.GetStringLength());
}

void ResUpdatePanel::PlayStartDownloadAnimation() {
    ENGINE_PATCH(&ResUpdatePanel::PlayStartDownloadAnimation);
    if (auto* animator = _animator.live())
        animator->play("resUpdate");
    else
        engine::log_error("ResUpdatePanel.PlayStartDownloadAnimation, the screen has no Animator", this);
}

void ResUpdatePanel::awake() {
    ENGINE_PATCH(&ResUpdatePanel::awake);
    static constexpr const char* who = "ResUpdatePanel";
    // This and SetWord must come before the nodes are built: their constructors call GetWord,
    // which reads the table through this static reference.
    _ = this;
    SetWord();
    auto* go = game_object();
    // The node is made even when the child is missing; its constructor accepts null.
    mainUiNode = engine::make_object<MainNode>(Child(go, "MainNode", who));
    exceptionUiNode = engine::make_object<ExceptionNode>(Child(go, "ExceptionNode", who));
    obbUiNode = engine::make_object<ObbNode>(Child(go, "ObbNode", who));
    _animator = ComponentOf<engine::Animator>(go, "Animator", who);
    if (auto* music = bgm.live()) {
        // The volume is set before playback is scheduled, so the music does not begin at the
        // template's level.
        music->volume = VolumeFromText(engine::app().preferences().get_string(kVolumeKey));
        music->play_delayed(kMusicDelay);
    } else {
        engine::log_error("ResUpdatePanel, \"bgm\" names no AudioSource", this);
    }
}

void ResUpdatePanel::update() {
    ENGINE_PATCH(&ResUpdatePanel::update);
    // The helper has no frame callback of its own here; its Update advances only while this panel
    // receives updates.
    if (auto& helper = ResUpdateHelper::_) helper->Update();
}

void ResUpdatePanel::on_destroy() {
    ENGINE_PATCH(&ResUpdatePanel::on_destroy);
    // Cleared only if it still names this panel, so destroying an old screen does not disconnect a
    // newer one that has already awoken.
    if (_.get() == this) _ = nullptr;
    if (auto& helper = ResUpdateHelper::_) helper->Quit();
}

void ResUpdatePanel::on_application_quit() {
    ENGINE_PATCH(&ResUpdatePanel::on_application_quit);
    // Closing the application can reach Quit here and again from on_destroy, so Quit has to
    // tolerate a second call.
    if (auto& helper = ResUpdateHelper::_) helper->Quit();
}

}  // namespace Orlune::ResUpdate
