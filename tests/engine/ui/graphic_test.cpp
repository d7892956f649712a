// The graphic base: the once-per-frame rebuild, the mesh builder, mesh effects, depth.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/instantiate.h"
#include "engine/scene/world.h"
#include "ui_fixture.h"

namespace {

using namespace engine;
using ui_testing::UiTest;

// Moves every vertex: x -> x * 2.
class DoubleX : public BaseMeshEffect {
public:
    // Works on the vertices where they are. Each one is read into a local, changed and written
    // back, so the count and the triangles stay as they were and a quad keeps its four shared
    // corners.
    void modify_mesh(VertexHelper& vh) override {
        UIVertex v;
        for (int i = 0; i < vh.current_vert_count(); ++i) {
            vh.populate_ui_vertex(v, i);
            v.position.x *= 2;
            vh.set_ui_vertex(v, i);
        }
    }
};

// Moves every vertex: x -> x + 1, through the triangle-list form an effect may replace.
class ShiftX : public BaseMeshEffect {
public:
    // The stream holds one vertex per index entry, so a quad of four vertices and six indices
    // comes back as six separate vertices. The stream is a copy of its own, so clearing the helper
    // does not lose it; without the clear the shifted triangles would be added after the old ones.
    void modify_mesh(VertexHelper& vh) override {
        std::vector<UIVertex> stream;
        vh.get_ui_vertex_stream(stream);
        for (auto& v : stream) v.position.x += 1;
        vh.clear();
        vh.add_ui_vertex_triangle_stream(stream);
    }
};

// A click area that draws nothing.
class EmptyGraphic : public Graphic {
protected:
    void on_populate_mesh(VertexHelper& vh) override { vh.clear(); }
};

using GraphicTest = UiTest;

TEST_F(GraphicTest, PlainGraphicIsAWhiteQuadOverItsRect) {
    // The pivot at {0, 0} puts the local rect at 0..100 by 0..40, so the expected positions are
    // plain sizes.
    auto* g = ui("G", {100, 40}, {0, 0})->add_component<Image>();
    g->color = {1, 0, 0, 0.5f};
    step();
    ASSERT_EQ(g->mesh_vertices().size(), 4u);
    EXPECT_EQ(g->mesh_indices(), (std::vector<int>{0, 1, 2, 2, 3, 0}));
    // Corners run bottom-left, top-left, top-right, bottom-right. The index list splits them along
    // the diagonal from corner 0 to corner 2.
    const Vector3 pos[] = {{0, 0, 0}, {0, 40, 0}, {100, 40, 0}, {100, 0, 0}};
    const Vector2 uv[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        auto& v = g->mesh_vertices()[size_t(i)];
        EXPECT_EQ(v.position, pos[i]) << i;
        EXPECT_EQ((Vector2{v.uv0.x, v.uv0.y}), uv[i]) << i;
        EXPECT_EQ(v.color.r, 255);
        EXPECT_EQ(v.color.g, 0);
        // 0.5 * 255 is 127.5, which must round up; cutting off the fraction would give 127.
        EXPECT_EQ(v.color.a, 128);
    }
    EXPECT_EQ(g->main_texture(), Graphic::white_texture());
    EXPECT_EQ(g->material(), Material::default_ui());
}

TEST_F(GraphicTest, RebuildsOncePerFrameAndNotAtAllWhenNothingChanged) {
    auto* g = ui("G", {10, 10})->add_component<Image>();
    step();
    // The later checks count from this baseline, so the number of rebuilds the first frame takes
    // does not matter.
    auto after_first = rebuilds();
    step(3);
    EXPECT_EQ(rebuilds(), after_first) << "a frame with no change rebuilt";

    // Many changes in one frame: one rebuild.
    g->set_vertices_dirty();
    g->set_all_dirty();
    g->set_type(Image::Type::filled);
    g->set_fill_method(Image::FillMethod::horizontal);
    step();
    EXPECT_EQ(rebuilds(), after_first + 1);

    // Fields written directly (as tweens and documents do) and rect changes are noticed.
    g->color.a = 0.25f;
    step();
    EXPECT_EQ(rebuilds(), after_first + 2);
    // 0.25 * 255 = 63.75, rounded to 64.
    EXPECT_EQ(g->mesh_vertices()[0].color.a, 64);
    rt(g)->set_size_delta({20, 10});
    step();
    EXPECT_EQ(rebuilds(), after_first + 3);
    // The default pivot is the centre, so a 20 x 10 rect has its top-right corner, vertex 2, at
    // half its size.
    EXPECT_EQ(g->mesh_vertices()[2].position, (Vector3{10, 5, 0}));
    // Also a plain field with no setter to mark the graphic. The image has been filled and
    // horizontal since the setters above, so the amount changes its mesh.
    g->fill_amount = 0.5f;
    step();
    EXPECT_EQ(rebuilds(), after_first + 4);
    // A direct write must be noticed once: idle frames after it may not see the same difference
    // again.
    step(2);
    EXPECT_EQ(rebuilds(), after_first + 4);
}

TEST_F(GraphicTest, DisabledGraphicsAreNotRebuiltAndDrawNothing) {
    auto* g = ui("G", {10, 10})->add_component<Image>();
    step();
    auto before = rebuilds();
    g->set_enabled(false);
    // Checked before any frame runs, so disabling itself has to empty the mesh.
    EXPECT_TRUE(g->mesh_vertices().empty());
    // Dirties the disabled graphic both ways, by call and by field, and the next frame must build
    // neither.
    g->set_vertices_dirty();
    g->color = {0, 0, 1, 1};
    step();
    EXPECT_EQ(rebuilds(), before);
    g->set_enabled(true);
    step();
    // Enabling leads to one rebuild, which picks up the blue written while the graphic was off.
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(g->mesh_vertices()[0].color.b, 255);
}

TEST_F(GraphicTest, GraphicDestroyedWhileQueuedIsSkipped) {
    auto* go = ui("G", {10, 10});
    auto* g = go->add_component<Image>();
    step();
    auto before = rebuilds();
    g->set_vertices_dirty();
    // Marking puts the graphic in the queue at once, so the destroy below really happens with an
    // entry pending.
    EXPECT_TRUE(CanvasUpdateRegistry::get().is_queued(*g));
    // Must come before the step: the frame then meets a queue whose graphic no longer exists, and
    // the unchanged count shows it was passed over.
    destroy_immediate(go);
    step();
    EXPECT_EQ(rebuilds(), before);
}

TEST_F(GraphicTest, MeshEffectsRunInComponentOrderAndRebuildWhenToggled) {
    auto* go = ui("G", {10, 10}, {0, 0});
    auto* g = go->add_component<Image>();
    // The order of these two calls decides the result: shifting first would turn the right edge 10
    // into (10 + 1) * 2 = 22.
    auto* doubling = go->add_component<DoubleX>();
    go->add_component<ShiftX>();
    step();
    // x * 2 then + 1: the right edge 10 goes to 21, the left 0 to 1.
    ASSERT_EQ(g->mesh_vertices().size(), 6u) << "the shift effect gives a triangle list";
    // After the stream form no vertex is shared, so the indices simply count up.
    EXPECT_EQ(g->mesh_indices(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g->mesh_vertices()[0].position.x, 1);
    // The first triangle is 0, 1, 2 of the quad, so stream vertex 2 is still the top-right corner.
    EXPECT_EQ(g->mesh_vertices()[2].position.x, 21);

    auto before = rebuilds();
    doubling->set_enabled(false);
    step();
    // Toggling the effect has to dirty the graphic on the same object; nothing else changed. Only
    // the shift is left, so 10 becomes 11.
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(g->mesh_vertices()[2].position.x, 11);
}

TEST_F(GraphicTest, GraphicThatPopulatesNothingStillTakesRaycasts) {
    auto* g = ui("Hit", {50, 50})->add_component<EmptyGraphic>();
    step();
    EXPECT_TRUE(g->mesh_vertices().empty());
    // The hit may not depend on vertices, since there are none. Only disabling the graphic takes
    // the hit away.
    EXPECT_TRUE(g->raycast({0, 0}, nullptr));
    g->set_enabled(false);
    EXPECT_FALSE(g->raycast({0, 0}, nullptr));
}

TEST_F(GraphicTest, DepthFollowsHierarchyOrderWithinEachCanvas) {
    auto* a = ui("A", {10, 10})->add_component<Image>();
    auto* b_go = ui("B", {10, 10});
    auto* b = b_go->add_component<Image>();
    auto* b_child = ui("BC", {10, 10}, {0.5f, 0.5f}, {}, b_go)->add_component<Image>();
    auto* nested_go = ui("Nested", {10, 10});
    nested_go->add_component<Canvas>();
    auto* n = ui("N", {10, 10}, {0.5f, 0.5f}, {}, nested_go)->add_component<Image>();
    step();
    // Numbers go parent first, then children, then the next sibling. N lies under another canvas,
    // so its count starts again at 0.
    EXPECT_EQ(a->depth(), 0);
    EXPECT_EQ(b->depth(), 1);
    EXPECT_EQ(b_child->depth(), 2);
    EXPECT_EQ(n->depth(), 0) << "a nested canvas numbers its own";
    EXPECT_EQ(n->canvas(), nested_go->get_component<Canvas>());

    // A now comes after B, BC and Nested. Its depth is 2 and not 3, because N is not counted in
    // the outer canvas.
    a->transform()->set_as_last_sibling();
    step();
    EXPECT_EQ(b->depth(), 0);
    EXPECT_EQ(a->depth(), 2);
    b->set_enabled(false);
    // Read without a step: disabling resets the depth to -1 immediately.
    EXPECT_EQ(b->depth(), -1);
}

TEST(VertexHelper, StreamsQuadsAndMeshes) {
    VertexHelper vh;
    UIVertex q[4];
    // Each x holds the vertex's own index, so a position tells later which vertex was copied.
    for (int i = 0; i < 4; ++i) q[i].position = {float(i), 0, 0};
    vh.add_ui_vertex_quad(q);
    // Stream indices are relative to the stream's own first vertex. Four vertices are already
    // there, so {0, 2, 1} is stored as 4, 6, 5.
    vh.add_ui_vertex_stream({q[0], q[1], q[2]}, {0, 2, 1});
    EXPECT_EQ(vh.current_vert_count(), 7);
    EXPECT_EQ(vh.indices(), (std::vector<int>{0, 1, 2, 2, 3, 0, 4, 6, 5}));
    std::vector<UIVertex> tris;
    vh.get_ui_vertex_stream(tris);
    ASSERT_EQ(tris.size(), 9u);
    // Entry 7 of the index list is 6, the third vertex of the stream, which is q[2].
    EXPECT_EQ(tris[7].position.x, 2);
    UIVertex out;
    // Seven vertices make 0 to 6 valid, so these two calls try the first index past each end.
    EXPECT_THROW(vh.populate_ui_vertex(out, 7), std::out_of_range);
    EXPECT_THROW(vh.set_ui_vertex(out, -1), std::out_of_range);

    Mesh mesh;
    vh.fill_mesh(mesh);
    // The mesh keeps shared vertices: 7 of them for 9 index entries.
    EXPECT_EQ(mesh.vertex_count(), 7);
    EXPECT_EQ(mesh.triangles.size(), 9u);
    EXPECT_EQ(mesh.vertices[3], (Vector3{3, 0, 0}));
    // The test never sets a color, so white is the vertex default.
    EXPECT_EQ(mesh.colors[0], Color::white());

    // Same size again: the storage is reused.
    const UIVertex* data = vh.vertices().data();
    vh.clear();
    vh.add_ui_vertex_quad(q);
    vh.add_ui_vertex_stream({q[0], q[1], q[2]}, {0, 2, 1});
    EXPECT_EQ(vh.vertices().data(), data);
}

TEST_F(GraphicTest, ImageFieldsFromDocuments) {
    content.write("scenes/Ui.json", R"({"objects": [{"name": "Canvas", "transform": {"rect": true},
        "components": [{"type": "Canvas"}],
        "children": [{"name": "Bar", "transform": {"rect": true},
                      "components": [{"type": "Image", "fields": {"type": 3, "fillMethod": 0, "fillOrigin": 1,
                                      "fillAmount": 0.25, "preserveAspect": true, "raycastTarget": false,
                                      "alphaHitTestMinimumThreshold": 0.5, "maskable": false}},
                                     {"type": "RectMask2D", "fields": {"padding": [1, 2, 3, 4]}}]}]}]})");
    // The numbers in the document are enum values: type 3 must arrive as filled and fillMethod 0
    // as horizontal. Values have to reach both the public fields and those held behind setters.
    ASSERT_TRUE(world().load_scene("Ui"));
    auto* bar = world().find("Canvas/Bar");
    ASSERT_NE(bar, nullptr);
    auto* img = bar->get_component<Image>();
    EXPECT_EQ(img->type(), Image::Type::filled);
    EXPECT_EQ(img->fill_method(), Image::FillMethod::horizontal);
    EXPECT_EQ(img->fill_origin(), 1);
    EXPECT_EQ(img->fill_amount, 0.25f);
    EXPECT_TRUE(img->preserve_aspect());
    EXPECT_FALSE(img->raycast_target);
    EXPECT_FALSE(img->maskable());
    EXPECT_EQ(img->alpha_hit_test_minimum_threshold, 0.5f);
    EXPECT_EQ(bar->get_component<RectMask2D>()->padding(), (Vector4{1, 2, 3, 4}));

    // Copies keep what the setters hold.
    auto copy = instantiate(bar);
    // The copy is checked through the getters, since these values are not public fields and would
    // fall back to defaults if the copy missed them.
    auto* copied = copy->get_component<Image>();
    EXPECT_EQ(copied->type(), Image::Type::filled);
    EXPECT_EQ(copied->fill_origin(), 1);
    EXPECT_TRUE(copied->preserve_aspect());
    EXPECT_FALSE(copied->maskable());

    content.write("scenes/Bad.json", R"({"objects": [{"transform": {"rect": true},
        "components": [{"type": "Image", "fields": {"fillAmount": "full"}}]}]})");
    // A string where a number belongs fails the whole load instead of leaving the field at its
    // default.
    EXPECT_FALSE(world().load_scene("Bad"));
}

}  // namespace
