/*
 * Runs timelines on the sibling director and turns its stopped event into a call of the current
 * completion callback. At startup it plays the initial timeline and chains the looping one after
 * it, or starts the loop directly. Playing by name replaces the callback around a stop of the old
 * timeline, while a forced stop detaches from the event so that no completion is reported.
 */
#include "presentation/timeline/TimelineSwitcher.h"

#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"

using engine::DirectorWrapMode;

void TimelineSwitcher::awake() {
    _playableDirector = engine::Ref<engine::PlayableDirector>(game_object()->get_component<engine::PlayableDirector>());
    if (!_playableDirector) {
        OrluneLog::LogErrorFormat(this, "TimelineSwitcher.Awake, NOT find PlayableDirector component!");
        return;
    }
    Subscribe();
    if (initTimeline) {
        _playableDirector->play(initTimeline);
        if (initLoopTimeline) {
            // Runs when the initial timeline stops. A call to Play before then replaces this
            // callback, so the loop does not take over from the requested timeline.
            _completeCallback = [this] {
                if (_playableDirector) _playableDirector->play(initLoopTimeline, DirectorWrapMode::loop);
            };
        }
    } else if (initLoopTimeline) {
        _playableDirector->play(initLoopTimeline, DirectorWrapMode::loop);
    }
}

void TimelineSwitcher::on_destroy() { Unsubscribe(); }

void TimelineSwitcher::Subscribe() {
    // A nonzero _stoppedId means already subscribed, so repeated calls add no second listener.
    if (_playableDirector && !_stoppedId)
        _stoppedId = _playableDirector->stopped.add([this](engine::PlayableDirector& d) { OnComplete(d); });
}

void TimelineSwitcher::Unsubscribe() {
    if (_playableDirector && _stoppedId) _playableDirector->stopped.remove(_stoppedId);
    _stoppedId = 0;
}

bool TimelineSwitcher::Play(const std::string& assetName, int32_t mode, std::function<void()> completeCallback) {
    ENGINE_PATCH(&TimelineSwitcher::Play, assetName, mode, completeCallback);
    // The first asset with a matching name wins. If none matches, what is playing now and its
    // callback are left untouched.
    for (auto& asset : timelineAssetList) {
        if (!asset || asset->name() != assetName) continue;
        if (!_playableDirector) return false;
        // Cleared first, so the stop of what played before runs no callback.
        _completeCallback = nullptr;
        _playableDirector->stop();
        // Installed before play, so a stop raised as early as the start of playback still finds
        // it.
        _completeCallback = std::move(completeCallback);
        _playableDirector->play(asset, DirectorWrapMode(mode));
        return true;
    }
    OrluneLog::LogErrorFormat(this, "TimelineSwitcher.Play, NOT find timelineAsset named {0}", assetName);
    return false;
}

void TimelineSwitcher::ForceStop() {
    ENGINE_PATCH(&TimelineSwitcher::ForceStop);
    if (!_playableDirector) return;
    // Detached only for the stop itself. The callback stays stored and can still run on a later
    // stop, unless Play replaces it first.
    Unsubscribe();
    _playableDirector->stop();
    Subscribe();
}

void TimelineSwitcher::Pause() {
    ENGINE_PATCH(&TimelineSwitcher::Pause);
    if (_playableDirector) _playableDirector->pause();
}

void TimelineSwitcher::Resume() {
    ENGINE_PATCH(&TimelineSwitcher::Resume);
    if (_playableDirector) _playableDirector->resume();
}

void TimelineSwitcher::SetSignalListener(std::function<void(std::string)> handler) {
    ENGINE_PATCH(&TimelineSwitcher::SetSignalListener, handler);
    _signalHandler = std::move(handler);
}

void TimelineSwitcher::OnReceiveSignal(const std::string& msg) {
    ENGINE_PATCH(&TimelineSwitcher::OnReceiveSignal, msg);
    if (_signalHandler) _signalHandler(msg);
}

void TimelineSwitcher::Complete() {
    ENGINE_PATCH(&TimelineSwitcher::Complete);
    // Kept: a later stop of the same play runs it again. A copy, as it may replace itself.
    if (auto cb = _completeCallback) cb();
}
