/*
 * Assigns sorting orders to the renderers and canvases of an effect object, in one of two ways
 * chosen by offset. At offset 0 they are listed once, sorted by the order they had, and numbered
 * upward from sort; the list is kept until UpdateNode drops it. At any other offset the transforms
 * are gathered afresh, and each renderer gets the parent canvas's order plus the offset plus its
 * own remembered order. SetEffectLayer is a separate pass that numbers renderers in hierarchy
 * order and can then raise the siblings that follow the effect.
 */
#include "ui/UiEffectSortGroup.h"

#include <algorithm>

#include "core/CUtil.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/reflect/patch.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/image.h"

using engine::Canvas;
using engine::Ref;
using engine::Renderer;
using engine::Transform;

namespace {

// A particle system's renderer before any other, as effects are mostly particles.
Renderer* renderer_of(const Transform* t) {
    auto* go = t->game_object();
    if (auto* p = go->get_component<engine::ParticleSystemRenderer>()) return p;
    return go->get_component<Renderer>();
}

}  // namespace

// The search starts at the parent, so that a canvas on the effect's own object does not serve as
// its base.
engine::Canvas* UiEffectSortGroup::FindParentCanvas() const {
    auto* parent = transform()->parent();
    return parent ? CUtil::FindComponetInParent<Canvas>(parent) : nullptr;
}

void UiEffectSortGroup::on_enable() {
    ENGINE_PATCH(&UiEffectSortGroup::on_enable);
    if (!autoUpdate) return;
    UpdateChildren();
    RefreshOrderByCanvas();
}

void UiEffectSortGroup::SetOrder(int newOrder) {
    ENGINE_PATCH(&UiEffectSortGroup::SetOrder, newOrder);
    check = false;
    checkSort = false;
    sort = newOrder;
    RefreshOrder();
}

void UiEffectSortGroup::RefreshOrderByCanvas() {
    ENGINE_PATCH(&UiEffectSortGroup::RefreshOrderByCanvas);
    auto* canvas = FindParentCanvas();
    // Without a canvas above, sort and the orders already given stay as they are.
    if (!canvas) return;
    sort = canvas->sorting_order;
    RefreshOrder();
}

void UiEffectSortGroup::BuildNodes() {
    _nodes.clear();
    for (auto* r : game_object()->get_components_in_children<Renderer>(true))
        _nodes.push_back({r->sorting_order(), Ref<Renderer>(r), {}});
    for (auto* c : game_object()->get_components_in_children<Canvas>(true))
        _nodes.push_back({c->sorting_order, {}, Ref<Canvas>(c)});
    // Renderers were pushed before canvases and the sort is stable, so at equal orders the
    // renderers come first and get the lower numbers.
    std::stable_sort(_nodes.begin(), _nodes.end(), [](const Node& a, const Node& b) { return a.order < b.order; });
    _hasNodes = true;
}

void UiEffectSortGroup::RefreshOrder() {
    ENGINE_PATCH(&UiEffectSortGroup::RefreshOrder);
    // On this path sort and maxSort play no part; the base comes from the parent canvas.
    if (offset != 0) {
        RebuildChildren();
        UpdateSortByOffset();
        return;
    }
    // The captured list is reused so that repeated numbering keeps the same sequence. A renderer
    // added below later gets no number until UpdateNode has dropped the list.
    if (!_hasNodes) BuildNodes();
    int order = sort;
    for (auto& n : _nodes) {
        // With sort at 100 and nodes captured at 5, 5 and 9, the new orders are 101, 102 and 103,
        // and maxSort becomes 103. A node that has died since still uses up its number, so the
        // others keep theirs.
        ++order;
        if (auto* r = n.renderer.live())
            r->set_sorting_order(order);
        else if (auto* c = n.canvas.live())
            c->sorting_order = order;
    }
    maxSort = sort + int(_nodes.size());
}

void UiEffectSortGroup::RebuildChildren() {
    children.clear();
    AddChild(transform());
}

void UiEffectSortGroup::UpdateSortByOffset() {
    ENGINE_PATCH(&UiEffectSortGroup::UpdateSortByOffset);
    parentCanvas = Ref<Canvas>(FindParentCanvas());
    if (offset == 0) return;
    // A canvas at 100, an offset of 5 and a renderer whose own order is 2 give 107. A second
    // refresh gives 107 again, because the remembered 2 is added and not the 107 now set.
    int base = parentCanvas ? parentCanvas->sorting_order + offset : offset;
    for (auto& t : children) {
        if (!t.alive()) continue;
        auto* r = renderer_of(t.get());
        if (!r) continue;
        // Each renderer keeps its own order as first seen, so refreshing never accumulates.
        auto it = _orderMemory.try_emplace(t.get(), r->sorting_order()).first;
        r->set_sorting_order(base + it->second);
    }
}

void UiEffectSortGroup::UpdateChildren() {
    ENGINE_PATCH(&UiEffectSortGroup::UpdateChildren);
    // A particle system on the effect's own object is left out; the list holds those below it.
    particleSystems.clear();
    for (auto* ps : game_object()->get_components_in_children<engine::ParticleSystem>(true))
        if (ps->game_object() != game_object()) particleSystems.emplace_back(ps);
}

void UiEffectSortGroup::UpdateNode() {
    ENGINE_PATCH(&UiEffectSortGroup::UpdateNode);
    _nodes.clear();
    _hasNodes = false;
}

// Goes depth first, a parent before its children and siblings in their order, and SetEffectLayer
// hands out numbers in that sequence. Nothing is emptied here; RebuildChildren clears the list
// before it starts the recursion.
void UiEffectSortGroup::AddChild(Transform* t) {
    ENGINE_PATCH(&UiEffectSortGroup::AddChild, t);
    if (!CUtil::CheckObj(t)) return;
    children.emplace_back(t);
    for (auto& c : GetSortChildren(t)) AddChild(c.transform.get());
}

std::vector<UiEffectSortGroup::NodeTransform> UiEffectSortGroup::GetSortChildren(Transform* t) {
    ENGINE_PATCH(&UiEffectSortGroup::GetSortChildren, t);
    std::vector<NodeTransform> out;
    if (!CUtil::CheckObj(t)) return out;
    out.reserve(size_t(t->child_count()));
    for (auto& c : t->children()) out.push_back({c->transform()->sibling_index(), Ref<Transform>(c->transform())});
    std::stable_sort(out.begin(), out.end(),
                     [](const NodeTransform& a, const NodeTransform& b) { return a.siblingIndex < b.siblingIndex; });
    return out;
}

void UiEffectSortGroup::SetEffectLayer(bool moveOther) {
    ENGINE_PATCH(&UiEffectSortGroup::SetEffectLayer, moveOther);
    RebuildChildren();
    sortingGap = 0;
    parentCanvas = Ref<Canvas>(FindParentCanvas());
    // With an offset only the shift is applied: the siblings after the effect are not touched, and
    // sortingGap stays 0.
    if (offset != 0) {
        UpdateSortByOffset();
        return;
    }
    int base = parentCanvas ? parentCanvas->sorting_order + 1 : 0;
    int fudge = 0;
    int particles = 0;
    for (auto& t : children) {
        if (!t.alive()) continue;
        auto* r = renderer_of(t.get());
        if (!r) continue;
        // Under a canvas at 100 the base is 101. A mesh renderer followed by two particle
        // renderers then gets 101, and the particles both get 102, with fudges of 0 and -1.
        r->set_sorting_order(base + sortingGap);
        if (auto* p = dynamic_cast<engine::ParticleSystemRenderer*>(r)) {
            // Particles share one order and keep their authored depth among themselves.
            p->sorting_fudge = float(fudge--);
            ++particles;
        } else {
            ++sortingGap;
        }
    }
    // The order shared by the particles takes up one step. In the example above sortingGap goes
    // from 1 to 2, so c further down is 101 + 2 + 1 = 104.
    if (particles > 0) ++sortingGap;
    engine::log_info(CUtil::Format("psOrder:{0} sortingGap:{1}", particles, sortingGap));

    auto* parent = transform()->parent();
    if (!parent) return;
    // The references are copied out because adding the holder and moving siblings into it changes
    // the parent's child list. The holder comes later and so is not among them.
    std::vector<Ref<engine::GameObject>> after;
    bool past = false;
    for (auto& s : parent->children()) {
        if (past) after.push_back(s);
        if (s.get() == game_object()) past = true;
    }
    std::vector<Ref<engine::GameObject>> marked;
    for (auto& s : after)
        if (!s->get_component<Canvas>()) marked.push_back(s);
    int c = base + sortingGap + 1;
    // Siblings without a canvas have no order of their own to raise, so they are moved together
    // under one new canvas at c. With moveOther false they stay where they are.
    if (!marked.empty() && moveOther) {
        auto holder = engine::GameObject::create("effectCanvas", true);
        holder->transform()->set_parent(parent, false);
        CUtil::SetAsParentLayer(holder.get());
        holder->transform()->set_local_scale(engine::Vector3::one());
        holder->transform()->set_as_last_sibling();
        auto* canvas = holder->add_component<Canvas>();
        canvas->override_sorting = true;
        canvas->sorting_order = c;
        holder->add_component<engine::GraphicRaycaster>();
        for (auto& m : marked) m->transform()->set_parent(holder->transform(), true);
    }
    for (auto& s : after) {
        auto* canvas = s->get_component<Canvas>();
        if (!canvas) continue;
        // Orders are raised, never lowered. With c at 104, canvases at 50, 200 and 60 end at 104,
        // 200 and 105.
        if (canvas->sorting_order < c) canvas->sorting_order = c++;
    }
}

void UiEffectSortGroup::OpenLayerEditor() {
    ENGINE_PATCH(&UiEffectSortGroup::OpenLayerEditor);
    if (auto* image = CUtil::AddOnlyComponent<engine::Image>(game_object())) image->set_enabled(true);
}

void UiEffectSortGroup::CloseLayerEditor() {
    ENGINE_PATCH(&UiEffectSortGroup::CloseLayerEditor);
    // The image stays on the object, merely disabled.
    if (auto* image = game_object()->get_component<engine::Image>()) image->set_enabled(false);
}

void UiEffectSortGroup::Replay() { ENGINE_PATCH(&UiEffectSortGroup::Replay); }

void UiEffectSortGroup::UpdateParticle() { ENGINE_PATCH(&UiEffectSortGroup::UpdateParticle); }

void UiEffectSortGroup::UpdateEditor() { ENGINE_PATCH_STATIC(&UiEffectSortGroup::UpdateEditor); }
