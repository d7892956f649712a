#pragma once
// A canvas at the world origin with helpers for UI objects under it. It renders in world space,
// so it keeps its own place and size (an overlay canvas would cover the screen); with no camera
// a screen point is a world point.
#include "app_fixture.h"
#include "engine/object/rect_transform.h"
#include "engine/render/sprite.h"
#include "engine/ui/ui.h"

namespace ui_testing {

using namespace engine;

class UiTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_ui_types();
        register_graphic_types();
        canvas_go = GameObject::create("Canvas", true);
        canvas_go->add_component<Canvas>()->set_render_mode(RenderMode::world_space);
        rt(canvas_go.get())->set_size_delta({400, 400});
        rt(canvas_go.get())->set_local_position({});  // placed over the screen while it was an overlay
    }

    static RectTransform* rt(GameObject* go) { return dynamic_cast<RectTransform*>(go->transform()); }
    static RectTransform* rt(Component* c) { return rt(c->game_object()); }

    // A UI object of the given size, pivot and local position under parent (the canvas by default).
    GameObject* ui(const char* name, Vector2 size, Vector2 pivot = {0.5f, 0.5f}, Vector3 pos = {},
                   GameObject* parent = nullptr) {
        auto go = GameObject::create(name, true);
        go->transform()->set_parent((parent ? parent : canvas_go.get())->transform(), false);
        auto* r = rt(go.get());
        r->set_size_delta(size);
        r->set_pivot(pivot);
        r->set_local_position(pos);
        return go.get();
    }

    // A texture whose pixels are all c.
    static Ref<Texture2D> texture(int w, int h, Color c = Color::white()) {
        auto t = make_object<Texture2D>(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t->set_pixel(x, y, c);
        t->apply();
        return t;
    }

    int64_t rebuilds() const { return CanvasUpdateRegistry::get().mesh_rebuilds(); }

    Ref<GameObject> canvas_go;
};

}  // namespace ui_testing
