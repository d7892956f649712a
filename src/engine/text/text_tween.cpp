/*
 * Turns the raw text into a list of cut positions once, then drives a 0 to 1 tween whose setter
 * puts a prefix of that text into the label.
 */
#include "engine/text/text_tween.h"

#include <cmath>
#include <memory>
#include <vector>

#include "engine/text/text_components.h"

namespace engine::tween {

Ref<Tweener<float>> type_text(Text* label, std::string end, float duration, bool rich_text) {
    // Where the raw text ends after each shown character: cutting there keeps tags whole.
    std::vector<size_t> ends;
    for (const text::MarkupChar& c : text::parse_markup(end, rich_text).chars)
        ends.push_back(size_t(c.source_index + c.source_length));
    auto raw = std::make_shared<const std::string>(std::move(end));
    Ref<Text> shown(label);
    auto t = to([] { return 0.0f; },
                [shown, raw, ends = std::move(ends)](float f) {
                    if (!shown) return;
                    // Rounds to the nearest character: "<b>Hi</b> there" has 8, so f = 0.25 shows
                    // 2 and cuts at 5, giving "<b>Hi".
                    auto n = size_t(std::lround(std::clamp(f, 0.0f, 1.0f) * float(ends.size())));
                    shown->set_text(n >= ends.size() ? *raw : raw->substr(0, n == 0 ? 0 : ends[n - 1]));
                },
                1.0f, duration);
    t->set_target(label);
    return t;
}

}  // namespace engine::tween
