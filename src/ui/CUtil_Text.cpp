// CUtil's text members: measuring a rich text and typing one out.
#include <utility>

#include "core/CUtil.h"
#include "core/ListPool.h"
#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"
#include "engine/text/text_components.h"
#include "engine/tween/tween.h"

using engine::Ref;
using engine::RichText;

engine::Vector2 CUtil::GetTextSize(RichText* textMesh, std::optional<std::string> txt) {
    ENGINE_PATCH_STATIC(&CUtil::GetTextSize, textMesh, txt);
    if (!CheckObj(textMesh)) return {};
    engine::GameObject* go = textMesh->game_object();
    // A text never laid out has no font yet: it is shown once so that it takes one.
    bool hideAgain = false;
    if (!textMesh->font_asset()) {
        hideAgain = !go->active_self();
        SetActive(textMesh, true);
        if (!go->active_in_hierarchy())
            OrluneLog::LogErrorFormat(textMesh, "CUtil.GetTextSize, textMesh {0} 在使用前需要active过", textMesh);
    }
    if (txt) textMesh->set_text(std::move(*txt));
    engine::Rect r = textMesh->layout_rect();
    engine::Vector2 size = textMesh->preferred_values(textMesh->text(), r.width, r.height);
    if (hideAgain) SetActive(textMesh, false);
    return size;
}

namespace {
size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}
}  // namespace

Ref<engine::Tween> CUtil::DOTween_DOTextBySpeed(RichText* textUGUI, const std::string& txt, float speed,
                                                std::function<void()> completeCallback,
                                                std::function<void(std::string)> UpdateCallback) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOTextBySpeed, textUGUI, txt, speed, completeCallback, UpdateCallback);
    if (!CheckObj(textUGUI)) return {};
    Ref<RichText> label(textUGUI);
    // Laid out at its final size, so that the line count matches what the steps show.
    const bool autoSizing = label->auto_sizing();
    label->set_auto_sizing(false);
    const engine::text::TextInfo& info = label->get_text_info(txt);
    const int fullLines = info.line_count;
    std::string parsed = info.parsed_text();
    // Per laid-out character: where its source starts in txt and how long it is there.
    using CharMap = ListPool<std::pair<int, int>>;
    std::shared_ptr<CharMap::List> map = CharMap::Get();
    map->reserve(info.characters.size());
    for (const auto& c : info.characters) map->emplace_back(c.index, c.string_length);
    const float length = float(map->size());
    label->set_text("");

    auto show = [label, txt, map, fullLines, UpdateCallback](const std::string& prefix) {
        if (prefix.empty() || !label) return;
        size_t n = code_points(prefix);
        if (n > map->size()) return;
        auto [index, len] = (*map)[n - 1];
        size_t rawEnd = size_t(index) + size_t(len);
        if (rawEnd > txt.size()) return;
        // Tags that open before the character come with it; closing tags after it wait.
        std::string raw = txt.substr(0, rawEnd);
        if (UpdateCallback) UpdateCallback(raw);
        int lines = label->get_text_info(raw).line_count + (raw.back() == '\n' ? 1 : 0);
        // Padded to the whole text's lines, so that the block keeps its height while it grows.
        for (int k = lines; k <= fullLines; ++k) raw += '\n';
        label->get_text_info(std::move(raw));
    };
    // A speed of 0 or less would never end: the text is typed at once instead.
    const bool atOnce = !(speed > 0);
    auto t = engine::tween::to([label] { return label->text(); }, std::move(show), std::move(parsed),
                               atOnce ? 0.0f : length / speed);
    t->set_ease(engine::ease::linear);
    if (completeCallback) t->on_complete(std::move(completeCallback));
    t->on_kill([map] { CharMap::Release(map); });
    label->set_auto_sizing(autoSizing);
    t->set_target(label->game_object());
    if (atOnce) t->complete();
    return t;
}
