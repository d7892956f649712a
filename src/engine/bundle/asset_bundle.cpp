/*
 * Opens asset bundles, turns their entries into engine objects and keeps one cached object per
 * asset. The load calls find an index position by name or path and end in load_index_asset, which
 * builds the object on first use; documents that refer to other assets come back through
 * load_by_path and find_loaded_asset. Asynchronous calls queue a closure that pump runs in a later
 * frame. Unloading takes the bundle off the shared list and either destroys its objects or parks
 * them as orphans, which unload_unused_assets destroys once nothing else holds them.
 */
#include "engine/bundle/asset_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/render/pipeline.h"
#include "engine/object/guard.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/document.h"
#include "engine/scene/world.h"
#include "engine/text/text.h"

namespace engine {

using bundle::AssetKind;

// Lets the loader fill the requests' results without public setters.
struct BundleAccess {
    static Ref<AssetBundle> make(std::unique_ptr<bundle::Archive> a, std::string origin) {
        return Ref<AssetBundle>(new AssetBundle(std::move(a), std::move(origin)));
    }
    // The result is stored before complete(), so that whatever completion sets off finds it in
    // place.
    static void finish(AssetBundleCreateRequest& r, Ref<AssetBundle> b) {
        r.bundle_ = std::move(b);
        r.complete();
    }
    static void finish(AssetBundleRequest& r, Ref<Object> a) {
        r.asset_ = std::move(a);
        r.complete();
    }
    // Hands out the cache itself, not a copy, so that unload_unused_assets can empty its slots.
    static std::vector<Ref<Object>>& loaded(AssetBundle& b) { return b.loaded_; }
};

namespace {

struct State {
    // These references keep a bundle alive until it is unloaded, even if the caller drops its own.
    // Later bundles are at the back, which find_loaded_asset uses as its search order.
    std::vector<Ref<AssetBundle>> loaded;
    // Assets of bundles unloaded without their objects, until unload_unused_assets.
    std::vector<Ref<Object>> orphans;
    struct Pending {
        // The frame in which the work was queued; pump compares it with the current one.
        int64_t frame;
        std::function<void()> run;
    };
    std::vector<Pending> pending;
};

// Never destroyed: assets released at exit would reach a world that is already gone.
State& state() {
    static State* s = new State;
    return *s;
}

int64_t frame_now() { return App::get().time().frame_count; }

void defer(std::function<void()> run) { state().pending.push_back({frame_now(), std::move(run)}); }

// Gives the class an asset will have without reading it, so that a lookup can skip assets of the
// wrong kind before unpacking anything. It must agree with what load_index_asset builds for the
// kind.
const reflect::ClassInfo& class_of(AssetKind k) {
    using reflect::class_info;
    switch (k) {
        case AssetKind::text: return class_info<TextAsset>();
        case AssetKind::texture: return class_info<Texture2D>();
        case AssetKind::object_template: return class_info<GameObject>();
        case AssetKind::material: return class_info<Material>();
        case AssetKind::sprite: return class_info<Sprite>();
        case AssetKind::sprite_atlas: return class_info<SpriteAtlas>();
        case AssetKind::shader: return class_info<Shader>();
        case AssetKind::animator_controller: return class_info<AnimatorController>();
        case AssetKind::timeline: return class_info<TimelineAsset>();
        case AssetKind::skeleton_data: return class_info<SkeletonDataAsset>();
        case AssetKind::bundle_manifest: return class_info<AssetBundleManifest>();
        case AssetKind::animation_clip: return class_info<AnimationClip>();
        case AssetKind::font: return class_info<text::Font>();
        case AssetKind::font_file: return class_info<text::FontFile>();
        case AssetKind::shader_variants: return class_info<ShaderVariantCollection>();
        case AssetKind::renderer: return class_info<RendererAsset>();
        case AssetKind::scene: break;
    }
    // Scenes are no loadable asset: a class nothing derives from.
    struct SceneTag {};
    return class_info<SceneTag>();
}

// An empty file gives an empty string, not nullopt: inserting nothing marks ss as failed but
// leaves in alone. The archive check then rejects it with a proper message.
std::optional<std::string> read_whole_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::string strip_extension(const std::string& lower_path) {
    return lower_path.substr(0, lower_path.size() - bundle::extension(lower_path).size());
}

// The common path for files and memory. Registration comes first because this may be the first
// bundle call of the program. Opening the same bytes twice gives two separate bundles, each with
// its own objects.
Ref<AssetBundle> open_bundle(std::string bytes, const std::string& origin) {
    register_bundle_types();
    std::string why;
    auto archive = bundle::Archive::open(std::move(bytes), &why);
    if (!archive) {
        log_error(fmt::format("AssetBundle: cannot load {}: {}", origin, why));
        return {};
    }
    auto b = BundleAccess::make(std::move(archive), origin);
    state().loaded.push_back(b);
    return b;
}

}  // namespace

// Sets up several arrays that share the index's asset positions: loaded_ and building_ are sized
// at once, lower_names_ and lower_paths_ grow in the loop. One position therefore addresses an
// asset in any of them.
AssetBundle::AssetBundle(std::unique_ptr<bundle::Archive> archive, std::string origin)
    : archive_(std::move(archive)), origin_(std::move(origin)) {
    const auto& assets = archive_->index().assets;
    set_name(archive_->index().name);
    loaded_.resize(assets.size());
    building_.resize(assets.size());
    bool has_scenes = false;
    by_key_.reserve(assets.size() * 2);
    for (uint32_t i = 0; i < assets.size(); ++i) {
        auto& a = assets[i];
        lower_names_.push_back(bundle::to_lower(a.name));
        lower_paths_.push_back(bundle::to_lower(a.path));
        // An asset can be asked for by name or by path, ignoring case. One named "Hero" with the
        // path "ui/hero.png" is filed under "hero" and "ui/hero.png". Different assets may share a
        // key, so a key holds a list in index order.
        by_key_[lower_names_.back()].push_back(i);
        // If name and path are equal, a second entry would list the same asset twice under one
        // key.
        if (lower_paths_.back() != lower_names_.back()) by_key_[lower_paths_.back()].push_back(i);
        has_scenes = has_scenes || a.kind == AssetKind::scene;
    }
    if (!has_scenes) return;
    // The token is a shared cell holding the bundle's address. The closure below keeps the cell,
    // not the bundle, and unload and the destructor set it to null, so the closure finds null
    // instead of a dangling pointer.
    scene_token_ = std::make_shared<AssetBundle*>(this);
    // The world has no way to drop a source, so an unloaded bundle's source answers nothing.
    World::get().add_scene_source([token = scene_token_](std::string_view scene) -> std::optional<SceneDocument> {
        AssetBundle* b = *token;
        if (!b) return std::nullopt;
        auto lower = bundle::to_lower(scene);
        const auto& assets = b->archive_->index().assets;
        for (size_t i = 0; i < assets.size(); ++i) {
            // Scenes are matched by asset name, not by path, and the first match in index order
            // decides, even when reading it fails.
            if (assets[i].kind != AssetKind::scene || b->lower_names_[i] != lower) continue;
            std::string why;
            auto text = b->archive_->read_asset(i, &why);
            if (!text) {
                log_error(fmt::format("AssetBundle {}: scene {}: {}", b->bundle_name(), assets[i].path, why));
                return std::nullopt;
            }
            return SceneDocument{std::move(*text), b->origin_ + ":" + assets[i].path};
        }
        return std::nullopt;
    });
}

AssetBundle::~AssetBundle() {
    // Covers a bundle that is destroyed without having been unloaded.
    if (scene_token_) *scene_token_ = nullptr;
}

Ref<AssetBundle> AssetBundle::load_from_file(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes) {
        log_error(fmt::format("AssetBundle: cannot load {}: the file cannot be read", file.string()));
        return {};
    }
    return open_bundle(std::move(*bytes), file.string());
}

Ref<AssetBundleCreateRequest> AssetBundle::load_from_file_async(const std::filesystem::path& file) {
    // Registration adds the frame hook that drains the queue; without it the request would never
    // complete.
    register_bundle_types();
    Ref<AssetBundleCreateRequest> req(new AssetBundleCreateRequest());
    // The closure holds the request, so it completes even if the caller drops it. No thread is
    // involved: the file is read and opened in one go when pump runs this. A failed load still
    // completes the request, with an empty bundle.
    defer([req, file] { BundleAccess::finish(*req, load_from_file(file)); });
    return req;
}

Ref<AssetBundle> AssetBundle::load_from_memory(std::string bytes, std::string origin) {
    return open_bundle(std::move(bytes), origin);
}

std::vector<Ref<AssetBundle>> AssetBundle::loaded_bundles() { return state().loaded; }

void AssetBundle::unload_all(bool unload_objects) {
    // Works on a copy because unload erases from the shared list. The copy also holds the bundles
    // while the loop runs.
    auto all = state().loaded;
    for (auto& b : all) b->unload(unload_objects);
}

std::vector<std::string> AssetBundle::all_asset_names() const {
    std::vector<std::string> out;
    for (auto& a : archive_->index().assets)
        if (a.kind != AssetKind::scene) out.push_back(a.name);
    return out;
}

std::vector<std::string> AssetBundle::scene_names() const {
    std::vector<std::string> out;
    for (auto& a : archive_->index().assets)
        if (a.kind == AssetKind::scene) out.push_back(a.name);
    return out;
}

// is_a also accepts base classes, so asking for Object matches any kind except scenes.
bool AssetBundle::matches_class(size_t i, const reflect::ClassInfo& cls) const {
    return class_of(archive_->index().assets[i].kind).is_a(cls);
}

// The name may be an asset name or a path. An unloaded bundle is logged, while an unknown name or
// a wrong class quietly gives null.
Ref<Object> AssetBundle::load_asset(std::string_view name, const reflect::ClassInfo& cls) {
    if (destroyed()) {
        log_error(fmt::format("AssetBundle {}: cannot load \"{}\" from an unloaded bundle", bundle_name(), name));
        return {};
    }
    auto it = by_key_.find(bundle::to_lower(name));
    if (it == by_key_.end()) return {};
    // The class decides between assets that share a key. If "hero" lists a texture at 3 and a
    // sprite at 4, a request for Sprite passes over 3 and loads 4. The first match is final: if it
    // fails to load, later ones are not tried.
    for (uint32_t i : it->second)
        if (matches_class(i, cls)) return load_index_asset(i);
    return {};
}

// Used for references inside documents, which name paths, so an asset that merely has this text as
// its name is passed over. Failing to find one is silent, since the caller may look in other
// bundles next.
Ref<Object> AssetBundle::load_by_path(std::string_view path, const reflect::ClassInfo& cls) {
    if (destroyed()) return {};
    auto lower = bundle::to_lower(path);
    if (auto it = by_key_.find(lower); it != by_key_.end())
        for (uint32_t i : it->second)
            if (lower_paths_[i] == lower && matches_class(i, cls)) return load_index_asset(i);
    // A path given with an extension must match in full. One given without is compared with the
    // stored paths minus theirs in a linear scan, where the class tells apart files that differ by
    // extension alone.
    if (!bundle::extension(lower).empty()) return {};
    for (size_t i = 0; i < lower_paths_.size(); ++i) {
        if (strip_extension(lower_paths_[i]) == lower && matches_class(i, cls)) return load_index_asset(i);
    }
    return {};
}

// Assets that fail to load are logged and left out, so the result can be shorter than the list of
// names.
std::vector<Ref<Object>> AssetBundle::load_all_assets(const reflect::ClassInfo& cls) {
    std::vector<Ref<Object>> out;
    if (destroyed()) return out;
    for (size_t i = 0; i < loaded_.size(); ++i)
        if (matches_class(i, cls))
            if (auto o = load_index_asset(i)) out.push_back(std::move(o));
    return out;
}

Ref<AssetBundleRequest> AssetBundle::load_asset_async(std::string_view name, const reflect::ClassInfo& cls) {
    Ref<AssetBundleRequest> req(new AssetBundleRequest());
    // The name is copied because the view may not last until a later frame, but the class is kept
    // by address and must outlive the request. Holding the bundle keeps the object alive, not
    // loaded: if it is unloaded before pump runs, the request completes with no asset.
    defer([req, self = Ref<AssetBundle>(this), n = std::string(name), c = &cls] {
        BundleAccess::finish(*req, self->is_loaded() ? self->load_asset(n, *c) : Ref<Object>());
    });
    return req;
}

// Builds the asset at position i, or returns the one built earlier, so repeated loads share one
// object. A failure is logged and leaves the slot empty, so the next call tries again from the
// archive. i must be a valid index position; the callers take it from the bundle's own tables.
Ref<Object> AssetBundle::load_index_asset(size_t i) {
    if (loaded_[i]) return loaded_[i];
    const auto& a = archive_->index().assets[i];
    auto fail = [&](const std::string& why) {
        log_error(fmt::format("AssetBundle {}: asset {}: {}", bundle_name(), a.path, why));
        return Ref<Object>();
    };
    // Catches reference cycles, which would otherwise recurse without end. If asset 2 refers to 5
    // and 5 refers back to 2, the inner request for 2 finds its flag set and gets null.
    if (building_[i]) return fail("its document refers to itself");
    std::string why;
    auto bytes = archive_->read_asset(i, &why);
    if (!bytes) return fail(why);

    Ref<Object> obj;
    switch (a.kind) {
        case AssetKind::text: obj = Ref<Object>(new TextAsset(std::move(*bytes))); break;
        case AssetKind::texture: {
            DecodedImage img;
            if (!decode_png(*bytes, img, &why)) return fail(why);
            auto tex = make_object<Texture2D>(img.width, img.height);
            tex->set_pixels32(img.pixels);
            tex->set_readable(a.readable);
            obj = tex;
            break;
        }
        case AssetKind::object_template: {
            building_[i] = true;
            std::vector<Ref<GameObject>> roots;
            try {
                roots = build_document(*bytes, origin_ + ":" + a.path);
            } catch (const DocumentError& e) {
                // The flag must also be cleared on failure, or later attempts would be reported as
                // a cycle.
                building_[i] = false;
                return fail(e.what());
            }
            building_[i] = false;
            if (roots.size() != 1) {
                // The roots already exist as objects by now, so they are destroyed rather than
                // left behind when the template is refused. With no roots the loop does nothing.
                for (auto& r : roots) destroy_immediate(r.get());
                return fail("an object template must hold exactly one root object");
            }
            // Returning here skips the renaming at the end, so a template keeps the name its
            // document gave the root.
            loaded_[i] = roots[0];
            return loaded_[i];
        }
        case AssetKind::bundle_manifest: {
            obj = AssetBundleManifest::parse(*bytes, &why);
            if (!obj) return fail(why);
            break;
        }
        case AssetKind::animator_controller: {
            obj = AnimatorController::parse(*bytes, &why);
            if (!obj) return fail(why);
            break;
        }
        case AssetKind::animation_clip: {
            auto clip = AnimationClip::parse(*bytes, &why);
            if (!clip) return fail(why);
            // A clip is known by its asset name unless its document names it.
            if (clip->name().empty()) clip->set_name(a.name);
            // This also returns early, because the renaming at the end would replace a name taken
            // from the clip's document.
            loaded_[i] = clip;
            return clip;
        }
        case AssetKind::font_file: obj = Ref<Object>(new text::FontFile(std::move(*bytes))); break;
        case AssetKind::font: {
            obj = text::Font::from_document(*bytes, a.name, why);
            if (!obj) return fail(why);
            break;
        }
        case AssetKind::timeline: {
            // Named as fail names it: what the load leaves out is logged with the same prefix.
            obj = TimelineAsset::parse(*bytes, fmt::format("AssetBundle {}: asset {}", bundle_name(), a.path), &why);
            if (!obj) {
                log_error(why);
                return {};
            }
            break;
        }
        case AssetKind::renderer: {
            // The features' materials resolve in any loaded bundle; a feature that cannot be
            // made is logged with this prefix and left out.
            obj = RendererAsset::parse(*bytes, fmt::format("AssetBundle {}: asset {}", bundle_name(), a.path), &why);
            if (!obj) return fail(why);
            break;
        }
        // Scenes are not built here; their text is handed out by the scene source added in the
        // constructor.
        case AssetKind::scene: return {};
        case AssetKind::sprite:
        case AssetKind::sprite_atlas:
        case AssetKind::shader_variants:
        case AssetKind::material: {
            // The flag stays set while the parser runs, because the lookup below can come back
            // into this function for the same bundle.
            building_[i] = true;
            // References resolve in this bundle first, then in any loaded one (its dependencies).
            bundle::AssetLookup lookup = [this](std::string_view path, const reflect::ClassInfo& cls) {
                // A null result covers both a missing asset and one that failed to load, and in
                // either case the search goes on in the loaded bundles.
                if (auto o = load_by_path(path, cls)) return o;
                return bundle::find_loaded_asset(path, cls);
            };
            if (a.kind == AssetKind::sprite)
                obj = bundle::parse_sprite(*bytes, lookup, &why);
            else if (a.kind == AssetKind::sprite_atlas)
                obj = bundle::parse_sprite_atlas(*bytes, lookup, &why);
            else if (a.kind == AssetKind::shader_variants)
                obj = bundle::parse_shader_variants(*bytes, lookup, &why);
            else
                obj = bundle::parse_material(*bytes, lookup, &why);
            // Cleared before the result is checked, so that a load that failed for want of a
            // dependency can be repeated once that bundle is loaded.
            building_[i] = false;
            if (!obj) return fail(why);
            break;
        }
        case AssetKind::shader: {
            obj = bundle::parse_shader(*bytes, a.name, &why);
            if (!obj) return fail(why);
            break;
        }
        // Of the kinds known to class_of, skeleton_data is the one left for this branch. Its text
        // is first parsed as plain JSON so that a syntax error is reported with its offset.
        default: {
            rapidjson::Document doc;
            if (auto parsed = json::parse(doc, *bytes); !parsed)
                return fail(fmt::format("not JSON ({} at {})", parsed.message, parsed.offset));
            switch (a.kind) {
                default: {
                    // A first pass checks the document and reads the atlas path; the atlas (a sprite
                    // atlas here or in a loaded bundle) then gives the regions for the real load.
                    auto data = skeleton::SkeletonData::parse(*bytes, a.name, nullptr, &why);
                    if (!data) return fail(why);
                    Ref<SpriteAtlas> atlas;
                    if (const auto& atlas_path = data->atlas_path(); !atlas_path.empty()) {
                        const auto& cls = reflect::class_info<SpriteAtlas>();
                        // Finding the atlas can lead back here through load_by_path, so this asset
                        // is marked for that call alone.
                        building_[i] = true;
                        Ref<Object> found = load_by_path(atlas_path, cls);
                        building_[i] = false;
                        if (!found) found = bundle::find_loaded_asset(atlas_path, cls);
                        // One test covers two cases: a null object and an object that is no sprite
                        // atlas both give an empty atlas here.
                        atlas = Ref<SpriteAtlas>(dynamic_cast<SpriteAtlas*>(found.get()));
                        if (!atlas) return fail(fmt::format("atlas \"{}\" not found", clip_for_log(atlas_path)));
                        skeleton::SpriteAtlasRegions regions(*atlas);
                        data = skeleton::SkeletonData::parse(*bytes, a.name, &regions, &why);
                        if (!data) return fail(why);
                    }
                    // The bytes were needed for both parses and are given away only now. The asset
                    // also takes the atlas reference, which keeps unload_unused_assets from
                    // treating the atlas as unused while the skeleton exists.
                    obj = Ref<Object>(new SkeletonDataAsset(std::move(*bytes), std::move(data), std::move(atlas)));
                    break;
                }
            }
        }
    }
    // A shader keeps the name it declares: that is what Shader.Find looks for.
    if (a.kind != AssetKind::shader) obj->set_name(a.name);
    // The slot is filled last, so an asset that failed on the way is never cached.
    loaded_[i] = obj;
    return obj;
}

// With unload_objects the built objects are destroyed even if others still hold them; without it
// they live on as orphans. A second call does nothing, so orphans cannot be destroyed by unloading
// the bundle again.
void AssetBundle::unload(bool unload_objects) {
    if (destroyed()) return;
    Ref<AssetBundle> keep(this);  // the loaded list may hold the last reference
    // Marked before any object is destroyed, so that code run by the destruction below cannot load
    // from this bundle again.
    mark_destroyed();
    if (scene_token_) *scene_token_ = nullptr;
    auto& list = state().loaded;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    // The objects move to a local list first, so destroying them does not touch the member while
    // something might reach it. loaded_ gets empty slots of the same number, which keeps asset
    // positions valid.
    auto objects = std::move(loaded_);
    loaded_.assign(objects.size(), Ref<Object>());
    for (auto& o : objects) {
        if (!o) continue;
        if (unload_objects)
            destroy_immediate(o.get());
        else
            state().orphans.push_back(std::move(o));
    }
}

namespace bundle {

// Runs the work queued in earlier frames, in the order it was asked for. A request made in frame
// 10 is left alone by any pump in frame 10 and runs at the first one in frame 11 or later.
void pump() {
    auto& st = state();
    int64_t now = frame_now();
    std::vector<State::Pending> due;
    std::vector<State::Pending> later;
    for (auto& p : st.pending) (p.frame < now ? due : later).push_back(std::move(p));
    // The queue is replaced before anything runs, because the work may call defer, which would
    // otherwise grow the vector being walked.
    st.pending = std::move(later);
    // Loads asked for by these completions go to the pending list for a later frame.
    // A completion callback that throws is logged and the others still run.
    for (auto& p : due) guarded(nullptr, p.run);
}

// Destroys assets that nothing but the bundle system holds, among the orphans and in the caches of
// loaded bundles, and returns how many. A cached asset destroyed here is built again on its next
// load.
size_t unload_unused_assets() {
    auto& st = state();
    size_t count = 0;
    // Destroying one asset may release the last hold on another, so go on until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        auto unused = [&](Ref<Object>& o) {
            if (!o) return true;  // destroyed elsewhere: just forget it
            // A count of one means that the reference being looked at is the last, so no extra Ref
            // to the object may be held while this is tested.
            if (o->ref_count() != 1) return false;
            destroy_immediate(o.get());
            ++count;
            changed = true;
            return true;
        };
        st.orphans.erase(std::remove_if(st.orphans.begin(), st.orphans.end(), unused), st.orphans.end());
        // Cache slots are emptied rather than erased, because their position is the asset's index.
        for (auto& b : st.loaded)
            for (auto& o : BundleAccess::loaded(*b))
                if (o && unused(o)) o.reset();
    }
    return count;
}

// Searches the most recently opened bundle first, so it wins when several hold the same path.
Ref<Object> find_loaded_asset(std::string_view path, const reflect::ClassInfo& cls) {
    // Loading an asset can run other code that changes the shared list; the copy keeps the
    // iterators valid and the bundles alive meanwhile.
    auto all = state().loaded;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (auto o = (*it)->load_by_path(path, cls)) return o;
    return {};
}

}  // namespace bundle

namespace {

// The small functions from here on give the reflection bindings plain signatures: they take the
// object as a pointer, fill in default arguments and return values instead of references or views.
std::string text_of(TextAsset* t) { return t->text(); }
reflect::Bytes bytes_of(TextAsset* t) { return reflect::Bytes(t->bytes().begin(), t->bytes().end()); }
std::string json_text(JsonAsset* j) { return j->text(); }
std::string json_kind(JsonAsset* j) { return std::string(bundle::kind_name(j->kind())); }

// Logs an unknown name and returns null, so callers need not report it again.
const reflect::ClassInfo* class_named(const std::string& type) {
    const reflect::ClassInfo* cls = reflect::Registry::instance().find(type);
    if (!cls) log_error(fmt::format("AssetBundle: no class named \"{}\"", clip_for_log(type)));
    return cls;
}
Ref<Object> load_any(AssetBundle* b, std::string name) { return b->load_asset(name); }
Ref<Object> load_typed(AssetBundle* b, std::string name, std::string type) {
    auto* cls = class_named(type);
    return cls ? b->load_asset(name, *cls) : Ref<Object>();
}
Ref<AssetBundleRequest> load_async_any(AssetBundle* b, std::string name) {
    return b->load_asset_async(name, reflect::class_info<Object>());
}
Ref<AssetBundleRequest> load_async_typed(AssetBundle* b, std::string name, std::string type) {
    auto* cls = class_named(type);
    return b->load_asset_async(name, cls ? *cls : reflect::class_info<Object>());
}
std::vector<Ref<Object>> load_all(AssetBundle* b) { return b->load_all_assets(); }
std::string bundle_name_of(AssetBundle* b) { return b->bundle_name(); }
Ref<AssetBundle> from_file(std::string file) { return AssetBundle::load_from_file(file); }
Ref<AssetBundleCreateRequest> from_file_async(std::string file) { return AssetBundle::load_from_file_async(file); }
Ref<AssetBundle> from_memory(reflect::Bytes bytes) {
    return AssetBundle::load_from_memory(std::string(bytes.begin(), bytes.end()));
}
Ref<AssetBundle> create_bundle(AssetBundleCreateRequest* r) { return r->bundle(); }
Ref<Object> request_asset(AssetBundleRequest* r) { return r->asset(); }

}  // namespace

void register_bundle_types() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so that a call made from within it returns at once. Running the
    // rest twice would add a second pump hook.
    done = true;
    register_engine_types();
    // Asynchronous loads asked for in a frame complete at the start of a later one.
    App::get().add_frame_hook(&bundle::pump);
    using reflect::Class;

    Class<TextAsset>::make<Object>("TextAsset").property<&text_of>("text").property<&bytes_of>("bytes");
    Class<JsonAsset>::make<Object>("JsonAsset").property<&json_text>("text").property<&json_kind>("kind");
    Class<SkeletonDataAsset>::make<JsonAsset>("SkeletonDataAsset");
    Class<AssetBundleManifest>::make<Object>("AssetBundleManifest")
        .method<&AssetBundleManifest::all_asset_bundles>("GetAllAssetBundles")
        .method<&AssetBundleManifest::direct_dependencies>("GetDirectDependencies")
        .method<&AssetBundleManifest::all_dependencies>("GetAllDependencies")
        .method<&AssetBundleManifest::bundle_hash>("GetAssetBundleHash");
    // LoadAsset and LoadAssetAsync are bound twice each, once with a name alone and once with a
    // class name as well, so scripts see them as overloads.
    Class<AssetBundle>::make<Object>("AssetBundle")
        .property<&bundle_name_of>("name")
        .method<&load_any>("LoadAsset")
        .method<&load_typed>("LoadAsset")
        .method<&load_async_any>("LoadAssetAsync")
        .method<&load_async_typed>("LoadAssetAsync")
        .method<&load_all>("LoadAllAssets")
        .method<&AssetBundle::all_asset_names>("GetAllAssetNames")
        .method<&AssetBundle::scene_names>("GetAllScenePaths")
        .method<&AssetBundle::unload>("Unload")
        .static_method<&from_file>("LoadFromFile")
        .static_method<&from_file_async>("LoadFromFileAsync")
        .static_method<&from_memory>("LoadFromMemory")
        .static_method<&AssetBundle::loaded_bundles>("GetAllLoadedAssetBundles")
        .static_method<&AssetBundle::unload_all>("UnloadAllAssetBundles");
    Class<AssetBundleCreateRequest>::make<AsyncOperation>("AssetBundleCreateRequest").property<&create_bundle>("assetBundle");
    Class<AssetBundleRequest>::make<AsyncOperation>("AssetBundleRequest").property<&request_asset>("asset");

    // Lets code outside the bundles resolve asset paths against whatever is loaded at that moment,
    // with the same newest-first order as references between bundles.
    set_asset_resolver([](std::string_view path, const reflect::ClassInfo& cls) { return bundle::find_loaded_asset(path, cls); });
}

}  // namespace engine
