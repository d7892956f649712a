/*
 * Plays effects for UI controls and enabled objects, splitting a slash-separated name into cue
 * sheet and cue and handing both to the sound service after a delay. Clicks and toggle changes go
 * through DelayRealTime, which queues a closure that a frame hook fires once enough real time has
 * passed; SoundEffect waits in an engine routine instead. A cancellation token ties each queued
 * play to its component, so a newer trigger or the component's destruction drops a play that is
 * still waiting.
 */
#include "presentation/sound/SoundTrigger.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/routine.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/ui/selectable.h"
#include "presentation/sound/SoundManager.h"

namespace {

struct PendingDelay {
    double due;
    std::shared_ptr<CancellationTokenSource> token;
    std::function<void()> then;
};

std::vector<PendingDelay>& PendingDelays() {
    static std::vector<PendingDelay> list;
    return list;
}

// Fires the delays that are due, in the order they were made.
void RunDueDelays() {
    auto& list = PendingDelays();
    if (list.empty()) return;
    const double now = engine::App::get().clock().since_startup();
    std::vector<PendingDelay> due;
    // Due entries leave the shared list before any of them runs, because a callback may call
    // DelayRealTime and push to that list while it is being walked. Cancelled entries are dropped
    // here even when their time has not come.
    std::erase_if(list, [&](PendingDelay& d) {
        if (d.token && d.token->IsCancellationRequested()) return true;
        if (d.due > now) return false;
        due.push_back(std::move(d));
        return true;
    });
    // The token is read again because an earlier callback in this batch can cancel a later one.
    for (auto& d : due)
        if (!d.token || !d.token->IsCancellationRequested()) d.then();
}

// "ui/click/x": sheet "ui", cue "click"; false with fewer than two parts.
bool SplitSoundName(const std::string& name, std::string& sheet, std::string& cue) {
    auto slash = name.find('/');
    if (slash == std::string::npos) return false;
    sheet = name.substr(0, slash);
    auto next = name.find('/', slash + 1);
    // For ui/click/x the slashes sit at 2 and 8, so the cue is the 8 - 2 - 1 = 5 characters of
    // click. A name ending in its only slash still succeeds, with an empty cue.
    cue = name.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    return true;
}

SoundManager& SoundService() {
    auto* sm = SoundManager::get_Instance();
    // get_Instance only logs a missing or destroyed instance and still returns it, so both cases
    // are turned into an exception here.
    if (!sm || sm->destroyed()) throw std::runtime_error("the sound service SoundManager does not exist");
    return *sm;
}

}  // namespace

void DelayRealTime(float seconds, std::shared_ptr<CancellationTokenSource> token, std::function<void()> then) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        engine::App::get().add_frame_hook(engine::App::Phase::update, &RunDueDelays);
    }
    // A negative delay counts as zero. Even then the callback waits for the hook's next run and is
    // not called from inside this function.
    PendingDelays().push_back({engine::App::get().clock().since_startup() + std::max(0.0f, seconds), std::move(token),
                               std::move(then)});
}

// ---- SoundButton and SoundToggle ----

void SoundTriggerBase::PlaySoundIfEnabled() {
    if (SoundName.empty()) return;
    if (_cancellationTokenSource) _cancellationTokenSource->Cancel();
    auto token = std::make_shared<CancellationTokenSource>();
    _cancellationTokenSource = token;
    std::string sheet, cue;
    if (!SplitSoundName(SoundName, sheet, cue)) return;
    DelayPlaySoundAsync(DelayTime, sheet, cue, std::move(token));
}

void SoundTriggerBase::DelayPlaySoundAsync(float delay, const std::string& cueSheet, const std::string& cueName,
                                           std::shared_ptr<CancellationTokenSource> token) {
    engine::Ref<SoundTriggerBase> self(this);
    DelayRealTime(delay, token, [self, cueSheet, cueName, token] {
        if (!self.alive()) return;
        // An exception leaving this closure would end the loop in RunDueDelays, and the due delays
        // behind it, already off the list, would be lost.
        try {
            // The end callback settles this play's own cancellation source: by then a newer click
            // may have made the current one, which must stay cancellable.
            auto ended = [self, token] {
                token->Dispose();
                if (self->_cancellationTokenSource == token) self->_cancellationTokenSource.reset();
                self->_criAtomSource = nullptr;
            };
            auto* source = SoundService().PlayCustomSound(cueSheet, cueName, 1, false, 0, 0, ended, 0);
            self->_criAtomSource = source;
        } catch (const std::exception& e) {
            engine::log_error(std::string("Sound play failed: ") + e.what(), self.get());
        }
    });
}

void SoundTriggerBase::on_destroy() {
    if (_cancellationTokenSource) {
        _cancellationTokenSource->Cancel();
        _cancellationTokenSource->Dispose();
        _cancellationTokenSource.reset();
    }
}

void SoundButton::start() {
    auto* button = game_object()->get_component<engine::Button>();
    if (!button) {
        engine::log_error("SoundButton, the object has no Button", this);
        return;
    }
    // A click bound in the template keeps the button to itself.
    if (button->on_click->persistent_event_count() > 0) return;
    button->on_click->add_listener([self = this] { self->PlaySoundIfEnabled(); });
}

void SoundToggle::start() {
    auto* toggle = game_object()->get_component<engine::Toggle>();
    if (!toggle) {
        engine::log_error("SoundToggle, the object has no Toggle", this);
        return;
    }
    if (toggle->on_value_changed->persistent_event_count() > 0) return;
    toggle->on_value_changed->add_listener([self = this](bool on) { self->OnToggleValueChanged(on); });
}

// The new value is ignored, so switching on and switching off both play the sound.
void SoundToggle::OnToggleValueChanged(bool) {
    PlaySoundIfEnabled();
}

// ---- SoundEffect ----

namespace {

// The strings are taken by value because the coroutine outlives on_enable, where sheet and cue are
// locals.
engine::Routine DelayPlaySound(engine::Ref<SoundEffect> self, float delay, std::string cueSheet, std::string cueName) {
    co_yield engine::WaitSeconds{delay};
    auto ended = [self]() {
        if (!self.alive()) return;
        // The service reuses its sources, so a reference kept past the end could make on_disable
        // stop some other sound.
        self->_criAtomSource = nullptr;
        self->_playSoundCo = 0;
    };
    self->_criAtomSource = SoundService().PlayCustomSound(cueSheet, cueName, 1, false, 0, 0, ended, 0);
}

}  // namespace

void SoundEffect::on_enable() {
    if (SoundName.empty()) return;
    std::string sheet, cue;
    if (!SplitSoundName(SoundName, sheet, cue)) return;
    _playSoundCo = engine::start_routine(*this, DelayPlaySound(engine::Ref<SoundEffect>(this), DelayTime, sheet, cue));
}

void SoundEffect::on_disable() {
    if (_playSoundCo) engine::stop_routine(_playSoundCo);
    _playSoundCo = 0;
    if (auto* source = _criAtomSource.get()) {
        _criAtomSource = nullptr;
        SoundService().StopSound(source, 0);
    }
}

void register_sound_trigger_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_sound_types();
    using engine::reflect::Class;
    // The base comes before SoundButton and SoundToggle, which name it as their parent and add no
    // fields of their own.
    Class<SoundTriggerBase>::make<engine::Behaviour>("SoundTriggerBase")
        .exported(false)
        .field<&SoundTriggerBase::SoundName>("SoundName", true)
        .field<&SoundTriggerBase::DelayTime>("DelayTime", true);
    Class<SoundButton>::make<SoundTriggerBase>("SoundButton").exported(false);
    Class<SoundToggle>::make<SoundTriggerBase>("SoundToggle").exported(false);
    Class<SoundEffect>::make<engine::Behaviour>("SoundEffect")
        .field<&SoundEffect::SoundName>("SoundName", true)
        .field<&SoundEffect::DelayTime>("DelayTime", true);
}
