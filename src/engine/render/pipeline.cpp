// Command buffers, the render context and the per-camera run of renderer features.
#include "engine/render/pipeline.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/log/log.h"
#include "engine/render/camera.h"
#include "engine/render/post_processing.h"
#include "engine/render/raster.h"
#include "engine/render/volume.h"
#include "engine/object/transform.h"

namespace engine {

namespace {

// Names a target for trace and error lines. A temporary whose id has no registered property name
// shows as its number, so an unnamed id 7 gives "#7".
std::string target_name(const RenderTargetIdentifier& t) {
    switch (t.kind) {
        case RenderTargetIdentifier::Kind::camera_target: return "camera";
        case RenderTargetIdentifier::Kind::temporary: {
            const std::string& n = Shader::property_name(t.id);
            return n.empty() ? fmt::format("#{}", t.id) : n;
        }
        case RenderTargetIdentifier::Kind::texture: return t.texture ? t.texture->name() : "none";
        case RenderTargetIdentifier::Kind::none: break;
    }
    return "none";
}

// Temporaries held by property id; they live across cameras and frames until released.
std::unordered_map<int, Ref<RenderTexture>>& held() {
    static std::unordered_map<int, Ref<RenderTexture>> h;
    return h;
}

// One list for the whole process: contexts append to it through live_trace, and the
// render_pipeline functions read and clear it.
std::vector<std::string>& trace_lines() {
    static std::vector<std::string> t;
    return t;
}

Ref<RendererAsset>& current_asset() {
    static Ref<RendererAsset> a;
    return a;
}

// Keyed by shader name for pass 0 and by "name#pass" for later passes, the same form
// blend_for_pass builds.
std::unordered_map<std::string, BlitBlend>& blends() {
    static std::unordered_map<std::string, BlitBlend> b;
    return b;
}

// Pass 2 of a shader Foo is looked up as "Foo#2", while pass 0 is plain "Foo". A later pass does
// not inherit the blend of the plain name: without its own entry it replaces the destination.
BlitBlend blend_for_pass(const Material& m, int pass) {
    auto& b = blends();
    if (b.empty() || !m.shader()) return BlitBlend::replace;
    auto it = b.find(pass > 0 ? fmt::format("{}#{}", m.shader()->name(), pass) : m.shader()->name());
    return it == b.end() ? BlitBlend::replace : it->second;
}

std::unordered_map<ShaderProgram, WholePass>& whole_passes() {
    static std::unordered_map<ShaderProgram, WholePass> w;
    return w;
}

// A pass above 0 first tries a program registered as "name#pass". Without one it runs the
// material's ordinary program, so unlike the blend lookup this one does fall back to the base
// entry.
ShaderProgram program_for_pass(const Material& m, int pass) {
    if (pass > 0 && m.shader())
        if (ShaderProgram p = find_shader_program(fmt::format("{}#{}", m.shader()->name(), pass))) return p;
    return shader_program_for(&m);
}

// One full-target pass: every destination pixel centre through the program.
void run_program(ShaderProgram program, const Material* m, const Texture* src, RenderTexture& dst,
                 BlitBlend blend = BlitBlend::replace) {
    PassContext ctx;
    ctx.material = m;
    // An explicit source wins over the material's main texture. With neither, the context gets
    // null.
    ctx.set_texture(src ? src : (m ? m->main_texture() : nullptr));
    if (m && m->has_property(Material::color_id())) ctx.color = m->color();
    // A whole pass is given no blend mode, so it is tried only when the result replaces the
    // destination. If it returns false, the per-pixel loop below does the work instead.
    if (blend == BlitBlend::replace)
        if (auto it = whole_passes().find(program); it != whole_passes().end() && it->second(ctx, dst)) return;
    int w = dst.width(), h = dst.height();
    auto& out = dst.pixels();
    FragmentInput in{Color::white(), {}};
    float iw = 1.0f / float(w), ih = 1.0f / float(h);
    for (int y = 0; y < h; ++y) {
        // The half offset samples pixel centres: a height of 4 gives 0.125, 0.375, 0.625 and
        // 0.875.
        in.uv.y = (float(y) + 0.5f) * ih;
        Color* row = out.data() + size_t(y) * size_t(w);
        // The blend test is made once per row, so the plain replace loop below carries no branch
        // per pixel. The old pixel is read before it is overwritten.
        if (blend != BlitBlend::replace) {
            for (int x = 0; x < w; ++x) {
                in.uv.x = (float(x) + 0.5f) * iw;
                Color c = program(in, ctx), d = row[x];
                if (blend == BlitBlend::add) {
                    // Colour may rise above 1 in the float target; only alpha is capped.
                    row[x] = {d.r + c.r, d.g + c.g, d.b + c.b, std::min(1.0f, d.a + c.a)};
                } else {
                    // The source colour is not premultiplied, so it is scaled by its alpha here. A
                    // channel of 1 at alpha 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625. Every
                    // blend other than replace and add ends up here.
                    float k = 1 - c.a;
                    row[x] = {c.r * c.a + d.r * k, c.g * c.a + d.g * k, c.b * c.a + d.b * k, c.a + d.a * k};
                }
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            in.uv.x = (float(x) + 0.5f) * iw;
            row[x] = program(in, ctx);
        }
    }
}

// Stands in for a material's program when blit_textures has none and scaled_copy does not apply.
Color copy_program(const FragmentInput& in, const PassContext& pass) { return pass.sample(in.uv); }

// A plain scaled copy of a clamped source, without a program call per pixel: what the shared
// sampler gives, worked out per row and column once.
void scaled_copy(const RenderTexture& src, RenderTexture& dst) {
    // The caller must pass a created source with clamp wrapping, a created destination, and two
    // different textures, because source rows are still being read while the output is written.
    int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
    const Color* s = src.pixels().data();
    Color* d = dst.pixels().data();
    if (src.filter_mode == FilterMode::point) {
        std::vector<int> xs(static_cast<size_t>(dw));
        // Picks the source texel under each destination centre. From 4 texels to 2, x = 0 gives
        // 0.5 / 2 * 4 = 1 and x = 1 gives 3. The min keeps float rounding from reaching index sw.
        for (int x = 0; x < dw; ++x) xs[size_t(x)] = std::min(sw - 1, int((float(x) + 0.5f) / float(dw) * float(sw)));
        for (int y = 0; y < dh; ++y) {
            int sy = std::min(sh - 1, int((float(y) + 0.5f) / float(dh) * float(sh)));
            const Color* row = s + size_t(sy) * size_t(sw);
            Color* out = d + size_t(y) * size_t(dw);
            for (int x = 0; x < dw; ++x) out[x] = row[xs[size_t(x)]];
        }
        return;
    }
    struct Tap {
        // The two neighbouring source indices along one axis; f is the weight of b, and a gets the
        // rest.
        int a, b;
        float f;
    };
    auto taps = [](int n_dst, int n_src) {
        std::vector<Tap> t(static_cast<size_t>(n_dst));
        for (int i = 0; i < n_dst; ++i) {
            // Texel centres sit at half positions, hence the final -0.5. From 4 texels to 2, i = 0
            // gives u = 0.5, an even mix of texels 0 and 1. From 2 to 4, i = 0 gives u = -0.25.
            float u = (float(i) + 0.5f) / float(n_dst) * float(n_src) - 0.5f;
            // Floor and not a plain cast, which would round negatives towards zero. For u = -0.25
            // it gives -1, so f stays in 0..1 at 0.75.
            float fl = std::floor(u);
            int a = int(fl);
            // Clamping both indices reproduces clamp wrapping: a = -1 and b = 0 both become texel
            // 0, so the weight no longer matters at the edge.
            t[size_t(i)] = {std::clamp(a, 0, n_src - 1), std::clamp(a + 1, 0, n_src - 1), u - fl};
        }
        return t;
    };
    auto tx = taps(dw, sw), ty = taps(dh, sh);
    auto mix = [](Color p, Color q, float f) {
        return Color{p.r + (q.r - p.r) * f, p.g + (q.g - p.g) * f, p.b + (q.b - p.b) * f, p.a + (q.a - p.a) * f};
    };
    for (int y = 0; y < dh; ++y) {
        const Tap& v = ty[size_t(y)];
        const Color* r0 = s + size_t(v.a) * size_t(sw);
        const Color* r1 = s + size_t(v.b) * size_t(sw);
        Color* out = d + size_t(y) * size_t(dw);
        for (int x = 0; x < dw; ++x) {
            const Tap& h = tx[size_t(x)];
            // Mixes along x within the two source rows first, then between the rows by the
            // vertical weight.
            out[x] = mix(mix(r0[h.a], r0[h.b], h.f), mix(r1[h.a], r1[h.b], h.f), v.f);
        }
    }
}

// Any source texture: render textures copy their float pixels, other textures are sampled.
void blit_textures(const Texture* src_texture, RenderTexture& dst, Material* m, int pass) {
    // The destination must have its pixels before any path below writes to them.
    dst.create();
    // Null for a texture that is not a render texture; such a source is then read through the
    // sampler by way of src_texture.
    const auto* src = dynamic_cast<const RenderTexture*>(src_texture);
    if (!m) {
        if (src == &dst) return;
        // At equal sizes each destination centre falls on a source texel, so the pixels can be
        // copied whole, whatever the filter mode.
        if (src && src->width() == dst.width() && src->height() == dst.height() && src->is_created()) {
            dst.pixels() = src->pixels();
            return;
        }
        // scaled_copy knows clamp wrapping only. Other wrap modes, sources not yet created and
        // ordinary textures go through the sampler.
        if (src && src->is_created() && src->wrap_mode == TextureWrapMode::clamp)
            scaled_copy(*src, dst);
        else
            run_program(copy_program, nullptr, src_texture, dst);
        return;
    }
    // A material without a shader counts as having one pass, so pass 0 or a negative pass still
    // draws.
    int count = m->shader() ? m->shader()->pass_count() : 1;
    if (pass >= count) {
        log_error(fmt::format("CommandBuffer.Blit: material {} has no pass {}", m->name(), pass));
        return;
    }
    // A negative pass means all of them in order: with 3 passes, -1 runs 0 to 2, while 1 runs just
    // pass 1.
    int first = pass < 0 ? 0 : pass, last = pass < 0 ? count - 1 : pass;
    // A program reads its source while writing the destination: read from a copy when they are one.
    Ref<RenderTexture> copy;
    const Texture* from = src_texture;
    if (src == &dst) {
        copy = Ref<RenderTexture>(new RenderTexture(src->width(), src->height()));
        copy->filter_mode = src->filter_mode;
        copy->wrap_mode = TextureWrapMode::clamp;
        copy->pixels() = src->pixels();
        from = copy.get();
    }
    for (int p = first; p <= last; ++p) {
        // Each later pass reads what the one before it wrote, so the destination is copied again
        // before every such pass. A copy made above for a source equal to the destination already
        // has the right size and is reused.
        if (p > first) {
            if (!copy) {
                copy = Ref<RenderTexture>(new RenderTexture(dst.width(), dst.height()));
                copy->filter_mode = dst.filter_mode;
                copy->wrap_mode = TextureWrapMode::clamp;
            }
            copy->pixels() = dst.pixels();
            from = copy.get();
        }
        run_program(program_for_pass(*m, p), m, from, dst, blend_for_pass(*m, p));
    }
}

}  // namespace

void RenderTargetHandle::init(std::string_view name) { id = Shader::property_to_id(name); }

// Runs at once, unlike CommandBuffer::blit, which records the work for later.
void graphics::blit(const Texture* src, RenderTexture& dst, Material* material, int pass) {
    blit_textures(src, dst, material, pass);
}

// Use "name" for pass 0 and "name#pass" for later ones, or blend_for_pass will not find the entry.
// Setting a key again overwrites its blend.
void set_blit_blend(std::string shader_pass, BlitBlend blend) { blends()[std::move(shader_pass)] = blend; }

void register_whole_pass(ShaderProgram program, WholePass pass) { whole_passes()[program] = pass; }

// Command buffers.

void CommandBuffer::get_temporary_rt(int id, const RenderTextureDescriptor& desc, FilterMode filter) {
    // Like the other recording methods, this only stores a command with its arguments held by
    // value. The size check, the allocation and any error come when a context executes the buffer.
    commands_.push_back([id, desc, filter](ScriptableRenderContext& ctx) {
        if (desc.width < 1 || desc.height < 1) {
            log_error(fmt::format("CommandBuffer.GetTemporaryRT: {} has size {}x{}", Shader::property_name(id),
                                  desc.width, desc.height));
            return;
        }
        Ref<RenderTexture> rt = RenderTexture::get_temporary(desc.width, desc.height, desc.depth_buffer_bits);
        rt->filter_mode = filter;
        rt->wrap_mode = TextureWrapMode::clamp;
        rt->create();
        // Getting an id still held drops the earlier target without releasing it, as the engine
        // does: it stays live in the pool.
        held()[id] = rt;
        // The target is also published as a global texture under the same id, so later programs
        // can read it by that name. release_temporary_rt undoes this.
        Shader::set_global_texture(id, Ref<Texture>(rt.get()));
        ctx.note(fmt::format("get {} {}x{}", target_name(RenderTargetIdentifier::temporary(id)), desc.width,
                             desc.height));
    });
}

void CommandBuffer::release_temporary_rt(int id) {
    commands_.push_back([id](ScriptableRenderContext& ctx) {
        auto it = held().find(id);
        if (it == held().end()) return;  // releasing what is not held does nothing
        // rt is a plain pointer backed by the map's reference, so the entry is erased only after
        // the global has been compared and the target handed back to the pool.
        RenderTexture* rt = it->second.get();
        // The global of that name stops showing it, unless something else was set there since.
        if (Shader::get_global_texture(id) == rt) Shader::set_global_texture(id, {});
        RenderTexture::release_temporary(rt);
        held().erase(it);
        ctx.note("release " + target_name(RenderTargetIdentifier::temporary(id)));
    });
}

void CommandBuffer::blit(const RenderTargetIdentifier& src, const RenderTargetIdentifier& dst, Material* material,
                         int pass) {
    // The Ref keeps the material alive until the command is dropped from the buffer.
    commands_.push_back([src, dst, m = Ref<Material>(material), pass](ScriptableRenderContext& ctx) {
        // Targets are resolved when the command runs, so a temporary obtained earlier in the same
        // buffer is found. If either lookup fails, resolve has logged it and the blit is skipped.
        RenderTexture* to = ctx.resolve(dst, "Blit");
        if (!to) return;
        RenderTexture* from = nullptr;
        // A source of kind none is allowed when there is a material: from stays null and
        // run_program uses the material's main texture.
        if (src.kind != RenderTargetIdentifier::Kind::none && !(from = ctx.resolve(src, "Blit"))) return;
        if (src.kind == RenderTargetIdentifier::Kind::none && !m) {
            log_error(fmt::format("CommandBuffer.Blit: nothing to draw into {}: no source and no material",
                                  target_name(dst)));
            return;
        }
        blit_textures(from, *to, m.get(), pass);
        ctx.note(fmt::format("blit {} -> {}{}", target_name(src), target_name(dst), m ? " (" + m->name() + ")" : ""));
    });
}

void CommandBuffer::set_global_float(int id, float v) {
    // The value changes when the buffer runs, so commands recorded before this one still see the
    // old value.
    commands_.push_back([id, v](ScriptableRenderContext& ctx) {
        Shader::set_global_float(id, v);
        ctx.note("global " + Shader::property_name(id));
    });
}

void CommandBuffer::set_global_vector(int id, Vector4 v) {
    commands_.push_back([id, v](ScriptableRenderContext& ctx) {
        Shader::set_global_vector(id, v);
        ctx.note("global " + Shader::property_name(id));
    });
}

void CommandBuffer::set_global_color(int id, Color c) {
    commands_.push_back([id, c](ScriptableRenderContext& ctx) {
        Shader::set_global_color(id, c);
        ctx.note("global " + Shader::property_name(id));
    });
}

void CommandBuffer::set_global_texture(int id, const RenderTargetIdentifier& target) {
    commands_.push_back([id, target](ScriptableRenderContext& ctx) {
        // The id is left as it was when the target cannot be resolved.
        if (RenderTexture* rt = ctx.resolve(target, "SetGlobalTexture")) {
            Shader::set_global_texture(id, Ref<Texture>(rt));
            ctx.note("global " + Shader::property_name(id));
        }
    });
}

void CommandBuffer::set_render_target(const RenderTargetIdentifier& color) {
    // Only the identifier is stored. It is resolved by the clear or draw that uses it, so a
    // missing target is reported there.
    commands_.push_back([color](ScriptableRenderContext& ctx) {
        ctx.active_target = color;
        ctx.note("target " + target_name(color));
    });
}

void CommandBuffer::clear_render_target(Color color) {
    commands_.push_back([color](ScriptableRenderContext& ctx) {
        if (RenderTexture* rt = ctx.resolve(ctx.active_target, "ClearRenderTarget")) {
            rt->create();
            std::fill(rt->pixels().begin(), rt->pixels().end(), color);
            ctx.note("clear " + target_name(ctx.active_target));
        }
    });
}

void CommandBuffer::begin_sample(std::string name) {
    commands_.push_back([n = std::move(name)](ScriptableRenderContext& ctx) { ctx.note("begin " + n); });
}

void CommandBuffer::end_sample(std::string name) {
    commands_.push_back([n = std::move(name)](ScriptableRenderContext& ctx) { ctx.note("end " + n); });
}

namespace {
// free owns the idle buffers; live counts those handed out and not yet returned.
struct BufferPool {
    std::vector<std::unique_ptr<CommandBuffer>> free;
    int live = 0;
};
BufferPool& buffers() {
    static BufferPool p;
    return p;
}
}  // namespace

// Reuses the most recently returned buffer or makes a new one. Ownership passes to the caller as a
// plain pointer, which must go back through release exactly once.
CommandBuffer* CommandBufferPool::get(std::string_view name) {
    auto& p = buffers();
    std::unique_ptr<CommandBuffer> cmd;
    if (p.free.empty()) {
        cmd = std::make_unique<CommandBuffer>();
    } else {
        cmd = std::move(p.free.back());
        p.free.pop_back();
    }
    cmd->clear();
    cmd->name = std::string(name);
    ++p.live;
    return cmd.release();
}

void CommandBufferPool::release(CommandBuffer* cmd) {
    if (!cmd) return;
    auto& p = buffers();
    --p.live;
    // Clearing on return drops the captured materials and textures now, not when the buffer is
    // next handed out.
    cmd->clear();
    p.free.emplace_back(cmd);
}

int CommandBufferPool::live_count() { return buffers().live; }

// The context.

void ScriptableRenderContext::execute_command_buffer(CommandBuffer& cmd) {
    // The commands stay in the buffer afterwards, so callers that reuse it must clear it first or
    // they run again. A command must not append to the buffer being run, since that could
    // invalidate this loop.
    for (auto& c : cmd.commands_) c(*this);
}

// Turns an identifier into a texture at the time of use. Every case that finds nothing breaks out
// to the shared error, which names the calling command through what, and yields null for the
// caller to test.
RenderTexture* ScriptableRenderContext::resolve(const RenderTargetIdentifier& target, const char* what) {
    switch (target.kind) {
        case RenderTargetIdentifier::Kind::camera_target: return &camera_color_;
        case RenderTargetIdentifier::Kind::texture:
            if (target.texture) return target.texture.get();
            break;
        case RenderTargetIdentifier::Kind::temporary: {
            auto it = held().find(target.id);
            if (it != held().end()) return it->second.get();
            break;
        }
        case RenderTargetIdentifier::Kind::none: break;
    }
    log_error(fmt::format("CommandBuffer.{}: no target {}", what, target_name(target)));
    return nullptr;
}

void ScriptableRenderContext::draw_renderers(const DrawingSettings& drawing, const FilteringSettings& filtering) {
    RenderTexture* rt = resolve(active_target, "DrawRenderers");
    if (!rt) return;
    rt->create();
    // A context may carry no drawer, as in frame_end. The target is still created and the note
    // still written.
    if (drawer_ && *drawer_) (*drawer_)(*rt, drawing, filtering);
    note("draw renderers -> " + target_name(active_target) +
         (drawing.override_material ? " (" + drawing.override_material->name() + ")" : ""));
}

void ScriptableRenderContext::draw_skybox() {
    // Only a camera set to clear to a skybox gets this fill, and it uses the flat background
    // colour.
    if (!camera_ || camera_->clear_flags != CameraClearFlags::skybox) return;
    RenderTexture* rt = resolve(active_target, "DrawSkybox");
    if (!rt) return;
    rt->create();
    std::fill(rt->pixels().begin(), rt->pixels().end(), camera_->background_color);
    note("skybox -> " + target_name(active_target));
}

// Renderers and features.

void ScriptableRenderer::enqueue_pass(ScriptableRenderPass* pass) {
    // Passes are kept as plain pointers and are not owned here. They must outlive the camera run,
    // and also frame_end, which calls them once more.
    if (pass) passes_.push_back(pass);
}

std::vector<ScriptableRenderPass*> ScriptableRenderer::sorted_passes() const {
    std::vector<ScriptableRenderPass*> sorted = passes_;
    // The stable sort keeps passes with the same event in the order they were enqueued.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScriptableRenderPass* a, const ScriptableRenderPass* b) {
        return a->render_pass_event < b->render_pass_event;
    });
    return sorted;
}

void ScriptableRendererFeature::ensure_created() {
    if (created_) return;
    // Set before the call, so a create that leads back here does not run twice.
    created_ = true;
    create();
}

namespace render_pipeline {

void set_renderer_asset(Ref<RendererAsset> asset) { current_asset() = std::move(asset); }
RendererAsset* renderer_asset() { return current_asset().get(); }
const std::vector<std::string>& trace() { return trace_lines(); }
void clear_trace() { trace_lines().clear(); }
bool is_playing() { return true; }

namespace {
// Passes run this frame, for their frame clean-up.
std::vector<ScriptableRenderPass*>& frame_passes() {
    static std::vector<ScriptableRenderPass*> v;
    return v;
}
// The camera colour target: the frame's own pixels, swapped in while commands run.
RenderTexture& camera_color(int w, int h) {
    // One texture serves all cameras and is replaced whenever the requested size differs, so a
    // reference to it should not be kept across calls with another size.
    static Ref<RenderTexture> rt;
    if (!rt || rt->width() != w || rt->height() != h) {
        rt = Ref<RenderTexture>(new RenderTexture(w, h));
        rt->set_name("CameraColor");
        rt->filter_mode = FilterMode::bilinear;
        rt->wrap_mode = TextureWrapMode::clamp;
    }
    return *rt;
}
std::vector<std::string>* live_trace() {
    auto& t = trace_lines();
    if (t.size() > 100000) t.clear();  // bounded when nobody reads it
    return &t;
}
}  // namespace

// What one camera's run keeps between its stages. next is the cursor into the sorted passes and
// only moves forward. target is a reference, so the raster target must outlive the run, and data
// points at the renderer member, so a State must stay at one address.
struct CameraRun::State {
    RasterTarget& target;
    RendererDrawer drawer;
    RenderingData data;
    ScriptableRenderer renderer;
    std::vector<ScriptableRenderPass*> passes;
    size_t next = 0;
    bool finished = false;

    State(Camera& cam, RasterTarget& t, RendererDrawer d) : target(t), drawer(std::move(d)) {
        data.camera = &cam;
        data.camera_target_descriptor = {t.width(), t.height(), 1, 24};
        data.renderer = &renderer;
    }
    template <class F>
    void with_frame(F&& f) {
        RenderTexture& rt = camera_color(target.width(), target.height());
        // Swapping the vectors lets commands write the frame's pixels without a copy; the second
        // swap below gives them back. Calls must not be nested, as an inner one would swap the
        // pixels away from the outer one.
        rt.pixels().swap(target.color_buffer());
        static const int camera_color_id = Shader::property_to_id("_CameraColorTexture");
        Shader::set_global_texture(camera_color_id, Ref<Texture>(&rt));
        ScriptableRenderContext ctx(rt, live_trace(), &drawer, data.camera);
        f(ctx);
        rt.pixels().swap(target.color_buffer());
    }
};

CameraRun::CameraRun(Camera& camera, RasterTarget& target, RendererDrawer drawer)
    : s_(std::make_unique<State>(camera, target, std::move(drawer))) {
    // The post-effect values for where this camera stands.
    VolumeManager::update(camera.transform()->position());
    RendererAsset* asset = renderer_asset();
    // Without an asset there are no passes, but finish still applies post-processing.
    if (!asset) return;
    for (auto& f : asset->features) {
        if (!f || !f->is_active) continue;
        f->ensure_created();
        f->add_render_passes(s_->renderer, s_->data);
    }
    s_->passes = s_->renderer.sorted_passes();
    if (s_->passes.empty()) return;
    s_->with_frame([&](ScriptableRenderContext& ctx) {
        CommandBuffer* cmd = CommandBufferPool::get();
        for (ScriptableRenderPass* p : s_->passes) {
            // Drops the target left from an earlier camera before configure may choose a new one.
            p->reset_target();
            p->on_camera_setup(*cmd, s_->data);
            p->configure(*cmd, s_->data.camera_target_descriptor);
            // Run after each pass and not once at the end, so the targets one pass sets up exist
            // when the next pass is set up.
            ctx.execute_command_buffer(*cmd);
            cmd->clear();
            // Recorded for frame_end, once per camera that uses the pass.
            frame_passes().push_back(p);
        }
        CommandBufferPool::release(cmd);
    });
}

// Covers a caller that never finished the run; after an explicit finish this does nothing.
CameraRun::~CameraRun() { finish(); }

// Runs the passes not yet run whose event lies below event_end. With events 300, 500 and 500,
// stage(500) runs the first and stage(501) the other two. A later call with a lower limit runs
// nothing.
void CameraRun::stage(int event_end) {
    // Leaves early when no pass is due, which saves the pixel swap and the context.
    if (s_->next >= s_->passes.size() || s_->passes[s_->next]->render_pass_event >= event_end) return;
    s_->with_frame([&](ScriptableRenderContext& ctx) {
        while (s_->next < s_->passes.size() && s_->passes[s_->next]->render_pass_event < event_end) {
            ScriptableRenderPass* p = s_->passes[s_->next++];
            // Set anew for each pass, because the one before may have moved the active target.
            ctx.active_target = p->color_attachment();
            if (p->clears())
                if (RenderTexture* rt = ctx.resolve(ctx.active_target, "ClearRenderTarget")) {
                    rt->create();
                    std::fill(rt->pixels().begin(), rt->pixels().end(), p->clear_color());
                    ctx.note("clear " + target_name(ctx.active_target));
                }
            p->execute(ctx, s_->data);
        }
    });
}

void CameraRun::finish() {
    if (s_->finished) return;
    // Set first, so a second call, such as the one from the destructor, returns at once.
    s_->finished = true;
    // Passes due before this event draw into the image that post_process then changes; the
    // remaining ones run on its result. Both calls sit outside with_frame because stage opens its
    // own.
    stage(render_pass_event::after_rendering_post_processing);
    s_->with_frame([](ScriptableRenderContext& ctx) { post_process(ctx.camera_color()); });
    if (s_->passes.empty()) return;
    // The limit is 1073741824, meant to lie above every event so that all remaining passes run.
    stage(1 << 30);
    s_->with_frame([&](ScriptableRenderContext& ctx) {
        CommandBuffer* cmd = CommandBufferPool::get();
        for (ScriptableRenderPass* p : s_->passes) {
            p->on_camera_cleanup(*cmd);
            ctx.execute_command_buffer(*cmd);
            cmd->clear();
        }
        CommandBufferPool::release(cmd);
    });
}

void frame_end() {
    // The list is taken out before any clean-up runs, then cleared because a moved-from vector has
    // no guaranteed contents.
    auto passes = std::move(frame_passes());
    frame_passes().clear();
    if (passes.empty()) return;
    // Each pass once, however many cameras ran it.
    std::vector<ScriptableRenderPass*> once;
    // Two cameras running A and B leave A, B, A, B, which becomes A, B in order of first use.
    for (auto* p : passes)
        if (std::find(once.begin(), once.end(), p) == once.end()) once.push_back(p);
    // No camera is being drawn here, so commands that name the camera target get a 1x1 texture in
    // its place, and the context has no drawer.
    RenderTexture& rt = camera_color(1, 1);
    ScriptableRenderContext ctx(rt, live_trace());
    CommandBuffer* cmd = CommandBufferPool::get();
    for (auto* p : once) {
        p->frame_cleanup(*cmd);
        ctx.execute_command_buffer(*cmd);
        cmd->clear();
    }
    CommandBufferPool::release(cmd);
}

}  // namespace render_pipeline

// Shader variant collections.

bool ShaderVariantCollection::add(Variant v) {
    // Keywords are stored sorted, so B, A and A, B are the same variant. contains relies on this
    // when it compares the lists directly.
    std::sort(v.keywords.begin(), v.keywords.end());
    if (contains(v)) return false;
    variants_.push_back(std::move(v));
    // A new variant makes the collection count as not warmed until warm_up runs again; a duplicate
    // leaves the flag alone.
    warmed_ = false;
    return true;
}

bool ShaderVariantCollection::contains(const Variant& v) const {
    // Sorts a copy, so callers may pass the keywords in any order and their variant is not
    // changed.
    std::vector<std::string> k = v.keywords;
    std::sort(k.begin(), k.end());
    return std::any_of(variants_.begin(), variants_.end(),
                       [&](const Variant& x) { return x.shader == v.shader && x.keywords == k; });
}

// Counts distinct shader names, so three variants of one shader count as 1.
int ShaderVariantCollection::shader_count() const {
    std::vector<std::string> names;
    for (auto& v : variants_)
        if (std::find(names.begin(), names.end(), v.shader) == names.end()) names.push_back(v.shader);
    return int(names.size());
}

void register_shader_variant_type() {
    // Makes repeated calls harmless: the class is registered on the first one only.
    static bool done = false;
    if (done) return;
    done = true;
    using S = ShaderVariantCollection;
    reflect::Class<S>::make<Object>("ShaderVariantCollection")
        .no_patch()
        .ctor<>()
        .property<&S::shader_count>("shaderCount")
        .property<&S::variant_count>("variantCount")
        .property<&S::is_warmed_up>("isWarmedUp")
        .method<&S::warm_up>("WarmUp");
}

int ShaderVariantCollection::warm_up() {
    // The built-in programs must be registered before the loop looks them up by name.
    register_pipeline_shader_programs();
    int ready = 0;
    for (auto& v : variants_) {
        // A variant is ready when both the shader and a program of its name exist; keywords play
        // no part. Others are logged and left out of the count.
        if (!Shader::find(v.shader) || !find_shader_program(v.shader)) {
            log_error(fmt::format("ShaderVariantCollection.WarmUp: unknown shader {}", v.shader));
            continue;
        }
        ++ready;
    }
    // Set even when some shaders were unknown, so compare the returned count with the number of
    // variants to learn whether all were found.
    warmed_ = true;
    return ready;
}

}  // namespace engine
