/*
 * Shows the text of the heaviest clip in the bound label and restores the label's own values when
 * no clip has weight. The mixer saves colour, size and text before its first write, and on each
 * later frame either applies the current clip or puts those values back. The typed portion is
 * computed afresh from the clip's local time, so scrubbing backwards works like playing forwards.
 */
#include "presentation/timeline/TextSwitcherTrack.h"

#include <algorithm>

#include "presentation/timeline/AvgTalkTrack.h"
#include "presentation/timeline/HeaviestInput.h"

using engine::Playable;
using engine::RichText;

Playable TextSwitcherClip::create_playable(engine::PlayableGraph& graph, engine::GameObject*) {
    return graph.create<TextSwitcherBehaviour>(0, template_);
}

Playable TextSwitcherTrack::create_track_mixer(engine::PlayableGraph& graph, engine::GameObject*, int inputCount) {
    return graph.create<TextSwitcherMixerBehaviour>(inputCount);
}

std::string TextSwitcherMixerBehaviour::GetTypeWriterText(const std::string& text, float currentTime, int32_t speed,
                                                          float durationPerPage) {
    auto* label = m_TrackBinding.live();
    if (speed <= 0 || !label) return "";
    const auto& info = label->get_text_info(text);
    const int count = std::min(info.character_count, int(info.characters.size()));
    const float step = 1.0f / float(speed);
    float sum = 0;
    int pageStart = 0, typed = count;
    bool stopped = false;
    for (int i = 0; i < count; ++i) {
        const bool lineBreak = info.characters[size_t(i)].character == U'\n';
        sum += lineBreak ? durationPerPage : step;
        // With speed 5 and a page time of 2, "ab\ncd" has its characters due at 0.2, 0.4, 2.4, 2.6
        // and 2.8. At time 0.5 the loop stops at the line break, leaving "ab".
        if (sum >= currentTime) {
            typed = i;
            stopped = true;
            break;
        }
        // The page turns only once the next page's first character is due. In the same example,
        // time 2.5 still shows "ab", while 2.7 shows "c", so no empty page appears in between.
        if (lineBreak && sum + step < currentTime) pageStart = i + 1;
    }
    if (stopped && typed == 0) return "";
    // Source ranges are clamped to the text and never run backwards.
    auto clamp = [&](size_t at) { return std::min(at, text.size()); };
    const size_t start = pageStart < count ? clamp(size_t(info.characters[size_t(pageStart)].index)) : text.size();
    if (!stopped) return text.substr(start);
    const auto& last = info.characters[size_t(typed - 1)];
    const size_t end = std::max(start, clamp(size_t(last.index) + size_t(std::max(1, last.string_length))));
    std::string out = text.substr(start, end - start);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const size_t pageEnd = text.find('\n', start);
    const std::string page = text.substr(start, pageEnd == std::string::npos ? std::string::npos : pageEnd - start);
    const int pageLines = label->get_text_info(page).line_count;
    // Adds one line break more than the lines still lacking: one typed line of a page that wraps
    // to two gets two breaks. This keeps the line total steady while the page fills.
    for (int k = label->get_text_info(out).line_count; k <= pageLines; ++k) out += '\n';
    return out;
}

void TextSwitcherMixerBehaviour::RestoreDefaults() {
    auto* label = m_TrackBinding.live();
    if (!label || !m_FirstFrameHappened) return;
    label->color = m_DefaultColor;
    label->set_font_size(m_DefaultFontSize);
    label->set_text(m_DefaultText);
}

void TextSwitcherMixerBehaviour::process_frame(Playable playable, const engine::FrameData&, engine::Object* playerData) {
    auto* label = dynamic_cast<RichText*>(playerData);
    if (!label || label->destroyed()) return;
    // Set before anything else, because both RestoreDefaults and GetTypeWriterText reach the label
    // through this reference.
    m_TrackBinding = engine::Ref<RichText>(label);
    if (!m_FirstFrameHappened) {
        m_DefaultColor = label->color;
        m_DefaultFontSize = label->font_size();
        m_DefaultText = label->text();
        m_FirstFrameHappened = true;
    }
    Playable input;
    const TextSwitcherBehaviour* current = HeaviestInput<TextSwitcherBehaviour>(playable, &input);
    if (!current) {
        RestoreDefaults();
        return;
    }
    const float time = float(input.time());
    std::string text = ExpandLineBreaks(current->text);
    // Speed 0 shows the whole text at once; a negative speed goes through the typewriter and gives
    // an empty string.
    if (current->isUseTypeWriter && current->speed != 0)
        text = GetTypeWriterText(text, time, current->speed, current->durationPerPage);
    label->set_text(std::move(text));
    label->color = current->color;
    label->set_font_size(float(current->fontSize));
}

void TextSwitcherMixerBehaviour::on_playable_destroy(Playable) {
    RestoreDefaults();
    // Cleared after the restore, which does nothing without this flag; a later first frame then
    // saves the defaults anew.
    m_FirstFrameHappened = false;
}
