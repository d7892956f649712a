// The frame as the cameras and canvases show it: what to draw, in which order, through which
// projection. The pixels themselves are raster.cpp's.
#include <algorithm>
#include <cmath>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline.h"
#include "engine/render/raster.h"
#include "engine/render/renderer.h"
#include "engine/render/sorting_layer.h"
#include "engine/scene/world.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/mask.h"

namespace engine {

namespace {

// Where world space lands in the target: a camera's projection, or screen pixels (overlay).
struct Projection {
    // None for overlay canvases, whose world x and y are taken as target pixels as they stand.
    const Camera* camera = nullptr;
    // Screen pixels to target pixels, for targets of another size than the screen's.
    float scale_x = 1, scale_y = 1;
    // Returns false for a point that has no place in the picture; out is written even then and
    // must not be used. A perspective camera takes depths from its near plane on. An orthographic
    // one also takes points behind itself, down to minus its far plane. Nothing is refused for
    // lying too far away.
    bool project(Vector3 world, Vector2& out) const {
        if (!camera) {
            out = {world.x, world.y};
            return true;
        }
        Vector3 s = camera->world_to_screen_point(world);
        out = {s.x * scale_x, s.y * scale_y};
        // Behind the camera a point has no place on the screen.
        return s.z >= (camera->orthographic ? -camera->far_clip_plane : camera->near_clip_plane) &&
               std::isfinite(s.x) && std::isfinite(s.y);
    }
};

// A vertex before projection; clipping against a rectangular mask works in its clip space.
struct SceneVertex {
    Vector3 world;
    Vector2 clip;  // position in the mask's clip space
    Color color;
    Vector2 uv;
};

// Mixes every attribute by the same t, so a corner made by clipping carries the position, colour
// and uv that the uncut edge had at that point. This happens in world space, before projection.
SceneVertex lerp(const SceneVertex& a, const SceneVertex& b, float t) {
    auto l = [t](float x, float y) { return x + (y - x) * t; };
    return {{l(a.world.x, b.world.x), l(a.world.y, b.world.y), l(a.world.z, b.world.z)},
            {l(a.clip.x, b.clip.x), l(a.clip.y, b.clip.y)},
            {l(a.color.r, b.color.r), l(a.color.g, b.color.g), l(a.color.b, b.color.b), l(a.color.a, b.color.a)},
            {l(a.uv.x, b.uv.x), l(a.uv.y, b.uv.y)}};
}

// Keeps the part of a convex polygon on one side of an axis line.
void clip_polygon(std::vector<SceneVertex>& poly, std::vector<SceneVertex>& scratch, int axis, float limit,
                  bool keep_above) {
    // Walks the edges a to b in order, keeping a when it is inside and adding the crossing point
    // when the edge changes sides. The corner order is therefore preserved and the result stays
    // convex, which the fan in emit needs. An empty polygon stays empty.
    scratch.clear();
    // A vertex exactly on the limit counts as inside, so a polygon that only touches the line from
    // the kept side loses nothing.
    auto inside = [&](const SceneVertex& v) {
        float c = axis == 0 ? v.clip.x : v.clip.y;
        return keep_above ? c >= limit : c <= limit;
    };
    for (size_t i = 0; i < poly.size(); ++i) {
        const SceneVertex& a = poly[i];
        const SceneVertex& b = poly[(i + 1) % poly.size()];
        bool ina = inside(a), inb = inside(b);
        if (ina) scratch.push_back(a);
        if (ina != inb) {
            // The ends lie on different sides here, so cb - ca cannot be zero. For example, with
            // limit 4 and keep_above, an edge from 2 to 10 crosses at t = (4 - 2) / (10 - 2) =
            // 0.25, which is 2 + 8 * 0.25 = 4.
            float ca = axis == 0 ? a.clip.x : a.clip.y, cb = axis == 0 ? b.clip.x : b.clip.y;
            scratch.push_back(lerp(a, b, (limit - ca) / (cb - ca)));
        }
    }
    poly.swap(scratch);
}

// Draws one frame and is then thrown away: collect only appends to canvases_ and renderers_, and
// nothing empties them, so a second draw_frame on the same drawer would draw everything twice.
// Cameras, passes and canvases all end in emit, which projects the vertices and hands triangles to
// the target in out_. The lists hold plain pointers, so no collected object may be destroyed while
// the frame is drawn.
class FrameDrawer {
public:
    explicit FrameDrawer(RasterTarget& target) : target_(target) {}

    void draw_frame();

private:
    // The sort keys of one renderer, worked out once so that the comparisons need no lookups.
    struct Sorted {
        Renderer* renderer;
        int layer_value;
        int order;
        float distance;
    };

    void collect(GameObject& go);
    void draw_camera(Camera& cam, const std::vector<Canvas*>& canvases);
    // The renderers the camera sees (and the filter takes), in drawing order.
    std::vector<Renderer*> sorted_renderers(const Camera& cam, const FilteringSettings* filter) const;
    DrawState camera_state(const Camera& cam, float scale_x, float scale_y) const;
    // A pass's draw of the scene into a target of its own.
    void draw_for_pass(Camera& cam, RenderTexture& rt, const DrawingSettings& drawing, const FilteringSettings& filter);
    void draw_renderer(Renderer& r, const Projection& proj, const DrawState& base, const Material* override_material);
    void draw_canvas(Canvas& canvas, const Projection& proj, const DrawState& base);
    void draw_ui_subtree(GameObject& go, const Canvas& root, const Projection& proj, const DrawState& base,
                         int mask_level);
    void draw_graphic(Graphic& g, const Projection& proj, DrawState state);
    void emit(std::vector<SceneVertex>& verts, const std::vector<int>& indices, const Rect* clip,
              const Projection& proj, const DrawState& state);

    RasterTarget& target_;
    // Must stay declared after target_, since members are initialised in declaration order and
    // this takes the address of what target_ refers to.
    RasterTarget* out_ = &target_;  // where emit draws
    std::vector<Canvas*> canvases_;  // root canvases and those that override sorting
    std::vector<Renderer*> renderers_;
    // Reused buffers.
    std::vector<SceneVertex> scene_verts_, poly_, scratch_;
    std::vector<RasterVertex> raster_verts_;
    // Serves twice: draw_renderer gathers a renderer's own indices here, and emit builds the
    // indices of cut or thinned-out triangles here.
    std::vector<int> raster_indices_;
};

// Walks the hierarchy parent first, then children in order. An inactive object ends the walk for
// its whole subtree. The order matters later: renderers that tie on every sort key are drawn in
// the order found here.
void FrameDrawer::collect(GameObject& go) {
    if (!go.active_in_hierarchy()) return;
    for (auto& c : go.components()) {
        if (auto* canvas = dynamic_cast<Canvas*>(c.get())) {
            // Nested canvases without sorting of their own are left out, because draw_ui_subtree
            // reaches them through the canvas above.
            if (canvas->is_active_and_enabled() && (canvas->override_sorting || canvas->is_root_canvas()))
                canvases_.push_back(canvas);
        } else if (auto* r = dynamic_cast<Renderer*>(c.get())) {
            if (r->is_visible()) renderers_.push_back(r);
        }
    }
    for (auto& child : go.transform()->children()) collect(*child);
}

void FrameDrawer::draw_frame() {
    // Comes first because draw_graphic reads the built meshes; without it, graphics changed since
    // the last rebuild would draw their old shape.
    CanvasUpdateRegistry::get().perform_update();
    // Opaque black is what remains wherever no camera clears or draws.
    target_.clear_color({0, 0, 0, 1});
    auto& world = World::get();
    std::vector<Scene*> scenes = world.loaded_scenes();
    // The kept scene is not among the loaded ones, so it is added by hand; the null test below
    // covers an entry that is none.
    scenes.push_back(world.kept_scene());
    for (Scene* s : scenes)
        if (s)
            for (auto& root : s->root_objects()) collect(*root);
    // Both loops below walk this list in order, the cameras and then the overlays, so it has to be
    // sorted before either starts.
    sort_for_drawing(canvases_);

    register_pipeline_shader_programs();
    // Cameras with a target texture of their own do not contribute to this picture.
    for (Camera* cam : Camera::all())
        if (!cam->target_texture) draw_camera(*cam, canvases_);

    // Left at its defaults: no viewport limits the overlays and the stencil test passes
    // everywhere.
    DrawState overlay;
    for (Canvas* c : canvases_)
        if (!canvas_sorting(*c).camera && c->root_canvas()->render_mode() != RenderMode::world_space)
            draw_canvas(*c, Projection{}, overlay);
    render_pipeline::frame_end();
}

// Turns the camera's viewport into the clip rectangle of its draws, scaled for targets of another
// size than the screen.
DrawState FrameDrawer::camera_state(const Camera& cam, float scale_x, float scale_y) const {
    Rect px = cam.pixel_rect();
    DrawState base;
    base.clip_x0 = int(std::lround(px.x * scale_x));
    base.clip_y0 = int(std::lround(px.y * scale_y));
    // The far edge is rounded as a position, not as a rounded width added to x0, so neighbouring
    // viewports meet without a gap or overlap. A viewport from 0 to 400.5 ends at pixel 401, and
    // one starting at 400.5 begins there.
    base.clip_x1 = int(std::lround((px.x + px.width) * scale_x));
    base.clip_y1 = int(std::lround((px.y + px.height) * scale_y));
    return base;
}

std::vector<Renderer*> FrameDrawer::sorted_renderers(const Camera& cam, const FilteringSettings* filter) const {
    // The & 31 keeps the shift within the 32 bits of the mask.
    auto sees = [&cam](const GameObject& go) { return (cam.culling_mask & (1 << (go.layer() & 31))) != 0; };
    std::vector<Sorted> sorted;
    for (Renderer* r : renderers_) {
        if (!sees(*r->game_object())) continue;
        if (filter) {
            if ((filter->layer_mask & (1 << (r->game_object()->layer() & 31))) == 0) continue;
            Material* m = r->shared_material();
            // A renderer without a material is filtered as if its queue were 2000.
            int queue = m ? m->render_queue : 2000;
            if (queue < filter->render_queue_min || queue > filter->render_queue_max) continue;
        }
        int layer_id = r->sorting_layer_id(), order = r->sorting_order();
        // A sorting group replaces the renderer's own layer and order, but distance is still
        // measured for each renderer, so members of a group are sorted among themselves by depth.
        if (SortingGroup* g = SortingGroup::of(*r)) layer_id = g->sorting_layer_id(), order = g->sorting_order();
        // Depth is taken at the centre of the bounds, so a large or tilted renderer sorts as a
        // whole by that one point.
        Vector3 centre = r->transform()->transform_point(r->local_bounds().center);
        sorted.push_back({r, sorting_layer::value_of(layer_id), order, cam.world_to_viewport_point(centre).z});
    }
    // Layer outweighs order and order outweighs distance: layer value 0 with order 5 draws before
    // layer value 1 with order 0. Within equal keys the farther one draws first, so nearer ones
    // blend over it. The sort is stable, so full ties keep the order collect found them in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.layer_value != b.layer_value) return a.layer_value < b.layer_value;
        if (a.order != b.order) return a.order < b.order;
        return a.distance > b.distance;
    });
    std::vector<Renderer*> out;
    out.reserve(sorted.size());
    for (auto& s : sorted) out.push_back(s.renderer);
    return out;
}

void FrameDrawer::draw_for_pass(Camera& cam, RenderTexture& rt, const DrawingSettings& drawing,
                                const FilteringSettings& filter) {
    // The target's pixels are drawn in place: lent to a raster target of their size meanwhile.
    RasterTarget scratch(rt.width(), rt.height());
    // From here to the second swap the texture's pixels live in scratch, and emit is pointed at it
    // through out_. Both must be put back before returning, or the texture would keep the scratch
    // buffer and later draws would go to a target that no longer exists.
    scratch.color_buffer().swap(rt.pixels());
    RasterTarget* saved = out_;
    out_ = &scratch;
    // The camera projects to screen pixels, so positions shrink or grow with the texture: for a
    // frame 800 wide and a texture 400 wide, sx is 0.5 and x = 600 lands at 300. The viewport is
    // scaled by the same factors.
    float sx = float(rt.width()) / float(target_.width()), sy = float(rt.height()) / float(target_.height());
    Projection proj{&cam, sx, sy};
    DrawState base = camera_state(cam, sx, sy);
    for (Renderer* r : sorted_renderers(cam, &filter)) draw_renderer(*r, proj, base, drawing.override_material.get());
    out_ = saved;
    scratch.color_buffer().swap(rt.pixels());
}

void FrameDrawer::draw_camera(Camera& cam, const std::vector<Canvas*>& canvases) {
    DrawState base = camera_state(cam, 1, 1);
    // No sky is modelled: a skybox camera clears to its background colour.
    if (cam.clear_flags == CameraClearFlags::solid_color || cam.clear_flags == CameraClearFlags::skybox)
        target_.clear_color(cam.background_color, base.clip_x0, base.clip_y0, base.clip_x1, base.clip_y1);

    auto sees = [&cam](const GameObject& go) { return (cam.culling_mask & (1 << (go.layer() & 31))) != 0; };
    Projection proj{&cam};
    // The renderer features' passes: renderers are the opaque stage, canvases the transparent one.
    render_pipeline::CameraRun passes(cam, target_,
                                      [this, &cam](RenderTexture& rt, const DrawingSettings& d, const FilteringSettings& f) {
                                          // Lets a pass draw this camera's renderers again into
                                          // its own texture. It holds cam by reference, so it may
                                          // only be called while draw_camera runs.
                                          draw_for_pass(cam, rt, d, f);
                                      });
    passes.stage(render_pass_event::after_rendering_opaques);

    for (Renderer* r : sorted_renderers(cam, nullptr)) draw_renderer(*r, proj, base, nullptr);
    passes.stage(render_pass_event::after_rendering_transparents);

    for (Canvas* c : canvases) {
        CanvasSorting s = canvas_sorting(*c);
        // The render mode is read from the root canvas, so a nested canvas that sorts on its own
        // still follows the root's mode.
        bool world_space = c->root_canvas()->render_mode() == RenderMode::world_space;
        // A world-space canvas with no camera of its own is seen by every camera that sees its layer.
        if (s.camera == &cam || (world_space && !s.camera && sees(*c->game_object()))) draw_canvas(*c, proj, base);
    }
    passes.finish();
}

// Gathers what a shader program reads for one draw. The colour comes from the property block if it
// has one, else from the material, else it stays white. Either pointer may be null.
PassContext pass_for(const Material* m, const Texture* texture, const MaterialPropertyBlock* block) {
    PassContext pass;
    pass.material = m;
    pass.set_texture(texture);
    int color_id = Material::color_id();
    if (block && block->has_property(color_id))
        pass.color = block->get_color(color_id);
    else if (m && m->has_property(color_id))
        pass.color = m->color();
    return pass;
}

// Builds the renderer's triangles in world space, picks texture and program, and leaves projection
// to emit. A sprite renderer without a sprite, or a mesh renderer without a mesh, draws nothing.
void FrameDrawer::draw_renderer(Renderer& r, const Projection& proj, const DrawState& base,
                                const Material* override_material) {
    const Material* m = r.shared_material();
    MaterialPropertyBlock block;
    r.get_property_block(block);
    const auto& l2w = r.transform()->local_to_world();
    scene_verts_.clear();
    raster_indices_.clear();
    const Texture* texture = nullptr;

    if (auto* sr = dynamic_cast<SpriteRenderer*>(&r)) {
        Sprite* sp = sr->sprite.get();
        if (!sp) return;
        texture = sp->texture();
        // Sliced and tiled sprites draw their rect stretched over the size.
        Mesh::Bounds b = sr->local_bounds();
        // The bounds hold a centre and a full size: centre 1 and size 4 give the span from -1 to
        // 3.
        float x0 = b.center.x - b.size.x / 2, x1 = b.center.x + b.size.x / 2;
        float y0 = b.center.y - b.size.y / 2, y1 = b.center.y + b.size.y / 2;
        Vector4 uv = sp->outer_uv();
        // Flipping swaps the texture coordinates and leaves the corners where they are, so the
        // sprite keeps its place and its sorting depth.
        float u0 = sr->flip_x ? uv.z : uv.x, u1 = sr->flip_x ? uv.x : uv.z;
        float v0 = sr->flip_y ? uv.w : uv.y, v1 = sr->flip_y ? uv.y : uv.w;
        Vector3 corners[4] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
        Vector2 uvs[4] = {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}};
        for (int i = 0; i < 4; ++i) scene_verts_.push_back({l2w.apply(corners[i]), {}, sr->color, uvs[i]});
        // Two triangles sharing the diagonal between corners 0 and 2.
        raster_indices_ = {0, 1, 2, 2, 3, 0};
    } else if (dynamic_cast<MeshRenderer*>(&r)) {
        auto* filter = r.game_object()->get_component<MeshFilter>();
        Mesh* mesh = filter ? filter->shared_mesh() : nullptr;
        if (!mesh) return;
        // Colours and uvs may be shorter than the vertex list: missing colours become white and
        // missing uvs (0, 0).
        for (size_t i = 0; i < mesh->vertices.size(); ++i)
            scene_verts_.push_back({l2w.apply(mesh->vertices[i]), {},
                                    i < mesh->colors.size() ? mesh->colors[i] : Color::white(),
                                    i < mesh->uv.size() ? mesh->uv[i] : Vector2{}});
        raster_indices_ = mesh->triangles;
    } else {
        return;  // other renderers (lines, particles) keep what they would draw but are not drawn
    }
    int tex_id = Material::main_texture_id();
    // The block's texture wins over the sprite's, and the material's main texture is used only
    // when neither gave one.
    if (block.has_property(tex_id)) texture = block.get_texture(tex_id);
    else if (!texture && m) texture = m->main_texture();

    DrawState state = base;
    if (override_material) {
        // The override's own program and values; the renderer keeps only its shape.
        state.program = shader_program_for(override_material);
        state.pass = pass_for(override_material, override_material->main_texture(), nullptr);
    } else {
        state.program = shader_program_for(m);
        state.pass = pass_for(m, texture, &block);
    }
    // The copy is needed because emit clears raster_indices_ before it reads the indices it was
    // given.
    std::vector<int> indices = raster_indices_;
    emit(scene_verts_, indices, nullptr, proj, state);
}

void FrameDrawer::draw_canvas(Canvas& canvas, const Projection& proj, const DrawState& base) {
    // Each sorting root masks on its own.
    target_.clear_stencil();
    draw_ui_subtree(*canvas.game_object(), canvas, proj, base, 0);
}

// Depth first, as graphics number their depth: an object's graphic, then its children. A mask's
// graphic sets its level's stencil bit where it draws; after the children the bit is taken
// back over the same shape so later siblings see the stencil as before.
void FrameDrawer::draw_ui_subtree(GameObject& go, const Canvas& root, const Projection& proj, const DrawState& base,
                                  int mask_level) {
    if (!go.active_in_hierarchy()) return;
    // The root itself must pass this test, since it may override sorting too and would otherwise
    // skip its own drawing. For nested canvases the condition implies the one in collect, so each
    // one skipped here is in canvases_.
    if (&go != root.game_object())
        if (auto* nested = go.get_component<Canvas>(); nested && nested->is_active_and_enabled() && nested->override_sorting)
            return;  // drawn in its own place of the order

    Mask* mask = go.get_component<Mask>();
    Graphic* mask_graphic = nullptr;
    // The stencil has 8 bits, one per nested mask, so levels 0 to 7 can mask. A mask nested deeper
    // is ignored: its graphic draws like any other and its children stay at the same level.
    if (mask && mask->mask_enabled() && mask_level < 8) mask_graphic = mask->graphic();
    // With no active graphic there is no shape to mask by, so the children are drawn as if the
    // mask were not there.
    if (mask_graphic && !mask_graphic->is_active_and_enabled()) mask_graphic = nullptr;

    // One bit for each mask above this object: 0 at level 0, binary 011 at level 2, and 255 at
    // level 8.
    uint8_t below = uint8_t((1u << mask_level) - 1);
    for (auto& c : go.components()) {
        auto* g = dynamic_cast<Graphic*>(c.get());
        if (!g || !g->is_active_and_enabled()) continue;
        DrawState state = base;
        auto* mg = dynamic_cast<MaskableGraphic*>(g);
        if (g == mask_graphic) {
            // The test reads only the bits of the masks above, and the write touches only this
            // level's bit. At level 2 that is ref 111, read 011, write 100: the mask draws only
            // inside its two outer masks and adds the third bit there.
            state.stencil = {uint8_t(below | (1u << mask_level)), below, uint8_t(1u << mask_level)};
            state.write_color = mask->show_mask_graphic();
        } else if (mg && mg->maskable()) {
            // Shows only where all masks above have set their bits, and writes none. A graphic
            // that is not maskable keeps the base state, whose read mask of 0 passes everywhere.
            state.stencil = {below, below, 0};
        }
        draw_graphic(*g, proj, state);
    }
    int child_level = mask_graphic ? mask_level + 1 : mask_level;
    for (auto& child : go.transform()->children()) draw_ui_subtree(*child, root, proj, base, child_level);

    if (mask_graphic) {
        DrawState unmask = base;
        // The written bit is absent from ref, so writing it clears it: at level 2, ref 011 with
        // write mask 100 stores 0 in the third bit. It must follow the children, which test that
        // bit.
        unmask.stencil = {below, below, uint8_t(1u << mask_level)};
        unmask.write_color = false;
        draw_graphic(*mask_graphic, proj, unmask);
    }
}

// Takes the state by value, because it fills in the program and pass while the caller's stencil
// settings stay as given.
void FrameDrawer::draw_graphic(Graphic& g, const Projection& proj, DrawState state) {
    if (g.culled()) return;
    const auto& verts = g.mesh_vertices();
    const auto& indices = g.mesh_indices();
    if (verts.empty() || indices.empty()) return;
    float alpha = group_state(*g.game_object()).alpha;
    // A fully faded group ends ordinary draws before any vertex work. Draws that write the stencil
    // or hide their colour go on.
    if (alpha <= 0 && state.write_color && state.stencil.write_mask == 0) return;

    const auto& l2w = g.transform()->local_to_world();
    const Transform* clip_space = nullptr;
    Rect clip{};
    auto* mg = dynamic_cast<MaskableGraphic*>(&g);
    if (g.has_clip_rect() && mg && mg->parent_mask()) {
        clip_space = mg->parent_mask()->clip_space();
        clip = g.clip_rect();
    }
    scene_verts_.clear();
    for (const UIVertex& v : verts) {
        Vector3 world = l2w.apply(v.position);
        Vector2 in_clip{};
        if (clip_space) {
            // Positions are compared with the rectangle in the mask's own space, where its sides
            // run along the axes even if the mask is rotated in the world.
            Vector3 p = clip_space->inverse_transform_point(world);
            in_clip = {p.x, p.y};
        } else if (g.has_clip_rect()) {
            in_clip = {world.x, world.y};  // no canvas above: the clip rect is in world space
        }
        Color c = to_color(v.color);
        // Group alpha goes into the vertex colour, so shader programs need not know about groups.
        c.a *= alpha;
        scene_verts_.push_back({world, in_clip, c, {v.uv0.x, v.uv0.y}});
    }
    Material* m = g.material_for_rendering();
    state.program = shader_program_for(m);
    state.pass = pass_for(m, g.main_texture(), nullptr);
    emit(scene_verts_, indices, g.has_clip_rect() ? &clip : nullptr, proj, state);
}

// Projects the vertices and draws the triangles to out_, in the order of the indices. Without a
// clip rectangle the given indices are used directly if every vertex has a place; otherwise the
// vertex and index lists are rebuilt. A triangle with an unplaced corner is dropped whole, not cut
// at the near plane.
void FrameDrawer::emit(std::vector<SceneVertex>& verts, const std::vector<int>& indices, const Rect* clip,
                       const Projection& proj, const DrawState& state) {
    raster_verts_.clear();
    raster_indices_.clear();
    // Adds nothing on failure, so after a failed push the positions in raster_verts_ no longer
    // match those in verts.
    auto push = [&](const SceneVertex& v) {
        Vector2 p;
        if (!proj.project(v.world, p)) return false;
        raster_verts_.push_back({p, v.color, v.uv});
        return true;
    };
    if (!clip) {
        std::vector<char> placed(verts.size());
        for (size_t i = 0; i < verts.size(); ++i) placed[i] = push(verts[i]) ? 1 : 0;
        if (std::find(placed.begin(), placed.end(), 0) == placed.end()) {
            out_->draw(raster_verts_.data(), raster_verts_.size(), indices.data(), indices.size(), state);
            return;
        }
        raster_verts_.clear();  // some vertex has no place: keep only whole triangles
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            int a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a < 0 || b < 0 || c < 0 || size_t(std::max({a, b, c})) >= verts.size()) continue;
            if (!placed[size_t(a)] || !placed[size_t(b)] || !placed[size_t(c)]) continue;
            // Each kept triangle gets three vertices of its own, so its indices are simply the
            // next three.
            int base = int(raster_verts_.size());
            push(verts[size_t(a)]), push(verts[size_t(b)]), push(verts[size_t(c)]);
            raster_indices_.insert(raster_indices_.end(), {base, base + 1, base + 2});
        }
    } else {
        // Each triangle is cut to the clip rectangle; what is left is a convex polygon, drawn as a fan.
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            int a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a < 0 || b < 0 || c < 0 || size_t(std::max({a, b, c})) >= verts.size()) continue;
            // Cutting comes before projection, so a corner behind the camera does no harm if the
            // rectangle cuts it off. Each of the four cuts adds at most one corner, so at most 7
            // remain.
            poly_.assign({verts[size_t(a)], verts[size_t(b)], verts[size_t(c)]});
            clip_polygon(poly_, scratch_, 0, clip->x, true);
            if (!poly_.empty()) clip_polygon(poly_, scratch_, 0, clip->x + clip->width, false);
            if (!poly_.empty()) clip_polygon(poly_, scratch_, 1, clip->y, true);
            if (!poly_.empty()) clip_polygon(poly_, scratch_, 1, clip->y + clip->height, false);
            if (poly_.size() < 3) continue;
            int base = int(raster_verts_.size());
            bool all = true;
            // push stands before && so that it runs for every corner; the resize below then takes
            // back whatever part of the polygon was added.
            for (auto& v : poly_) all = push(v) && all;
            if (!all) {
                raster_verts_.resize(size_t(base));
                continue;
            }
            // The fan starts at the first corner: five corners give (0, 1, 2), (0, 2, 3) and (0,
            // 3, 4), each offset by base.
            for (int k = 1; k + 1 < int(poly_.size()); ++k)
                raster_indices_.insert(raster_indices_.end(), {base, base + k, base + k + 1});
        }
    }
    out_->draw(raster_verts_.data(), raster_verts_.size(), raster_indices_.data(), raster_indices_.size(), state);
}

// Captures waiting for the next frame, and whether the frame hook is in place. The hook is added
// at the first capture and stays, so hooked never returns to false.
struct PendingCapture {
    std::vector<std::function<void(Ref<Texture2D>)>> waiting;
    bool hooked = false;
};

PendingCapture& pending() {
    static PendingCapture p;
    return p;
}

}  // namespace

void render_frame(RasterTarget& target) { FrameDrawer(target).draw_frame(); }

Ref<Texture2D> render_frame() {
    auto& screen = App::get().screen();
    RasterTarget target(screen.width(), screen.height());
    render_frame(target);
    return target.to_texture(true);
}

void capture_frame(std::function<void(Ref<Texture2D>)> done) {
    auto& p = pending();
    // An empty function is dropped here, as calling it later would throw.
    if (!done) return;
    p.waiting.push_back(std::move(done));
    if (p.hooked) return;
    p.hooked = true;
    // Registered after the mesh rebuild pass of any graphic that exists; drawing runs that pass
    // again itself, so a capture asked for before the first graphic still sees built meshes.
    App::get().add_frame_hook(App::Phase::before_render, [] {
        auto& p = pending();
        // The hook runs in frames without a capture too, and this is all they cost.
        if (p.waiting.empty()) return;
        // The list is taken out before drawing, so a callback that asks for another capture joins
        // the next run of the hook and does not change the list being walked. All callbacks of one
        // frame share the same picture.
        auto waiting = std::move(p.waiting);
        p.waiting.clear();
        Ref<Texture2D> picture = render_frame();
        for (auto& cb : waiting) cb(picture);
    });
}

// Captures count until the hook takes them up, so inside a callback its own request is no longer
// included.
int pending_captures() { return int(pending().waiting.size()); }

}  // namespace engine
