#pragma once
// The world: loaded scenes, the scene of kept objects, every live scene object, the behaviours'
// callbacks and the deferred destruction at the end of the frame.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/game_object.h"
#include "engine/scene/async_operation.h"

namespace engine {

class Scene {
public:
    const std::string& name() const noexcept { return name_; }
    int handle() const noexcept { return handle_; }
    bool is_loaded() const noexcept { return loaded_; }
    const std::vector<Ref<GameObject>>& root_objects() const noexcept { return roots_; }
    int root_count() const noexcept { return int(roots_.size()); }

private:
    friend class World;
    friend class GameObject;
    friend class Transform;
    std::string name_;
    int handle_ = 0;
    bool loaded_ = true;
    std::vector<Ref<GameObject>> roots_;
};

// A scene document's text by scene name; none when this source has no such scene.
struct SceneDocument {
    std::string text;
    std::string origin;  // for error lines: the file or bundle it came from
};
using SceneSource = std::function<std::optional<SceneDocument>(std::string_view scene_name)>;

class World {
public:
    static World& get();

    // Destroys every object and scene and forgets the sources; a fresh, empty world.
    void reset();

    // ---- scenes ----
    Scene* active_scene() const noexcept { return active_; }
    Scene* kept_scene();  // "DontDestroyOnLoad"
    std::vector<Scene*> loaded_scenes() const;
    // Sources are asked newest first.
    void add_scene_source(SceneSource source);
    bool has_scene(std::string_view name) const;
    // Replaces the loaded scenes (the kept scene stays). False, with an error line, when no
    // source has the scene or its document is bad; the loaded scenes then stay.
    bool load_scene(std::string_view name);
    // Loads in a later frame; the operation is done once the scene is in place.
    Ref<AsyncOperation> load_scene_async(std::string_view name);
    // Marks a root object (or the root of the given object) to survive scene loads.
    void dont_destroy_on_load(GameObject* go);
    // An empty scene made active; used by the player before the first scene and by tests.
    Scene* create_scene(std::string name);

    // ---- objects ----
    // Every live scene object, active or not, in creation order; objects of templates (in no scene) too.
    std::vector<GameObject*> all_game_objects() const;
    // The first active object with this name (or "a/b" path from a root), none when absent.
    GameObject* find(std::string_view name) const;
    // Calls the method of that name on every component of the named object that has it, with
    // the text as its argument when the method takes one. Dropped when no such object exists.
    void send_message(std::string_view object_name, std::string_view method, std::string_view arg);

    // Destruction at the end of the frame; immediate destruction is engine::destroy_immediate.
    void destroy(Object* o);

    // ---- frame phases, run by the application loop ----
    // Scene loads asked for with load_scene_async, done at the start of the next frame.
    void process_loads();
    void run_starts();
    void run_fixed_update();
    void run_update();
    void run_late_update();
    void end_of_frame();
    void send_application_focus(bool focus);
    void send_application_pause(bool pause);
    void send_application_quit();

    size_t live_behaviour_count() const noexcept { return live_count_; }

    // ---- used by the object model ----
    void register_object(GameObject* go);
    void unregister_object(GameObject* go);
    void behaviour_became_live(Behaviour* b);
    void behaviour_left_live(Behaviour* b);
    void queue_start(Behaviour* b);
    void add_root(Scene* s, GameObject* go, int index = -1);
    void remove_root(Scene* s, GameObject* go);
    void fire_awake_enable(GameObject* go);

private:
    World();
    ~World();
    void compact_live();
    bool replace_scenes(std::string_view name, const SceneDocument& doc);
    void destroy_scene_objects(Scene* s);

    std::vector<std::unique_ptr<Scene>> scenes_;
    Scene* active_ = nullptr;
    Scene* kept_ = nullptr;
    std::vector<SceneSource> sources_;
    std::vector<GameObject*> all_;  // creation order; null for objects gone since
    size_t all_holes_ = 0;
    std::vector<Behaviour*> live_;
    size_t live_count_ = 0;
    bool live_holes_ = false;
    int iterating_ = 0;
    std::vector<Ref<Behaviour>> start_queue_;
    std::vector<Ref<Object>> destroy_queue_;
    struct PendingLoad {
        std::string name;
        Ref<AsyncOperation> op;
    };
    std::vector<PendingLoad> pending_loads_;
    int next_scene_handle_ = 1;
};

// Deferred destruction of a scene object or component at the end of the frame.
inline void destroy(Object* o) { World::get().destroy(o); }

}  // namespace engine
