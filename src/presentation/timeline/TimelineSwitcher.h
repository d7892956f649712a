#pragma once
// Plays a scene's timelines by name on the director beside it, with one completion callback at a
// time, and forwards signals to one handler.
#include <functional>
#include <string>
#include <vector>

#include "engine/object/component.h"
#include "engine/timeline/timeline.h"

class TimelineSwitcher : public engine::Behaviour {
    ENGINE_CLASS(TimelineSwitcher)
public:
    std::vector<engine::Ref<engine::TimelineAsset>> timelineAssetList;
    engine::Ref<engine::TimelineAsset> initTimeline;
    engine::Ref<engine::TimelineAsset> initLoopTimeline;
    engine::Ref<engine::PlayableDirector> _playableDirector;
    std::function<void()> _completeCallback;
    std::function<void(std::string)> _signalHandler;

    bool Play(const std::string& assetName, int32_t mode, std::function<void()> completeCallback);
    void ForceStop();
    void Pause();
    void Resume();
    void SetSignalListener(std::function<void(std::string)> handler);
    void OnReceiveSignal(const std::string& msg);
    void Complete();

protected:
    void awake() override;
    void on_destroy() override;

private:
    void OnComplete(engine::PlayableDirector&) { Complete(); }
    void Subscribe();
    void Unsubscribe();
    int _stoppedId = 0;
};
