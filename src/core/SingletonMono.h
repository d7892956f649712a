#pragma once
// The base of single-instance components, each on a hidden, kept object of its own named after
// its class. A second copy placed in a scene removes its whole object.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/scene/world.h"

namespace singleton_detail {
// The plain class name (no namespace, no template arguments).
inline std::string plain_class_name(const std::type_info& t) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
    std::string n = status == 0 && d ? d.get() : t.name();
    if (auto lt = n.find('<'); lt != std::string::npos) n.erase(lt);
    if (auto colon = n.rfind("::"); colon != std::string::npos) n.erase(0, colon + 2);
    return n;
}
}  // namespace singleton_detail

template <class T>
class SingletonMono : public engine::Behaviour {
public:
    static T* Instance() {
        if (!_instance.alive()) {
            auto go = engine::GameObject::create(singleton_detail::plain_class_name(typeid(T)));
            go->set_hide_flags(engine::hide_flags::hide_and_dont_save);
            // The creation step stores the instance while the component is added.
            _instance = engine::Ref<T>(go->template add_component<T>());
        }
        return _instance.get();
    }

    void awake() override {
        engine::World::get().dont_destroy_on_load(game_object());
        if (_instance.alive() && _instance.get() != this) {
            engine::destroy(game_object());
            return;
        }
        _instance = engine::Ref<T>(static_cast<T*>(this));
    }

private:
    static inline engine::Ref<T> _instance{};
};
