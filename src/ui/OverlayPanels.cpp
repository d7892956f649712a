/*
 * Creates and runs the screen overlays: two wait panels, pop-up tips, a sound notice, tap effects
 * and a frame-rate object. The wait and tip panels each keep one current instance in a static
 * reference; their Init functions build a hidden copy and overlay::Replace swaps it in, and View,
 * Show and SetParentInAb on them do nothing while no instance is live. Tips and tap effects reuse
 * their objects through queues and pass over entries destroyed meanwhile. The registration at the
 * end publishes the types and their members by name.
 */
#include "ui/OverlayPanels.h"

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/scene/instantiate.h"
#include "resources/AssetBundleManager.h"
#include "ui/AudioTipsPanel.h"
#include "ui/FPSViewer.h"
#include "ui/LogicWaitPanel.h"
#include "ui/NetWaitPanel.h"
#include "ui/PopTipsPanel.h"
#include "ui/TouchEffect.h"

engine::GameObject* overlay::FromResources(std::string_view resource, std::string_view name,
                                           engine::Transform* parent) {
    auto tpl = engine::app().load_template_resource(resource);
    if (!tpl) return nullptr;
    auto go = engine::instantiate(tpl.get(), parent, false);
    engine::destroy_immediate(tpl.get());  // the detached template is not needed again
    // The copy stays hidden until View or DoShow switches it on, so making a panel early shows
    // nothing on screen.
    go->set_active(false);
    go->set_name(std::string(name));
    return go.get();
}

engine::GameObject* overlay::FromBundle(std::string_view who, std::string_view path, std::string_view name) {
    auto* abm = AssetBundleManager::Instance.live();
    if (!abm || !abm->HasInit()) {
        OrluneLog::LogErrorFormat("{0}, the bundle manager has not started: NOT made from {1}", who, path);
        return nullptr;
    }
    auto go = abm->Instantiate(std::string(path));
    if (!go) return nullptr;  // the bundle manager said why
    go->set_active(false);
    go->set_name(std::string(name));
    return go.get();
}

void overlay::SetParent(engine::GameObject* go, engine::Transform* parent) {
    if (!CUtil::CheckObj(go) || !CUtil::CheckObj(parent)) return;
    auto* t = go->transform();
    // Keeping the world placement rewrites the local values, so scale, position and size are reset
    // only after the move. Set before it, they would be overwritten.
    t->set_parent(parent, true);
    t->set_local_scale({1, 1, 1});
    t->set_local_position({0, 0, 0});
    if (auto* rt = dynamic_cast<engine::RectTransform*>(t)) rt->set_size_delta({0, 0});
}

// ---- NetWaitPanel ----

void NetWaitPanel::InitInAb() {
    ENGINE_PATCH_STATIC(&NetWaitPanel::InitInAb);
    // This panel has no built-in version to fall back on. When the bundle gives nothing, Replace
    // leaves the current panel in place, and if there was none View goes on doing nothing.
    overlay::Replace(_, overlay::FromBundle("NetWaitPanel.InitInAb", "ui/panel/NetWaitPanel", "NetWaitPanel"),
                     "NetWaitPanel.InitInAb");
}

void NetWaitPanel::SetParentInAb(engine::Transform* parent) {
    ENGINE_PATCH_STATIC(&NetWaitPanel::SetParentInAb, parent);
    if (auto* p = _.live()) overlay::SetParent(p->game_object(), parent);
}

void NetWaitPanel::View(bool show) {
    ENGINE_PATCH_STATIC(&NetWaitPanel::View, show);
    if (auto* p = _.live()) p->game_object()->set_active(show);
}

void NetWaitPanel::on_destroy() {
    ENGINE_PATCH(&NetWaitPanel::on_destroy);
    // When a panel is replaced, the static reference may already name its successor by the time
    // the old one is torn down. The check keeps the old panel from clearing the new one.
    if (_.get() == this) _.reset();
}

// ---- LogicWaitPanel ----

void LogicWaitPanel::InitInResources(engine::Transform* parent) {
    ENGINE_PATCH_STATIC(&LogicWaitPanel::InitInResources, parent);
    overlay::Replace(_, overlay::FromResources("LogicWaitPanel", "LogicWaitPanel", parent),
                     "LogicWaitPanel.InitInResources");
}

void LogicWaitPanel::InitInAb() {
    ENGINE_PATCH_STATIC(&LogicWaitPanel::InitInAb);
    // A failed bundle load leaves an earlier panel in place, because Replace ignores a null
    // object. The check after it therefore looks at the static reference and not at the result of
    // this load.
    overlay::Replace(_, overlay::FromBundle("LogicWaitPanel.InitInAb", "ui/panel/LogicWaitPanel", "LogicWaitPanel"),
                     "LogicWaitPanel.InitInAb");
    // Without the bundle version the built-in one serves on.
    if (!_) InitInResources(nullptr);
}

void LogicWaitPanel::SetParentInAb(engine::Transform* parent) {
    ENGINE_PATCH_STATIC(&LogicWaitPanel::SetParentInAb, parent);
    if (auto* p = _.live()) overlay::SetParent(p->game_object(), parent);
}

void LogicWaitPanel::View(bool show) {
    ENGINE_PATCH_STATIC(&LogicWaitPanel::View, show);
    if (auto* p = _.live()) p->game_object()->set_active(show);
}

// ---- PopTipsPanel ----

void PopTipsPanel::InitInResources(engine::Transform* parent) {
    ENGINE_PATCH_STATIC(&PopTipsPanel::InitInResources, parent);
    overlay::Replace(_, overlay::FromResources("PopTipsPanel", "PopTipsPanel", parent), "PopTipsPanel.InitInResources");
}

void PopTipsPanel::InitInAb() {
    ENGINE_PATCH_STATIC(&PopTipsPanel::InitInAb);
    overlay::Replace(_, overlay::FromBundle("PopTipsPanel.InitInAb", "ui/panel/PopTipsPanel", "PopTipsPanel"),
                     "PopTipsPanel.InitInAb");
    // Reached without an instance only when the bundle gave nothing and no earlier panel exists.
    // The built-in copy gets no parent here; SetParentInAb can place it later.
    if (!_) InitInResources(nullptr);
}

void PopTipsPanel::SetParentInAb(engine::Transform* parent) {
    ENGINE_PATCH_STATIC(&PopTipsPanel::SetParentInAb, parent);
    if (auto* p = _.live()) overlay::SetParent(p->game_object(), parent);
}

void PopTipsPanel::Show(const std::string& text, std::function<void()> action) {
    ENGINE_PATCH_STATIC(&PopTipsPanel::Show, text, action);
    // An empty text drops the whole request: no tip appears and action is not run. The same
    // happens when no panel is live, so callers cannot count on action as a signal that the call
    // was made.
    if (text.empty()) return;
    if (auto* p = _.live()) p->DoShow(text, std::move(action));
}

void PopTipsPanel::DoShow(const std::string& text, std::function<void()> action) {
    ENGINE_PATCH(&PopTipsPanel::DoShow, text, action);
    // update switches the whole panel off when the timer runs out, so every tip has to switch it
    // on again before its item can be seen.
    game_object()->set_active(true);
    engine::Ref<PopTipsPanelMono> item;
    // Items come back to this queue only after their completion has run, so tips shown close
    // together each get an object of their own. The loop stops at the first queued item that still
    // exists.
    while (!_objQueue.empty() && !item) {
        item = _objQueue.front();  // an item destroyed meanwhile is dropped
        _objQueue.pop_front();
    }
    if (!item) {
        if (!template_) {
            OrluneLog::LogErrorFormat(this, "PopTipsPanel.DoShow, NOT find the tip item template on {0}",
                                      game_object()->name());
            return;
        }
        item = engine::Ref<PopTipsPanelMono>(
            dynamic_cast<PopTipsPanelMono*>(engine::instantiate(template_.get(), transform(), false)));
    }
    engine::Ref<PopTipsPanel> self(this);
    // The item holds this completion and runs it itself: a plain pointer to it cannot dangle,
    // and a reference would keep the item alive through its own field.
    PopTipsPanelMono* shown = item.get();
    // The caller's action runs before the item is queued. A tip shown from inside that action
    // therefore takes another item and cannot grab this one while its completion is still running.
    // The panel may be gone by then, which is why self is tested before the queue is touched.
    shown->Show(text, [self, shown, action = std::move(action)] {
        if (action) action();
        if (self) self->_objQueue.push_back(engine::Ref<PopTipsPanelMono>(shown));
    });
    // A reused item keeps its old place among the children, so it is moved to the end, where a
    // newly made one would be.
    item->transform()->set_as_last_sibling();
    // Each tip restarts the full time, so the panel stays on until Duration has passed since the
    // latest one, however many came before it.
    _timer = Duration;
}

void PopTipsPanel::update() {
    ENGINE_PATCH(&PopTipsPanel::update);
    // Zero means that no countdown is running; without this return the panel would be switched off
    // again on every frame.
    if (_timer <= 0) return;
    // Unscaled time lets the tip panel close on schedule even when the game's time is slowed or
    // paused.
    _timer -= engine::app().time().unscaled_delta_time;
    if (_timer <= 0) {
        _timer = 0;
        game_object()->set_active(false);
    }
}

// ---- PopTipsPanelMono ----

void PopTipsPanelMono::awake() {
    ENGINE_PATCH(&PopTipsPanelMono::awake);
    _anim = engine::Ref<engine::Animator>(game_object()->get_component<engine::Animator>());
}

void PopTipsPanelMono::Show(const std::string& text, std::function<void()> callback) {
    ENGINE_PATCH(&PopTipsPanelMono::Show, text, callback);
    game_object()->set_active(true);
    _overCallback = std::move(callback);
    using Axis = engine::RectTransform::Axis;
    auto set_height = [](engine::Component* c, float height) {
        if (auto* rt = dynamic_cast<engine::RectTransform*>(c->transform()))
            rt->set_size_with_current_anchors(Axis::vertical, height);
    };
    float height = 0;
    auto* rich = txtContentMeshPro.live();
    auto* plain = txtContentText.live();
    // The rich text is used only when it has the characters of this text; otherwise the plain one
    // takes over. The component not chosen is emptied and hidden, since an item may be reused and
    // could still show its former text beside the new one.
    if (rich && rich->has_characters(text)) {
        if (plain) {
            plain->set_text("");
            plain->game_object()->set_active(false);
        }
        rich->set_text(text);
        rich->game_object()->set_active(true);
        // Measured after the new text is set, because the preferred height depends on the content.
        height = rich->preferred_values().y;
        set_height(rich, height);
    } else {
        if (plain) {
            plain->set_text(text);
            plain->game_object()->set_active(true);
            height = plain->preferred_height();
            set_height(plain, height);
        }
        if (rich) {
            rich->set_text("");
            rich->game_object()->set_active(false);
        }
    }
    // The background follows the text with 20 to spare: a text 36 high gives 56. With neither text
    // component present, height is still 0 and the background becomes 20 high.
    if (auto* bg = imgBg.live()) set_height(bg, height + 20);
    if (auto* anim = _anim.live()) anim->play("PopTips");
}

// Ends one showing: hides the item, then runs the completion that returns it to the panel's queue.
// Without this call the item would stay out of the queue and the next tip would need another
// object.
void PopTipsPanelMono::OnAnimCpl() {
    ENGINE_PATCH(&PopTipsPanelMono::OnAnimCpl);
    game_object()->set_active(false);
    // Taken out first: the completion may show this item again and set a new one.
    auto done = std::move(_overCallback);
    // A moved-from std::function is valid but its content is unspecified, so it is emptied
    // explicitly.
    _overCallback = nullptr;
    if (done) done();
}

// ---- AudioTipsPanel ----

void AudioTipsPanel::Show(engine::Transform* parent, std::function<void()> closeAction) {
    // Each call makes a separate panel, and no static reference is kept to it. The button only
    // runs closeAction, so hiding or destroying the panel is up to that action.
    ENGINE_PATCH_STATIC(&AudioTipsPanel::Show, parent, closeAction);
    auto tpl = engine::app().load_template_resource("AudioTipsPanel");
    if (!tpl) return;
    auto go = engine::instantiate(tpl.get(), parent, false);
    engine::destroy_immediate(tpl.get());
    go->set_name("AudioTipsPanel");
    go->set_active(true);
    if (auto* panel = go->get_component<AudioTipsPanel>())
        panel->closeCallback = std::move(closeAction);
    else
        engine::log_error("AudioTipsPanel.Show, NOT find AudioTipsPanel on the template AudioTipsPanel");
}

void AudioTipsPanel::awake() {
    ENGINE_PATCH(&AudioTipsPanel::awake);
    auto* btn = btnContinue.live();
    if (!btn) return;
    engine::Ref<AudioTipsPanel> self(this);
    // The listener reads closeCallback at click time and does not capture its value here, because
    // awake can run during instantiate, before Show has stored the callback.
    btn->on_click->add_listener([self] {
        if (self && self->closeCallback) self->closeCallback();
    });
}

// ---- TouchEffect ----

void TouchEffect::awake() {
    ENGINE_PATCH(&TouchEffect::awake);
    // The latest component to wake becomes Instance, even when it is disabled below for lack of a
    // template.
    Instance = engine::Ref<TouchEffect>(this);
    if (auto* fx = fxTemplate.live()) {
        // The template serves only as a source for copies, so it is hidden itself.
        fx->set_active(false);
        return;
    }
    engine::log_error("TouchEffect.Awake, NOT find effect template, please check 'fxTemplate'", this);
    set_enabled(false);
}

void TouchEffect::Recycle(size_t index) {
    // The reference is copied out first because the erase destroys the list entry. Later entries
    // move down by one, so callers that recycle while looping go from the back to the front.
    auto fx = _activatedFXList[index];
    _activatedFXList.erase(_activatedFXList.begin() + std::ptrdiff_t(index));
    if (!fx) return;  // destroyed by someone else: nothing to keep
    fx->set_active(false);
    _pool.push_back(std::move(fx));
}

void TouchEffect::update() {
    ENGINE_PATCH(&TouchEffect::update);
    double now = engine::app().time().time;
    for (size_t i = _activatedFXList.size(); i-- > 0;) {
        auto* fx = _activatedFXList[i].live();
        if (!fx) {
            Recycle(i);
            continue;
        }
        // A name that other code changed into something else never expires by age.
        const std::string& name = fx->name();
        char* end = nullptr;
        // The effect's name is its birth time, written by Spawn. With fxLifeTime 2, an effect
        // named 10.5 is still kept at time 12.5 and is recycled on the first frame after that.
        double born = std::strtod(name.c_str(), &end);
        if (name.empty() || end != name.c_str() + name.size()) continue;
        if (now - born > fxLifeTime) Recycle(i);
    }
    auto& input = engine::app().input();
    // The mouse is read only without touch support, so a tap that is also reported as a mouse
    // press cannot produce two effects. Several fingers landing in one frame get an effect each.
    if (input.touch_supported()) {
        for (auto& t : input.touches())
            if (t.phase == engine::TouchPhase::began) Spawn(t.position);
    } else if (input.mouse_button_down(0)) {
        Spawn(input.mouse_position());
    }
}

void TouchEffect::Spawn(engine::Vector2 screenPosition) {
    auto* container = fxContainer.live();
    if (!container || !fxTemplate) return;
    engine::Ref<engine::GameObject> fx;
    while (!_pool.empty() && !fx) {
        fx = _pool.front();
        _pool.pop_front();
    }
    if (!fx) fx = engine::instantiate(fxTemplate.get());
    // update parses this name back into a number, so its text must stay purely numeric. A pooled
    // effect needs a fresh time too, or its old one would make it expire at once.
    fx->set_name(FormatArg(engine::app().time().time).to_text());
    _activatedFXList.push_back(fx);
    engine::Vector2 local{};
    engine::screen_point_to_local_point_in_rectangle(*container, screenPosition, fxRenderCamera.live(), local);
    // The position and scale below are relative to the container, so the parent has to be set
    // first.
    fx->transform()->set_parent(container, false);
    fx->transform()->set_local_position({local.x, local.y, 0});
    fx->transform()->set_local_scale({1, 1, 1});
    // A pooled effect has been inactive up to here; switching it on last keeps it from appearing
    // at its former place.
    fx->set_active(true);
}

void TouchEffect::ForceRecycleAll() {
    ENGINE_PATCH(&TouchEffect::ForceRecycleAll);
    // Age is ignored: effects still playing are hidden and pooled as well.
    for (size_t i = _activatedFXList.size(); i-- > 0;) Recycle(i);
}

// ---- FPSViewer ----

void FPSViewer::start() {
    ENGINE_PATCH(&FPSViewer::start);
    game_object()->set_active(false);
}

// The strings are the names under which members are registered, so renaming a C++ member should
// leave them unchanged.
void register_overlay_panel_types() {
    using engine::reflect::Class;
    Class<NetWaitPanel>::make<engine::Behaviour>("NetWaitPanel")
        .static_field<&NetWaitPanel::_>("_")
        .static_method<&NetWaitPanel::InitInAb>("InitInAb")
        .static_method<&NetWaitPanel::SetParentInAb>("SetParentInAb")
        .static_method<&NetWaitPanel::View>("View")
        .method<&NetWaitPanel::on_destroy>("OnDestroy");
    Class<LogicWaitPanel>::make<engine::Behaviour>("LogicWaitPanel")
        .static_field<&LogicWaitPanel::_>("_")
        .static_method<&LogicWaitPanel::InitInResources>("InitInResources")
        .static_method<&LogicWaitPanel::InitInAb>("InitInAb")
        .static_method<&LogicWaitPanel::SetParentInAb>("SetParentInAb")
        .static_method<&LogicWaitPanel::View>("View");
    Class<PopTipsPanelMono>::make<engine::Behaviour>("PopTipsPanelMono")
        .exported(false)
        .field<&PopTipsPanelMono::imgBg>("imgBg", true)
        .field<&PopTipsPanelMono::txtContentMeshPro>("txtContentMeshPro", true)
        .field<&PopTipsPanelMono::txtContentText>("txtContentText", true)
        .method<&PopTipsPanelMono::Show>("Show")
        .method<&PopTipsPanelMono::OnAnimCpl>("OnAnimCpl")
        .method<&PopTipsPanelMono::awake>("Awake");
    // The field has a trailing underscore because template is a C++ keyword; its registered name
    // goes without it.
    Class<PopTipsPanel>::make<engine::Behaviour>("PopTipsPanel")
        .field<&PopTipsPanel::template_>("template", true)
        .static_field<&PopTipsPanel::_>("_")
        .static_method<&PopTipsPanel::InitInResources>("InitInResources")
        .static_method<&PopTipsPanel::InitInAb>("InitInAb")
        .static_method<&PopTipsPanel::SetParentInAb>("SetParentInAb")
        .static_method<&PopTipsPanel::Show>("Show")
        .method<&PopTipsPanel::DoShow>("DoShow")
        .method<&PopTipsPanel::update>("Update");
    Class<AudioTipsPanel>::make<engine::Behaviour>("AudioTipsPanel")
        .exported(false)
        .field<&AudioTipsPanel::btnContinue>("btnContinue", true)
        .static_method<&AudioTipsPanel::Show>("Show")
        .method<&AudioTipsPanel::awake>("Awake");
    Class<TouchEffect>::make<engine::Behaviour>("TouchEffect")
        .exported(false)
        .static_field<&TouchEffect::Instance>("Instance")
        .field<&TouchEffect::fxTemplate>("fxTemplate", true)
        .field<&TouchEffect::fxLifeTime>("fxLifeTime", true)
        .field<&TouchEffect::fxContainer>("fxContainer", true)
        .field<&TouchEffect::fxRenderCamera>("fxRenderCamera", true)
        .method<&TouchEffect::ForceRecycleAll>("ForceRecycleAll")
        .method<&TouchEffect::awake>("Awake")
        .method<&TouchEffect::update>("Update");
    Class<FPSViewer>::make<engine::Behaviour>("FPSViewer")
        .exported(false)
        .field<&FPSViewer::UpdateInterval>("UpdateInterval", true)
        .method<&FPSViewer::start>("Start");
}
