#pragma once
// The story dialogue track: each clip is one line; the mixer shows the line's pop-up on the bound
// dialogue panel, types its text out as the clip's time runs and pauses the director just before
// the line ends, so the player reads it and taps on (AvgStoryManager's continue button).
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/transform.h"
#include "engine/text/text_components.h"
#include "engine/timeline/timeline.h"
#include "engine/ui/image.h"

enum class AvgTalkBackType : int32_t { Normal = 0, Think = 1, Other = 2 };

struct AvgTalkBehaviour : engine::PlayableBehaviour {
    bool isAside = false;
    std::string speakerName;
    std::string speakerHead;
    AvgTalkBackType talkBackType = AvgTalkBackType::Normal;
    std::string text;
    engine::Color color{0, 0, 0, 1};
    int32_t fontSize = 25;
    bool isUseTypeWriter = true;
    int32_t speed = 5;
    float durationPerPage = 2;
};

class AvgTalkClip : public engine::PlayableAsset {
    ENGINE_CLASS(AvgTalkClip)
public:
    AvgTalkBehaviour template_;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* owner) override;
    engine::ClipCaps clip_caps() const override { return engine::ClipCaps::none; }
};

class AvgStoryManager;

class AvgTalkMixerBehaviour : public engine::PlayableBehaviour {
public:
    // A line within this many seconds of its end pauses the director.
    static constexpr float PauseBeforeEnd = 0.15f;

    engine::Ref<engine::Transform> _trackBindingTrans;
    engine::Ref<engine::RichText> _speakerNameText;
    engine::Ref<engine::Image> _speakerHeadImage;
    engine::Ref<engine::Image> _speakerPreHeadImage;
    engine::Ref<engine::RichText> _talkText;
    engine::Ref<engine::RichText> _otherNameText;
    engine::Ref<engine::RichText> _otherTalkText;
    engine::Ref<engine::RichText> _asideText;
    bool _FirstFrameHappened = false;
    const AvgTalkBehaviour* _preInput = nullptr;
    std::vector<const AvgTalkBehaviour*> _hasPausedTalkBehaviour;
    engine::Ref<AvgStoryManager> _avgStoryManager;

    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
    void on_playable_destroy(engine::Playable playable) override;

    // The first `length` laid-out characters of text (tags before them kept), padded with line
    // breaks so it takes at least as many lines as the whole text. Cuts only between characters.
    static std::string GetTypeWriterText(engine::RichText* textMesh, const std::string& text, int length);

private:
    void SetUpLine(const AvgTalkBehaviour& line);
};

class AvgTalkTrack : public engine::TrackAsset {
    ENGINE_CLASS(AvgTalkTrack)
public:
    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* owner, int inputCount) override;
};

// The story scene's continue button ("avgTalk" below it) resumes the paused director; AutoPlay
// lets the story run without pauses.
class AvgStoryManager : public engine::Behaviour {
    ENGINE_CLASS(AvgStoryManager)
public:
    bool AutoPlay = false;
    engine::Ref<engine::PlayableDirector> _playableDirector;

    void awake() override;
    void OnAnyClick();
};

// "\n" spelt as a backslash and an n becomes a line break.
std::string ExpandLineBreaks(const std::string& text);

ENGINE_VALUE_TYPE(AvgTalkBehaviour);
