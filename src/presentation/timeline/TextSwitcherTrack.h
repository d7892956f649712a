#pragma once
// Writes the current clip's text into a bound rich text with the clip's colour and size, typed
// out page by page (each line a page); outside the clips the text's own values come back.
#include <string>

#include "engine/math/math.h"
#include "engine/text/text_components.h"
#include "engine/timeline/timeline.h"

struct TextSwitcherBehaviour : engine::PlayableBehaviour {
    engine::Color color{1, 1, 1, 1};
    int32_t fontSize = 14;
    std::string text;
    bool isUseTypeWriter = true;
    int32_t speed = 5;
    float durationPerPage = 2;
};

class TextSwitcherClip : public engine::PlayableAsset {
    ENGINE_CLASS(TextSwitcherClip)
public:
    TextSwitcherBehaviour template_;

    engine::Playable create_playable(engine::PlayableGraph& graph, engine::GameObject* owner) override;
    engine::ClipCaps clip_caps() const override { return engine::ClipCaps::blending; }
};

class TextSwitcherMixerBehaviour : public engine::PlayableBehaviour {
public:
    engine::Color m_DefaultColor;
    float m_DefaultFontSize = 0;
    std::string m_DefaultText;
    engine::Ref<engine::RichText> m_TrackBinding;
    bool m_FirstFrameHappened = false;

    void process_frame(engine::Playable playable, const engine::FrameData& info, engine::Object* playerData) override;
    void on_playable_destroy(engine::Playable playable) override;

    // The page typed by currentTime at speed characters per second; a finished page stays
    // durationPerPage seconds before the next replaces it. Padded to the page's line count.
    std::string GetTypeWriterText(const std::string& text, float currentTime, int32_t speed, float durationPerPage);

private:
    void RestoreDefaults();
};

class TextSwitcherTrack : public engine::TrackAsset {
    ENGINE_CLASS(TextSwitcherTrack)
public:
    engine::Playable create_track_mixer(engine::PlayableGraph& graph, engine::GameObject* go, int inputCount) override;
};

ENGINE_VALUE_TYPE(TextSwitcherBehaviour);
