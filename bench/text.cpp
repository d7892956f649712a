// Text layout: a 200-character CJK/Latin rich text with tags, laid out fresh and looked at again.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/scene/world.h"
#include "engine/text/text_components.h"

using bench_support::allocations;

namespace {

using namespace engine;

// 200 characters once the tags are taken out.
std::string sample() {
    std::string s;
    const char* parts[] = {"<b>欢迎</b>来到<color=#ffcc00>小镇</color>, welcome to the <link=\"shop\">town shop</link>! ",
                           "今天的<size=120%>任务</size>是收集<i>十个</i>苹果, then talk to the baker. "};
    for (int i = 0; text::parse_markup(s, true).chars.size() < 200; ++i) s += parts[i % 2];
    auto chars = text::parse_markup(s, true).chars;
    return s.substr(0, static_cast<size_t>(chars[199].source_index + chars[199].source_length));
}

// A 400 x 600 rich-text label in a fresh world.
RichText* label() {
    auto go = GameObject::create("label", true);
    static_cast<RectTransform*>(go->transform())->set_size_delta({400, 600});
    return go->add_component<RichText>();
}

void BM_LayoutRichText(benchmark::State& state) {
    const std::string raw = sample();
    text::LayoutSettings s;
    s.font_size = 24;
    s.rect = {0, 0, 400, 600};
    text::layout(text::parse_markup(raw, true), s);  // faces opened, runs shaped once
    for (auto _ : state) {
        text::TextInfo info = text::layout(text::parse_markup(raw, true), s);
        benchmark::DoNotOptimize(info.characters.data());
    }
    state.counters["chars"] = 200;
}
BENCHMARK(BM_LayoutRichText)->Unit(benchmark::kMicrosecond);

// A component asked again about text that did not change: no layout, no allocation.
void BM_UnchangedTextAgain(benchmark::State& state) {
    World::get().reset();
    auto* t = label();
    t->set_text(sample());
    t->force_mesh_update();
    long before = allocations.load();
    int layouts = t->layout_count();
    for (auto _ : state) {
        t->force_mesh_update();
        benchmark::DoNotOptimize(t->text_info().character_count);
    }
    state.counters["layouts"] = t->layout_count() - layouts;
    state.counters["allocs"] = double(allocations.load() - before);
    World::get().reset();
}
BENCHMARK(BM_UnchangedTextAgain);

// The label's mesh built again after a change of text: layout plus a quad per glyph from the atlas.
void BM_RebuildRichTextMesh(benchmark::State& state) {
    World::get().reset();
    auto* t = label();
    const std::string texts[] = {sample(), sample() + " "};
    t->set_text(texts[1]);
    CanvasUpdateRegistry::get().perform_update();  // glyphs rendered into the atlas once
    int64_t meshes = CanvasUpdateRegistry::get().mesh_rebuilds();
    int i = 0;
    for (auto _ : state) {
        t->set_text(texts[i++ & 1]);
        CanvasUpdateRegistry::get().perform_update();
    }
    state.counters["meshes"] = double(CanvasUpdateRegistry::get().mesh_rebuilds() - meshes);
    state.counters["quads"] = double(t->mesh_vertices().size() / 4);
    World::get().reset();
}
BENCHMARK(BM_RebuildRichTextMesh)->Unit(benchmark::kMicrosecond);

// The rebuild pass over a label that did not change: no mesh, no layout, no allocation.
void BM_UnchangedTextFrame(benchmark::State& state) {
    World::get().reset();
    auto* t = label();
    t->set_text(sample());
    CanvasUpdateRegistry::get().perform_update();
    int64_t meshes = CanvasUpdateRegistry::get().mesh_rebuilds();
    int layouts = t->layout_count();
    long before = allocations.load();
    for (auto _ : state) CanvasUpdateRegistry::get().perform_update();
    state.counters["meshes"] = double(CanvasUpdateRegistry::get().mesh_rebuilds() - meshes);
    state.counters["layouts"] = t->layout_count() - layouts;
    state.counters["allocs"] = double(allocations.load() - before);
    World::get().reset();
}
BENCHMARK(BM_UnchangedTextFrame);

}  // namespace

BENCHMARK_MAIN();
