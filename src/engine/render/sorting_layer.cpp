/*
 * Keeps one process-wide list of layers whose position is the drawing order, with ids handed out
 * from a counter. Reordering swaps the list but not the ids, so ids stored by renderers stay valid
 * for layers that remain.
 */
#include "engine/render/sorting_layer.h"

#include <algorithm>

namespace engine::sorting_layer {

namespace {

struct State {
    std::vector<Layer> layers{{0, "Default"}};
    int next_id = 1;
};

State& state() {
    static State s;
    return s;
}

const Layer* find_id(int id) {
    auto& l = state().layers;
    auto it = std::find_if(l.begin(), l.end(), [&](const Layer& x) { return x.id == id; });
    return it == l.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<Layer>& all() { return state().layers; }

int add(std::string name) {
    auto& s = state();
    for (auto& l : s.layers)
        if (l.name == name) return l.id;
    s.layers.push_back({s.next_id, std::move(name)});
    // The counter only moves forward until reset(), so the id of a removed layer is not given to
    // another.
    return s.next_id++;
}

void set_order(const std::vector<std::string>& names) {
    auto& s = state();
    std::vector<Layer> out;
    auto id_for = [&](const std::string& n) {
        for (auto& l : s.layers)
            if (l.name == n) return l.id;
        // With "Default" 0 and "UI" 1 present, ordering just "FX" gives "Default" 0 and "FX" 2.
        // Known names are found in the old list, which must therefore stay intact until the end.
        return s.next_id++;
    };
    bool has_default = std::find(names.begin(), names.end(), "Default") != names.end();
    if (!has_default) out.push_back({0, "Default"});
    for (auto& n : names) {
        bool dup = std::any_of(out.begin(), out.end(), [&](const Layer& l) { return l.name == n; });
        if (!dup) out.push_back({id_for(n), n});
    }
    s.layers = std::move(out);
}

int id_of(std::string_view name, bool* valid) {
    for (auto& l : state().layers)
        if (l.name == name) {
            if (valid) *valid = true;
            return l.id;
        }
    if (valid) *valid = false;
    return 0;
}

// The reference is into the list, so do not hold it across add(), set_order() or reset().
const std::string& name_of(int id) {
    static const std::string none;
    auto* l = find_id(id);
    return l ? l->name : none;
}

int value_of(int id) {
    auto& l = state().layers;
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i].id == id) return int(i);
    // The test for 0 ends the recursion.
    return id == 0 ? 0 : value_of(0);
}

void reset() { state() = State{}; }

}  // namespace engine::sorting_layer
