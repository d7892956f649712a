/*
 * Holds the process-wide lists of scenes, game objects and live behaviours, and runs the frame
 * phases over them. Scene text comes from the registered sources, is built into root objects and
 * then takes the place of the loaded scenes. A behaviour enters live_ when it becomes live and
 * waits in start_queue_ for run_starts; the update phases pass over those not yet started.
 * Deferred destruction gathers in destroy_queue_ until end_of_frame. all_ and live_ hold plain
 * pointers and leave null holes on removal, while the scenes and queues hold Refs.
 */
#include "engine/scene/world.h"

#include <algorithm>

#include "engine/log/log.h"
#include "engine/object/guard.h"
#include "engine/reflect/engine_types.h"
#include "engine/scene/document.h"

namespace engine {

World& World::get() {
    static World w;
    return w;
}

// Runs while the static in get() is still being constructed, so nothing called from here may call
// World::get().
World::World() { register_engine_types(); }

// At exit no callbacks run any more, but whatever objects are left (made after the last reset,
// or held elsewhere) still leave the registry as they go: the lists that hold them go first.
World::~World() {
    pending_loads_.clear();
    destroy_queue_.clear();
    start_queue_.clear();
    scenes_.clear();
    active_ = kept_ = nullptr;
}

// Objects are destroyed while the scenes and lists still exist, because their callbacks and
// unregistering may use them; the bookkeeping is cleared afterwards. Scene handles go on counting
// and are not reused.
void World::reset() {
    pending_loads_.clear();
    for (auto& s : scenes_) destroy_scene_objects(s.get());
    // Objects in no scene (templates) go too.
    std::vector<Ref<GameObject>> rest;
    // Collected first, because unregistering an object can close up all_ in the middle of a walk.
    // The Refs also keep an object valid if destroying an earlier one releases it.
    for (auto* g : all_)
        if (g) rest.emplace_back(g);
    for (auto& go : rest) destroy_immediate(go.get());
    scenes_.clear();
    active_ = kept_ = nullptr;
    sources_.clear();
    start_queue_.clear();
    destroy_queue_.clear();
    all_.clear();
    all_holes_ = 0;
    live_.clear();
    live_count_ = 0;
    live_holes_ = false;
}

// The new scene becomes the active one at once. Scenes sit behind unique_ptr, so the returned
// pointer survives growth of scenes_ and is good until the scene is erased.
Scene* World::create_scene(std::string name) {
    auto s = std::make_unique<Scene>();
    s->name_ = std::move(name);
    s->handle_ = next_scene_handle_++;
    scenes_.push_back(std::move(s));
    active_ = scenes_.back().get();
    return active_;
}

Scene* World::kept_scene() {
    if (!kept_) {
        // create_scene makes its scene active, so the previous one is put back; it may be null
        // when no scene exists yet.
        Scene* previous = active_;
        kept_ = create_scene("DontDestroyOnLoad");
        active_ = previous;
    }
    return kept_;
}

std::vector<Scene*> World::loaded_scenes() const {
    std::vector<Scene*> out;
    for (auto& s : scenes_) out.push_back(s.get());
    return out;
}

void World::add_scene_source(SceneSource source) { sources_.push_back(std::move(source)); }

// Asks a source for the whole document and drops it, so this costs as much as fetching the scene
// text.
bool World::has_scene(std::string_view name) const {
    for (auto it = sources_.rbegin(); it != sources_.rend(); ++it)
        if ((*it)(name)) return true;
    return false;
}

void World::destroy_scene_objects(Scene* s) {
    // A copy, since destroying a root may change roots_ during the loop; it also keeps the roots
    // alive until the end.
    auto roots = s->roots_;
    for (auto& r : roots) destroy_immediate(r.get());
    s->roots_.clear();
}

bool World::load_scene(std::string_view name) {
    // The newest source that has the scene decides. If its document is bad the load fails, and
    // older sources are not tried.
    for (auto it = sources_.rbegin(); it != sources_.rend(); ++it)
        if (auto doc = (*it)(name)) return replace_scenes(name, *doc);
    log_error("Scene '" + std::string(name) + "' couldn't be loaded: no loaded content holds it");
    return false;
}

bool World::replace_scenes(std::string_view name, const SceneDocument& doc) {
    std::vector<Ref<GameObject>> roots;
    try {
        // Built before anything is torn down, so a DocumentError leaves the loaded scenes as they
        // were.
        roots = build_document(doc.text, doc.origin);
    } catch (const DocumentError& e) {
        log_error(e.what());
        return false;
    }
    // The old scenes go first (their objects get their disable and destroy callbacks).
    for (auto& s : scenes_)
        if (s.get() != kept_) destroy_scene_objects(s.get());
    scenes_.erase(std::remove_if(scenes_.begin(), scenes_.end(), [this](auto& s) { return s.get() != kept_; }),
                  scenes_.end());
    // active_ may still point at an erased scene here; create_scene replaces it before the new
    // roots are activated.
    Scene* scene = create_scene(std::string(name));
    for (auto& r : roots) add_root(scene, r.get());
    return true;
}

Ref<AsyncOperation> World::load_scene_async(std::string_view name) {
    auto op = make_object<AsyncOperation>();
    op->set_name("LoadScene " + std::string(name));
    pending_loads_.push_back({std::string(name), op});
    return op;
}

void World::process_loads() {
    if (pending_loads_.empty()) return;
    // Moved out first, so a load requested by a callback during this pass waits for the next call.
    // Loads run in the order they were asked for, each replacing the scene before it.
    auto loads = std::move(pending_loads_);
    pending_loads_.clear();
    for (auto& l : loads) {
        if (load_scene(l.name))
            l.op->complete();
        else
            l.op->fail("Scene '" + l.name + "' couldn't be loaded");
    }
}

void World::dont_destroy_on_load(GameObject* go) {
    if (!go || go->destroyed()) return;
    GameObject* root = go->transform()->root()->game_object();
    if (root != go) {
        log_warning("DontDestroyOnLoad only works for root objects; the root " + root->name() + " is kept", go);
    }
    Scene* kept = kept_scene();
    // Nothing to move when the root is already kept or belongs to no scene, as with templates.
    if (root->scene() == kept || !root->scene()) return;
    // Holds the root while it is in neither scene's list, since remove_root drops the old scene's
    // Ref.
    Ref<GameObject> keep(root);
    remove_root(root->scene(), root);
    // Pushed directly instead of through add_root, which would also refresh the active state.
    kept->roots_.push_back(keep);
    root->set_scene_recursive(kept);
}

std::vector<GameObject*> World::all_game_objects() const {
    std::vector<GameObject*> out;
    out.reserve(all_.size());
    for (auto* g : all_)
        if (g && !g->destroyed()) out.push_back(g);
    return out;
}

GameObject* World::find(std::string_view name) const {
    if (name.find('/') != std::string_view::npos) {
        bool from_root = name.front() == '/';
        if (from_root) name.remove_prefix(1);
        // For "/Canvas/Panel/Button" the first part is "Canvas" and "Panel/Button" is looked up
        // below it. Without the leading slash the first part may match at any depth. A match
        // lacking the rest of the path doesn't end the search.
        auto slash = name.find('/');
        auto first = name.substr(0, slash);
        for (auto* g : all_) {
            if (!g || !g->active_in_hierarchy() || g->name() != first) continue;
            if (from_root && g->transform()->parent()) continue;
            if (auto* t = g->transform()->find(name.substr(slash + 1)); t && t->game_object()->active_in_hierarchy())
                return t->game_object();
        }
        return nullptr;
    }
    for (auto* g : all_)
        if (g && g->active_in_hierarchy() && g->name() == name) return g;
    return nullptr;
}

void World::send_message(std::string_view object_name, std::string_view method, std::string_view arg) {
    GameObject* go = find(object_name);
    if (!go) return;
    Ref<GameObject> keep(go);
    // Called methods may add or remove components, so the loop needs its own list; destroyed ones
    // are skipped as they come up.
    auto comps = go->components();
    for (auto& c : comps) {
        if (c->destroyed()) continue;
        auto* cls = c->reflected_class();
        auto* m = cls ? cls->find_method(method) : nullptr;
        if (!m || m->is_static) continue;
        const reflect::Overload* with_text = nullptr;
        const reflect::Overload* without = nullptr;
        // A single-string overload wins over one without parameters. Other signatures are ignored,
        // and a component with neither is left alone.
        for (auto& o : m->overloads) {
            if (o.params.size() == 1 && o.params[0].kind == reflect::Kind::String) with_text = &o;
            if (o.params.empty()) without = &o;
        }
        guarded(c.get(), [&] {
            if (with_text)
                reflect::call(*with_text, static_cast<Object*>(c.get()), {reflect::Value(std::string(arg))});
            else if (without)
                reflect::call(*without, static_cast<Object*>(c.get()), {});
        });
    }
}

// The pending flag makes repeated calls harmless, so an object is queued once. Objects that are
// neither game objects nor components have no such flag and are destroyed immediately.
void World::destroy(Object* o) {
    if (!o || o->destroyed()) return;
    if (auto* go = dynamic_cast<GameObject*>(o)) {
        if (go->pending_destroy_) return;
        go->pending_destroy_ = true;
    } else if (auto* c = dynamic_cast<Component*>(o)) {
        if (c->pending_destroy_) return;
        c->pending_destroy_ = true;
    } else {
        destroy_immediate(o);
        return;
    }
    destroy_queue_.emplace_back(o);
}

// ---- object registry and behaviour lists ----

void World::register_object(GameObject* go) {
    go->all_index_ = int(all_.size());
    all_.push_back(go);
}

void World::unregister_object(GameObject* go) {
    if (go->all_index_ < 0) return;
    // A hole keeps creation order at constant cost; the list is closed up once half is holes.
    all_[size_t(go->all_index_)] = nullptr;
    go->all_index_ = -1;
    // With 10 entries the fifth hole triggers the closing up. Survivors keep their order and get
    // new indices, so all_[all_index_] stays the object itself.
    if (++all_holes_ * 2 < all_.size()) return;
    size_t w = 0;
    for (auto* g : all_) {
        if (!g) continue;
        g->all_index_ = int(w);
        all_[w++] = g;
    }
    all_.resize(w);
    all_holes_ = 0;
}

// Appended at the end, so a behaviour that becomes live during a dispatch is not reached by that
// pass.
void World::behaviour_became_live(Behaviour* b) {
    b->live_index_ = int(live_.size());
    live_.push_back(b);
    ++live_count_;
    if (!b->started_ && !b->start_queued_) queue_start(b);
}

void World::behaviour_left_live(Behaviour* b) {
    if (b->live_index_ < 0) return;
    live_[size_t(b->live_index_)] = nullptr;
    b->live_index_ = -1;
    --live_count_;
    live_holes_ = true;
    // Dispatch skips holes; closing up on every removal would make destroying a large tree
    // quadratic, so it waits until half the list is holes (or the end of the next dispatch).
    if (!iterating_ && live_count_ * 2 < live_.size()) compact_live();
}

// The Ref keeps the behaviour alive until run_starts has dealt with it.
void World::queue_start(Behaviour* b) {
    b->start_queued_ = true;
    start_queue_.emplace_back(b);
}

void World::compact_live() {
    if (!live_holes_) return;
    size_t w = 0;
    for (size_t r = 0; r < live_.size(); ++r) {
        if (!live_[r]) continue;
        live_[r]->live_index_ = int(w);
        live_[w++] = live_[r];
    }
    live_.resize(w);
    live_holes_ = false;
}

void World::add_root(Scene* s, GameObject* go, int index) {
    Ref<GameObject> keep(go);
    // An index outside 0 to the current count appends.
    if (index < 0 || index > int(s->roots_.size()))
        s->roots_.push_back(keep);
    else
        s->roots_.insert(s->roots_.begin() + index, keep);
    // The scene is set before activation, so whatever refresh_active sets off already sees the new
    // scene.
    go->set_scene_recursive(s);
    go->refresh_active();
}

void World::remove_root(Scene* s, GameObject* go) {
    auto& r = s->roots_;
    r.erase(std::remove_if(r.begin(), r.end(), [go](auto& x) { return x.get() == go; }), r.end());
}

// ---- frame phases ----

void World::run_starts() {
    // The size is read again each round, so behaviours queued by a start() are started in the same
    // pass.
    for (size_t i = 0; i < start_queue_.size(); ++i) {
        Behaviour* b = start_queue_[i].get();
        // Cleared even when the start is skipped; otherwise a behaviour that is not live now could
        // not be queued again on becoming live.
        b->start_queued_ = false;
        if (b->destroyed() || b->started_ || b->live_index_ < 0) continue;
        // Set before the call, so start() isn't run a second time if it fails or toggles the
        // behaviour.
        b->started_ = true;
        guarded(b, [b] { b->start(); });
    }
    start_queue_.clear();
}

// The count is fixed up front, so additions wait for the next pass, while live_[i] is read afresh
// because the list may have grown and moved. iterating_ counts nested dispatches; holes are closed
// when the outermost ends, since shifting entries earlier would make a loop skip some.
#define ENGINE_DISPATCH(skip_bit, call)                                              \
    ++iterating_;                                                                   \
    for (size_t i = 0, n = live_.size(); i < n; ++i) {                              \
        Behaviour* b = live_[i];                                                    \
        if (b && b->started_ && !(b->skip_ & (skip_bit))) guarded(b, [&] { b->call; }); \
    }                                                                               \
    if (--iterating_ == 0) compact_live();

void World::run_fixed_update() { ENGINE_DISPATCH(Behaviour::skip_fixed, fixed_update()) }
void World::run_update() { ENGINE_DISPATCH(Behaviour::skip_update, update()) }
void World::run_late_update() { ENGINE_DISPATCH(Behaviour::skip_late, late_update()) }

// A zero mask matches no skip bit, so the application messages reach every started live behaviour.
void World::send_application_focus(bool focus) { ENGINE_DISPATCH(0, on_application_focus(focus)) }
void World::send_application_pause(bool pause) { ENGINE_DISPATCH(0, on_application_pause(pause)) }
void World::send_application_quit() { ENGINE_DISPATCH(0, on_application_quit()) }

#undef ENGINE_DISPATCH

void World::end_of_frame() {
    // Destroy callbacks may destroy further objects; they go in the same pass.
    for (size_t i = 0; i < destroy_queue_.size(); ++i) {
        // Copied, because a destroy callback may grow the queue and move its elements.
        Ref<Object> o = destroy_queue_[i];
        destroy_immediate(o.get());
    }
    destroy_queue_.clear();
}

}  // namespace engine
