#pragma once
// The tab bar the scripts drive: LuaToggle tabs below one object, grown by cloning the first,
// a script veto on every selection, and a marker that glides to the selected tab. Tabs count
// from 1 in every call and callback.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/tween/tween.h"
#include "engine/ui/scroll_rect.h"

// One tab: its look when not selected and when selected (each optional).
class LuaToggle : public engine::Behaviour {
    ENGINE_CLASS(LuaToggle)
public:
    engine::Ref<engine::GameObject> normal;
    engine::Ref<engine::GameObject> highlight;
};

class LuaToggleGroup : public engine::Behaviour {
    ENGINE_CLASS(LuaToggleGroup)
public:
    using Veto = std::function<bool(int)>;
    using InitFunc = std::function<void(int, LuaToggle*)>;
    using RenderFunc = std::function<void(int, engine::Transform*)>;

    engine::Ref<engine::GameObject> onSelectShow;
    float ChangeSelectTime = 0.25f;
    engine::Vector2 size{0, 100};
    engine::Ref<engine::ScrollRect> scrollRect;

    ~LuaToggleGroup() override;

    int get_CurIndex() const;

    void Init(Veto act, int defaultIdx, int max, std::vector<std::string> iconList,
              std::vector<std::string> titleList, InitFunc initFunc);
    void Dump(int instNum, RenderFunc onRender);
    void InitSubToggle(LuaToggle* toggle, int index, const std::string& iconPath, const std::string& txt);
    void MoveSelectShow(int index);
    void Select(int index);
    void ClearToggle(int index);
    void RemoveListener();

    void on_destroy() override;

    // For tests: the tabs collected by the last Init or Dump, and the marker's running glide.
    const std::vector<engine::Ref<LuaToggle>>& toggles() const noexcept { return toggles_; }
    int toggle_count() const noexcept { return count_; }
    engine::Tween* marker_tween() const noexcept { return marker_tween_.get(); }

private:
    void OnClick(int index);
    // The first LuaToggle below the group, inactive ones included; none with an error line.
    LuaToggle* model(const char* where) const;

    // Empty until Init (or Dump) collects the tabs, and again after ClearToggle.
    std::vector<engine::Ref<LuaToggle>> toggles_;
    int count_ = 0;
    Veto act_;
    engine::Ref<engine::Tween> marker_tween_;
    int cur_index_ = 0;
    // The tabs' click listeners reach the group through this, so a tab outliving it calls nothing.
    std::shared_ptr<LuaToggleGroup*> self_ = std::make_shared<LuaToggleGroup*>(this);
};

void register_lua_toggle_group_types();
