#pragma once
// Dropping the script functions that UI controls and the framework's script-bound components hold,
// so that a pooled, destroyed or abandoned subtree never calls a stale script function and its
// script values can be collected. Only run-time listeners go; those stored with the objects stay.
#include "engine/object/component.h"
#include "engine/object/game_object.h"
#include "engine/text/text_components.h"
#include "engine/ui/controls.h"
#include "engine/ui/selectable.h"

// Cleans a whole subtree: ResetEvents for any object, Clear once for its own object.
class UGUIRemoveChildrenEvents : public engine::Behaviour {
    ENGINE_CLASS(UGUIRemoveChildrenEvents)
public:
    static void ResetEvents(engine::GameObject* target);
    void Clear();

    void on_destroy() override;
    void on_application_quit() override;

private:
    bool isClear = false;
};

// Clears the listed controls of its object when the object goes, then fires each once, so that
// only the listeners stored with the object hear it.
class UGUIRemoveEvents : public engine::Behaviour {
    ENGINE_CLASS(UGUIRemoveEvents)
public:
    engine::Ref<engine::Button> m_btn;
    engine::Ref<engine::Toggle> m_toggle;
    engine::Ref<engine::Slider> m_slider;
    engine::Ref<engine::Scrollbar> m_scrollBar;
    engine::Ref<engine::InputField> m_inputField;
    engine::Ref<engine::Dropdown> m_dropDown;

    void ResetEvents();
    void on_destroy() override;
};

void register_listener_cleanup_types();
