#pragma once
// The update screen: a main node (step, size and version texts, a progress bar, the repair,
// validate and customer-service buttons) and one dialog that serves every prompt of the update.
// Texts come from the built-in word table "ResUpdate/word/<language>".
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/animation/animator.h"
#include "engine/audio/audio_source.h"
#include "engine/object/game_object.h"
#include "engine/ui/ui.h"

namespace Orlune::ResUpdate {

// The nodes are engine objects, so a patched method can hand the scripts the instance.
class UINode : public engine::Object {
    ENGINE_CLASS(UINode)
public:
    UINode() = default;
    // Takes back the click listeners the node added, so a button that outlives it calls nothing.
    virtual ~UINode();
    engine::Ref<engine::GameObject> source;
    // Shows (true) or hides (false) the node's object.
    void Ctrl(bool state);

protected:
    void Listen(const engine::Ref<engine::Button>& btn, std::function<void()> fn);

private:
    std::vector<std::pair<engine::Ref<engine::Button>, int>> listeners_;
};

class MainNode : public UINode {
    ENGINE_CLASS(MainNode)
public:
    explicit MainNode(engine::GameObject* go);

    std::map<std::string, engine::Ref<engine::Text>> txtDic;  // "txtABSize", "txtTip", "txtVersion"
    engine::Ref<engine::Image> barFront;
    engine::Ref<engine::Button> btnRepair;
    engine::Ref<engine::Button> btnValid;
    engine::Ref<engine::Button> btnCS;

    // The text txtKey = "" for an empty strKey, else the word strKey formatted with args.
    void SetTxt(const std::string& txtKey, const std::string& strKey, const std::vector<std::string>& args = {});
    void SetProgress(float rate);
    void SetDownloadInfo(bool isDownloading);
    // Tip "startGame", then the panel's onStartGame one frame later.
    void StartGame();
    void OnBtnRepair();
    void OnBtnValid();
    void OnBtnCS();
};

class ExceptionNode : public UINode {
    ENGINE_CLASS(ExceptionNode)
public:
    using Callback = std::function<void()>;
    explicit ExceptionNode(engine::GameObject* go);

    engine::Ref<engine::Text> txtHead;
    engine::Ref<engine::Text> txtCont;
    engine::Ref<engine::Text> txtOK;
    engine::Ref<engine::Text> txtMidOK;
    engine::Ref<engine::Button> btnCancel;
    engine::Ref<engine::Button> btnOK;
    engine::Ref<engine::Button> btnMidOK;
    Callback onCancel;
    Callback onOK;
    std::string baseOKStr;

    // The single-OK form.
    void Show1(const std::string& msg, Callback onOK);
    // The two-button form; an empty strOK labels the OK with the word "confim".
    void Show2(const std::string& msg, Callback onOK, Callback onCancel, const std::string& strOK = "");
    void OnClickOK();
    // Without a cancel callback the application quits.
    void OnClickCancel();
    // The OK label in use = baseOKStr + "(" + count + ")".
    void SetOKTime(int count);
};

class ObbNode : public UINode {
    ENGINE_CLASS(ObbNode)
public:
    explicit ObbNode(engine::GameObject* go);
};

class ResUpdatePanel : public engine::Behaviour {
    ENGINE_CLASS(ResUpdatePanel)
public:
    static inline engine::Ref<ResUpdatePanel> _{};

    engine::Ref<MainNode> mainUiNode;
    engine::Ref<ExceptionNode> exceptionUiNode;
    engine::Ref<ObbNode> obbUiNode;
    std::function<void()> onStartGame;
    engine::Ref<engine::AudioSource> bgm;  // assigned in the template
    engine::Ref<engine::Animator> _animator;
    std::map<std::string, std::string> _wordDic;

    // The live panel's word; "" when there is no panel or no such key.
    static std::string GetWord(const std::string& key);
    void SetWord();
    void PlayStartDownloadAnimation();

    void awake() override;
    void update() override;
    void on_destroy() override;
    void on_application_quit() override;
};

// The update screen, the update, its downloaders, records and configuration record (register_update.cpp).
void register_update_types();

}  // namespace Orlune::ResUpdate
