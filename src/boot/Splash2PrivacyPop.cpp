/*
 * Wires the prompt's buttons and fades the splash out. The launcher is enabled by the end of the
 * fade or by the yes button, whichever comes first, and its start can run only then. The no button
 * quits the application, and the other two open their documents in a web view.
 */
#include "boot/Splash2PrivacyPop.h"

#include "core/BuildConfig.h"
#include "core/CUtil.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/tween/tween.h"

void Splash2PrivacyPop::start() {
    ENGINE_PATCH(&Splash2PrivacyPop::start);
    engine::Ref<Splash2PrivacyPop> self(this);
    auto on = [self](const engine::Ref<engine::Button>& b, void (Splash2PrivacyPop::*handler)()) {
        // A button left unset in the scene is skipped.
        if (b) b->on_click->add_listener([self, handler] { ((*self).*handler)(); });
    };
    on(btnNo, &Splash2PrivacyPop::OnClickBtnNo);
    on(btnYes, &Splash2PrivacyPop::OnClickBtnYes);
    on(btnProtocol, &Splash2PrivacyPop::OnClickBtnProtocol);
    on(btnPrivacy, &Splash2PrivacyPop::OnClickBtnPrivacy);
    CUtil::DOTween_DOFadeImage(splash.get(), 0, 0.5f, 2, engine::ease::linear, [self] { self->ShowPrivacy(); });
}

// Despite its name it shows no prompt: as the fade's callback it lets the launcher go on.
void Splash2PrivacyPop::ShowPrivacy() {
    ENGINE_PATCH(&Splash2PrivacyPop::ShowPrivacy);
    if (launcher) launcher->set_enabled(true);
}

void Splash2PrivacyPop::OnClickBtnNo() {
    ENGINE_PATCH(&Splash2PrivacyPop::OnClickBtnNo);
    engine::app().quit();
}

void Splash2PrivacyPop::OnClickBtnYes() {
    ENGINE_PATCH(&Splash2PrivacyPop::OnClickBtnYes);
    // The consent is stored before the launcher is enabled, so start-up code already finds it.
    engine::app().preferences().set_string("global_privacy_agree", "1|b");
    if (launcher) launcher->set_enabled(true);
    if (privacyPop) privacyPop->set_active(false);
}

void Splash2PrivacyPop::OnClickBtnPrivacy() {
    ENGINE_PATCH(&Splash2PrivacyPop::OnClickBtnPrivacy);
    CUtil::OpenUrlInWebView(build_config::privacy_policy_url, game_object());
}

void Splash2PrivacyPop::OnClickBtnProtocol() {
    ENGINE_PATCH(&Splash2PrivacyPop::OnClickBtnProtocol);
    CUtil::OpenUrlInWebView(build_config::user_agreement_url, game_object());
}
