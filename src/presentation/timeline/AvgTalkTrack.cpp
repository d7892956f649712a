/*
 * Draws the story's dialogue lines while a timeline plays. A clip's playable carries the data of
 * its line; on each frame the track's mixer picks one line through HeaviestInput, rearranges the
 * panel if the line has changed and rewrites the visible text from the clip's local time. Shortly
 * before a line ends the mixer pauses the director, unless the AvgStoryManager above the panel is
 * on AutoPlay, and that manager's click handler resumes it. Panel elements are looked up once and
 * reused until the playable is destroyed.
 */
#include "presentation/timeline/AvgTalkTrack.h"

#include <algorithm>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/ui/selectable.h"
#include "presentation/timeline/HeaviestInput.h"
#include "resources/AssetBundleManager.h"

using engine::Playable;
using engine::Ref;
using engine::RichText;
using engine::Transform;

// Turns each backslash followed by n into one real line break. Other backslashes are kept as they
// are, including one at the end of the text.
std::string ExpandLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

Playable AvgTalkClip::create_playable(engine::PlayableGraph& graph, engine::GameObject*) {
    return graph.create<AvgTalkBehaviour>(0, template_);
}

Playable AvgTalkTrack::create_track_mixer(engine::PlayableGraph& graph, engine::GameObject*, int inputCount) {
    return graph.create<AvgTalkMixerBehaviour>(inputCount);
}

namespace {

constexpr const char* kHeadFolder = "ui/sprite/head/";

// A panel element; a missing one is named once, when the panel is first looked at.
template <class T>
Ref<T> element(Transform* panel, const char* path) {
    Transform* t = panel->find(path);
    T* c = t ? t->game_object()->get_component<T>() : nullptr;
    if (!c) OrluneLog::LogErrorFormat("AvgTalkMixerBehaviour.ProcessFrame, NOT find {0} under {1}", path, panel->name());
    return Ref<T>(c);
}

void set_active(Transform* panel, const char* path, bool on) {
    if (Transform* t = panel->find(path)) CUtil::SetActive(t, on);
}

void set_text(const Ref<RichText>& text, std::string s) {
    if (text.alive()) text->set_text(std::move(s));
}

AvgStoryManager* manager_above(Transform* t) {
    for (; t; t = t->parent())
        if (auto* m = t->game_object()->get_component<AvgStoryManager>()) return m;
    return nullptr;
}

}  // namespace

std::string AvgTalkMixerBehaviour::GetTypeWriterText(RichText* textMesh, const std::string& text, int length) {
    if (length < 1 || !textMesh) return "";
    const auto& info = textMesh->get_text_info(text);
    // Once length passes the character count the line is fully typed, and the text comes back
    // whole, without the padding added below.
    if (std::min(info.character_count, int(info.characters.size())) < length) return text;
    const int lines = info.line_count;
    // Through every byte of the character's spelling: a cut inside a multi-byte character would
    // leave broken UTF-8.
    const auto& c = info.characters[size_t(length - 1)];
    std::string cut = text.substr(0, std::min(text.size(), size_t(c.index + std::max(1, c.string_length))));
    int k = textMesh->get_text_info(cut).line_count;
    if (!cut.empty() && cut.back() == '\n') ++k;
    // Pads by the full text's line count. With three lines and a cut inside the first, k runs from
    // 1 to 4 and three breaks are added; a cut inside the last line still gets one.
    while (k <= lines) {
        cut += '\n';
        ++k;
    }
    return cut;
}

// Arranges the panel for a new line and leaves the spoken text to process_frame, which must have
// set _trackBindingTrans first. An aside uses storyPop alone, Normal and Think share normalPop,
// and any other kind falls to npcPop01.
void AvgTalkMixerBehaviour::SetUpLine(const AvgTalkBehaviour& line) {
    Transform* panel = _trackBindingTrans.get();
    CUtil::SetActive(panel, true);
    set_active(panel, "storyPop", line.isAside);
    set_active(panel, "talkPop", !line.isAside);
    if (line.isAside) return;
    const auto kind = line.talkBackType;
    if (kind != AvgTalkBackType::Normal && kind != AvgTalkBackType::Think) {
        set_active(panel, "talkPop/normalPop", false);
        set_active(panel, "talkPop/npcPop01", true);
        set_text(_otherNameText, line.speakerName);
        return;
    }
    set_active(panel, "talkPop/normalPop", true);
    set_active(panel, "talkPop/npcPop01", false);
    set_text(_speakerNameText, line.speakerName);
    Ref<engine::Sprite> head;
    auto* abm = AssetBundleManager::Instance.live();
    if (abm && !line.speakerHead.empty()) head = abm->Load<engine::Sprite>(kHeadFolder + line.speakerHead);
    if (_speakerPreHeadImage.alive()) _speakerPreHeadImage->set_enabled(false);
    if (_speakerHeadImage.alive()) {
        // When head is empty, as for a line that names none, the image is cleared and disabled so
        // that the previous speaker's face does not stay on screen.
        _speakerHeadImage->set_sprite(head.get());
        if (head) _speakerHeadImage->set_native_size();
        _speakerHeadImage->set_enabled(bool(head));
    }
    set_active(panel, "talkPop/normalPop/normalBack", kind == AvgTalkBackType::Normal);
    set_active(panel, "talkPop/normalPop/thinkBack", kind == AvgTalkBackType::Think);
}

void AvgTalkMixerBehaviour::process_frame(Playable playable, const engine::FrameData&, engine::Object* playerData) {
    auto* trans = dynamic_cast<Transform*>(playerData);
    if (!trans || trans->destroyed()) return;
    _trackBindingTrans = Ref<Transform>(trans);
    if (!_FirstFrameHappened) {
        _avgStoryManager = Ref<AvgStoryManager>(manager_above(trans));
        _asideText = element<RichText>(trans, "storyPop/storyText");
        _speakerNameText = element<RichText>(trans, "talkPop/normalPop/char/name/nameText");
        _talkText = element<RichText>(trans, "talkPop/normalPop/char/talkText");
        _speakerHeadImage = element<engine::Image>(trans, "talkPop/normalPop/Mask/currentHead");
        _speakerPreHeadImage = element<engine::Image>(trans, "talkPop/normalPop/Mask/currentHead/preHead");
        _otherNameText = element<RichText>(trans, "talkPop/npcPop01/npc01/name/nameText");
        _otherTalkText = element<RichText>(trans, "talkPop/npcPop01/npc01/talkText");
        _FirstFrameHappened = true;
    }

    Playable input;
    const AvgTalkBehaviour* line = HeaviestInput<AvgTalkBehaviour>(playable, &input);
    if (!line) {
        CUtil::SetActive(trans, false);
        // Forgetting the line makes the same one count as new when it returns, so SetUpLine runs
        // and switches the panel back on.
        _preInput = nullptr;
        return;
    }
    if (line != _preInput) SetUpLine(*line);
    const float time = float(input.time()), duration = float(input.duration());

    // This choice must follow the same split as SetUpLine, or the text would go to a popup that is
    // hidden.
    const Ref<RichText>& target = line->isAside                                   ? _asideText
                                  : line->talkBackType == AvgTalkBackType::Normal ? _talkText
                                  : line->talkBackType == AvgTalkBackType::Think  ? _talkText
                                                                                  : _otherTalkText;
    if (target.alive()) {
        std::string text = ExpandLineBreaks(line->text);
        // The typed length comes from clip time and not from a running counter, so a jump in the
        // timeline shows the right amount at once. Time 1.5 at speed 20 gives 30 characters; time
        // 0.04 gives 0.8, cut to 0, and an empty text. Speed 0 shows the whole text.
        if (line->isUseTypeWriter && line->speed != 0)
            text = GetTypeWriterText(target.get(), text, int(time * float(line->speed)));
        target->set_text(std::move(text));
    }

    float left = duration - time;
    auto* manager = _avgStoryManager.live();
    if (manager && !manager->AutoPlay && engine::App::get().is_playing() && left > 0 && left < PauseBeforeEnd &&
        std::find(_hasPausedTalkBehaviour.begin(), _hasPausedTalkBehaviour.end(), line) == _hasPausedTalkBehaviour.end()) {
        // Remembered because left is still inside the window right after a click resumes the
        // director, and the next frame would pause it again.
        _hasPausedTalkBehaviour.push_back(line);
        if (auto* director = playable.graph().resolver()) director->pause();
    }
    _preInput = line;
}

void AvgTalkMixerBehaviour::on_playable_destroy(Playable) { _FirstFrameHappened = false; }

void AvgStoryManager::awake() {
    ENGINE_PATCH(&AvgStoryManager::awake);
    _playableDirector = Ref<engine::PlayableDirector>(game_object()->get_component<engine::PlayableDirector>());
    Transform* button = transform()->find("avgTalk");
    auto* b = button ? button->game_object()->get_component<engine::Button>() : nullptr;
    if (!b) {
        OrluneLog::LogErrorFormat("AvgStoryManager.Awake, NOT find the button avgTalk under {0}", game_object()->name());
        return;
    }
    // The listener holds a Ref and checks it before the call, since the button could outlive this
    // component.
    Ref<AvgStoryManager> self(this);
    b->on_click->add_listener([self] {
        if (self.alive()) self->OnAnyClick();
    });
}

void AvgStoryManager::OnAnyClick() {
    ENGINE_PATCH(&AvgStoryManager::OnAnyClick);
    auto* d = _playableDirector.live();
    // A click while the director is playing does nothing, so it neither skips ahead nor completes
    // a text that is still being typed.
    if (d && d->state() == engine::PlayState::paused) d->resume();
}
