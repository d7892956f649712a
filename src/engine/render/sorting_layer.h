#pragma once
// Sorting layers: named, ordered groups that canvases and renderers draw in. "Default" always
// exists (id 0); layers added later draw after the ones before them. A layer's id stays fixed
// while its place in the order (its value) may change.
#include <string>
#include <string_view>
#include <vector>

namespace engine::sorting_layer {

struct Layer {
    int id = 0;
    std::string name;
};

// The layers in drawing order.
const std::vector<Layer>& all();
// Adds a layer at the end of the order, or answers the id it already has.
int add(std::string name);
// Replaces every layer but "Default" with these names, in this order ("Default" keeps its
// place when listed, else it goes first). Ids of names that existed are kept.
void set_order(const std::vector<std::string>& names);
// 0 ("Default") for an unknown name, as the engine has it; valid tells whether it was known.
int id_of(std::string_view name, bool* valid = nullptr);
// The empty name for an unknown id.
const std::string& name_of(int id);
// The place in the drawing order: what sorting compares. An unknown id sorts as "Default".
int value_of(int id);
// Back to "Default" alone.
void reset();

}  // namespace engine::sorting_layer
