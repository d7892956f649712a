#pragma once
// The splash over the first scene and the privacy prompt beside it: the fade's end enables the
// launcher; the prompt never holds start-up back.
#include "boot/Launcher.h"
#include "engine/ui/ui.h"

class Splash2PrivacyPop : public engine::Behaviour {
    ENGINE_CLASS(Splash2PrivacyPop)
public:
    engine::Ref<engine::Image> splash;
    engine::Ref<Launcher> launcher;
    engine::Ref<engine::GameObject> privacyPop;
    engine::Ref<engine::Button> btnNo;
    engine::Ref<engine::Button> btnYes;
    engine::Ref<engine::Button> btnProtocol;
    engine::Ref<engine::Button> btnPrivacy;

    void start() override;
    void ShowPrivacy();
    void OnClickBtnNo();
    void OnClickBtnYes();
    void OnClickBtnPrivacy();
    void OnClickBtnProtocol();
};
