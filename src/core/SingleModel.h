#pragma once
// The base of the framework's plain single-instance services: created on first use, kept for the run.
#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "boot/Launcher.h"
#include "engine/object/game_object.h"
#include "engine/scene/world.h"

template <class T>
class SingleModel {
public:
    static T& Instance() {
        auto& instance = _instance();
        if (!instance.get()) {
            if constexpr (std::is_base_of_v<engine::Object, T>)
                instance = engine::Ref<T>(new T());
            else
                instance = std::make_unique<T>();
            hasInstance = true;
        }
        return *instance;
    }

    // False until the first Instance(): asking it never creates the service.
    static inline bool hasInstance = false;

    // A kept root object for the service whose name the soft restart spares.
    engine::GameObject* NewObj(const std::string& name) {
        auto& reserved = Launcher::reserveObj;
        if (std::find(reserved.begin(), reserved.end(), name) == reserved.end()) reserved.push_back(name);
        auto go = engine::GameObject::create(name);
        go->transform()->set_as_first_sibling();
        engine::World::get().dont_destroy_on_load(go.get());
        return go.get();
    }

protected:
    SingleModel() = default;

private:
    // The single instance; none until first use. (A function so T is complete when it is named.)
    static auto& _instance() {
        using Holder = std::conditional_t<std::is_base_of_v<engine::Object, T>, engine::Ref<T>, std::unique_ptr<T>>;
        static Holder holder{};
        return holder;
    }
};
