// The listener clean-up in the real interpreter: after a reset no script function hangs on the
// subtree (the binding layer's delegate count says so) and none is called again, while listeners
// stored with the objects and the callbacks outside the fixed list stay.
#include <gtest/gtest.h>

#include "engine/text/text_components.h"
#include "engine/ui/controls.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/ui.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "ui/DragButton.h"
#include "ui/GuideClickPierce.h"
#include "ui/LongPressListener.h"
#include "ui/LuaScrollRect.h"
#include "ui/LuaToggleGroup.h"
#include "ui/Pierce.h"
#include "ui/ScriptBoundComponents.h"
#include "ui/TextMeshLink.h"
#include "ui/UGUIRemoveChildrenEvents.h"
#include "ui_host_fixture.h"

using namespace engine;

namespace {

// A target for listeners stored with an object.
class Recorder : public Behaviour {
    ENGINE_CLASS(Recorder)
public:
    // One list takes the calls of every method, so a test can check the order between different
    // controls and not just the count for each.
    std::vector<std::string> heard;
    void Clicked() { heard.push_back("clicked"); }
    void Switched(bool on) { heard.push_back(on ? "on" : "off"); }
    // The cast drops the fraction, which keeps the text short: 1.0 is noted as "moved 1", and a
    // value between -1 and 1 as "moved 0".
    void Moved(float v) { heard.push_back("moved " + std::to_string(int(v))); }
    // The quotes make an empty string visible in the note, as edited ''.
    void Edited(std::string s) { heard.push_back("edited '" + s + "'"); }
    void Picked(int i) { heard.push_back("picked " + std::to_string(i)); }
};

// Builds a listener that names its method by text. In the default mode the method takes the
// event's own argument, so its parameter must match the event (bool for a toggle, int for a
// dropdown). Clicked has no parameter and is stored with void_ instead.
PersistentCall stored(Recorder* r, const char* method,
                      PersistentListenerMode mode = PersistentListenerMode::event_defined) {
    PersistentCall c;
    c.target = Ref<Object>(r);
    c.method = method;
    c.mode = mode;
    return c;
}

class ListenerCleanupTest : public ui_host_testing::UiHostTest {
protected:
    void SetUp() override {
        UiHostTest::SetUp();
        // Every test runs SetUp on a new fixture, but the class has to be registered just once per
        // process; a function-local static runs the lambda on the first pass alone. The strings
        // given here are what stored() names, so the two must stay the same.
        static bool once = [] {
            reflect::Class<Recorder>::make<Behaviour>("Recorder")
                .exported(false)
                .method<&Recorder::Clicked>("Clicked")
                .method<&Recorder::Switched>("Switched")
                .method<&Recorder::Moved>("Moved")
                .method<&Recorder::Edited>("Edited")
                .method<&Recorder::Picked>("Picked");
            return true;
        }();
        (void)once;
    }
    // One object per component under parent, each handed to the scripts under its own name.
    template <class C>
    C* part(const char* name, GameObject* parent) {
        // The name becomes a global variable of the scripts, so it must be a valid Lua identifier.
        // The returned pointer lets the test fire from C++ what a script has bound.
        auto* c = object(name, parent)->add_component<C>();
        global(name, c);
        return c;
    }
};

TEST_F(ListenerCleanupTest, ResetLeavesNoScriptFunctionOnTheSubtreeAndCallsNoneAgain) {
    // The controls are split over two children so that the reset has to go down the tree, and into
    // an inactive branch as well as an active one.
    auto* root = object("Root");
    auto* shown = object("shown", root);
    auto* hidden = object("hidden", root);
    auto* button = part<Button>("button", shown);
    auto* toggle = part<Toggle>("toggle", shown);
    auto* bar = part<Scrollbar>("bar", shown);
    auto* slider = part<Slider>("slider", shown);
    auto* field = part<InputField>("field", shown);
    auto* rich_field = part<RichInputField>("richField", shown);
    auto* dropdown = part<Dropdown>("dropdown", hidden);
    auto* rich_dropdown = part<RichDropdown>("richDropdown", hidden);
    auto* scroll = part<ScrollRect>("scroll", hidden);
    auto* list = part<LuaScrollRect>("list", hidden);
    auto* drag = part<DragButton>("drag", hidden);
    auto* tabs = part<LuaToggleGroup>("tabs", hidden);
    object("tab", tabs->game_object())->add_component<LuaToggle>();
    auto* obj = part<LuaObj>("obj", hidden);
    auto* press = part<LongPressListener>("press", hidden);
    auto* pierce = part<Pierce>("pierce", hidden);
    // No pointer is kept, as only the script touches this one; its click function is covered by
    // the delegate count.
    part<GuideClickPierce>("guide", hidden);
    auto* skeleton = part<SpineAnimationMono>("skeleton", hidden);
    auto* link = part<TextMeshLink>("link", hidden);
    // Switched off after its components are attached and before the scripts bind to them, so both
    // the binding and the reset meet these components on an inactive object.
    hidden->set_active(false);
    // Stored with the button: stays through the reset.
    auto* recorder = object("recorder")->add_component<Recorder>();
    // The recorder sits on an object outside Root, so it outlives the reset and also the
    // destruction of Root further down.
    button->on_click->set_persistent_calls({stored(recorder, "Clicked", PersistentListenerMode::void_)});

    // Each call of say makes a new function with its own text, so every binding counts as a
    // separate delegate and a stray call names the binding it came from.
    run(R"(
        local function say(what) return function() native_note(what) end end
        button.onClick:AddListener(say("button"))
        toggle.onValueChanged:AddListener(say("toggle"))
        bar.onValueChanged:AddListener(say("bar"))
        slider.onValueChanged:AddListener(say("slider"))
        field.onEndEdit:AddListener(say("field end"))
        field.onValueChanged:AddListener(say("field value"))
        richField.onEndEdit:AddListener(say("rich end"))
        richField.onValueChanged:AddListener(say("rich value"))
        richField.onSelect:AddListener(say("rich select"))
        dropdown.onValueChanged:AddListener(say("dropdown"))
        richDropdown.onValueChanged:AddListener(say("rich dropdown"))
        scroll.onValueChanged:AddListener(say("scroll"))
        list.OnGear = say("gear")
        list.OnStartDrag = say("start drag")
        list.OnFinishDrag = say("finish drag")
        list.OnBeginDragAction = say("begin drag action")
        drag.OnDownDelegate = say("down")
        drag.OnUpDelegate = say("up")
        drag.OnDragDelegate = say("drag")
        drag.onClick:AddListener(say("drag click"))
        tabs:Init(say("veto"), 0, 1, {}, {}, nil)
        obj.lOnEnable = say("enable")
        obj.lOnDisable = say("disable")
        obj.lOnDestroy = say("destroy")
        press.onClick:AddListener(say("press click"))
        press.onLongPress:AddListener(say("long press"))
        pierce.onHorzDragEnd = say("swipe")
        guide:SetOwnClick(say("guide"))
        for _, e in ipairs({"Event", "Start", "Interrupt", "End", "Dispose", "Complete"}) do
            skeleton[e]:Add(say(e))
        end
        link.onClick = say("link")
    )");
    // One for each function bound above: 12 on the controls from button to scroll, 4 on list, 4 on
    // drag, 1 veto on tabs, 3 on obj, 2 on press, 1 each on pierce and guide, 6 on skeleton and 1
    // on link. A binding added to the script must raise this number.
    const int hung = 35;
    // Stops the test if a binding did not take hold, since the silence checked later would then
    // prove nothing.
    ASSERT_EQ(delegates(), base + hung);

    UGUIRemoveChildrenEvents::ResetEvents(root);
    // Only the drag action of the list is outside the fixed list.
    EXPECT_EQ(delegates(), base + 1);
    EXPECT_TRUE(list->OnBeginDragAction);

    // From here each event is fired by hand; a script function that had survived the reset would
    // leave its text in the notes.
    button->on_click->invoke();
    toggle->on_value_changed->invoke(true);
    bar->on_value_changed->invoke(1);
    slider->on_value_changed->invoke(1);
    field->on_end_edit->invoke("x");
    field->on_value_changed->invoke("x");
    rich_field->on_end_edit->invoke("x");
    rich_field->on_value_changed->invoke("x");
    rich_field->on_select->invoke("x");
    dropdown->on_value_changed->invoke(1);
    rich_dropdown->on_value_changed->invoke(1);
    scroll->on_value_changed->invoke({});
    drag->on_click->invoke();
    press->onClick->invoke();
    press->onLongPress->invoke();
    for (auto* e : {skeleton->Start.get(), skeleton->End.get(), skeleton->Complete.get()}) e->Invoke({});
    // Switching the branch on and off again gives the enable and disable callbacks of obj an
    // occasion to run, which a direct invoke does not.
    hidden->set_active(true);
    hidden->set_active(false);
    // These are plain callback slots rather than events with listener lists, so they are tested
    // for being empty instead of being fired.
    EXPECT_FALSE(list->OnGear || list->OnStartDrag || list->OnFinishDrag || drag->OnDownDelegate || drag->OnUpDelegate ||
                 drag->OnDragDelegate || obj->lOnEnable || obj->lOnDisable || obj->lOnDestroy || pierce->onHorzDragEnd ||
                 link->onClick);
    // The streamed part is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(notes().empty()) << notes().front();
    // Exactly one entry: the stored listener answered the invoke above, and the reset itself did
    // not fire the click.
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"clicked"}));

    // A cleared subtree can be bound again, and a second reset finds it as the first did.
    run(R"(button.onClick:AddListener(function() native_note("again") end))");
    button->on_click->invoke();
    EXPECT_EQ(notes(), (std::vector<std::string>{"again"}));
    UGUIRemoveChildrenEvents::ResetEvents(root);
    // The one left is still the begin drag action from the first round; the function bound a
    // moment ago is gone.
    EXPECT_EQ(delegates(), base + 1);

    // The destroy of a target already gone is refused with one line.
    log.clear();
    // Taken while the object is alive, so that the destroyed target can be passed on without using
    // the raw pointer again.
    Ref<GameObject> gone(root);
    destroy_immediate(root);
    UGUIRemoveChildrenEvents::ResetEvents(gone.get());
    UGUIRemoveChildrenEvents::ResetEvents(nullptr);
    // One error for the destroyed target and one for the plain null; the log was cleared just
    // before, so earlier lines do not count.
    ASSERT_EQ(log.count(LogLevel::error), 2u);
    EXPECT_TRUE(log.contains(LogLevel::error, "UGUIRemoveChildrenEvents.ResetEvents, target gameObject is NULL !"));
}

TEST_F(ListenerCleanupTest, TheComponentCleansItsObjectOnce) {
    auto* root = object("Root");
    auto* cleaner = root->add_component<UGUIRemoveChildrenEvents>();
    auto* button = part<Button>("button", root);
    run(R"(button.onClick:AddListener(function() native_note("first") end))");
    cleaner->Clear();
    EXPECT_EQ(delegates(), base);

    // Bound again after the clean-up (as a restart's leftovers may be): its destruction does no more.
    run(R"(button.onClick:AddListener(function() native_note("second") end))");
    cleaner->Clear();
    cleaner->on_application_quit();
    // The second function is still bound: after the first Clear, neither another Clear nor the
    // quit hook removes anything.
    EXPECT_EQ(delegates(), base + 1);
    // Fired to show that the remaining delegate really works and that "first" does not come back.
    button->on_click->invoke();
    EXPECT_EQ(notes(), (std::vector<std::string>{"second"}));

    // A fresh one cleans when its object is destroyed.
    auto* other = object("Other");
    // Clear is not called on this one, so its clean-up is left to the destruction of the object.
    other->add_component<UGUIRemoveChildrenEvents>();
    global("otherButton", other->add_component<Button>());
    run(R"(otherButton.onClick:AddListener(function() end))");
    // Two now: "second" on the button under Root, which was left bound on purpose, and the new one
    // here.
    EXPECT_EQ(delegates(), base + 2);
    destroy(other);
    // destroy takes effect with the next step, unlike destroy_immediate, so the count is read
    // after it.
    step();
    EXPECT_EQ(delegates(), base + 1);
}

TEST_F(ListenerCleanupTest, RemoveEventsFiresEachControlOnceForItsStoredListenersWhenDestroyed) {
    auto* recorder = object("recorder")->add_component<Recorder>();
    // All controls share one object with the remover, so a single destroy takes them down together
    // while the references are still set.
    auto* go = object("Row");
    auto* remover = go->add_component<UGUIRemoveEvents>();
    auto* button = go->add_component<Button>();
    auto* toggle = go->add_component<Toggle>();
    auto* slider = go->add_component<Slider>();
    auto* bar = go->add_component<Scrollbar>();
    auto* field = go->add_component<InputField>();
    auto* dropdown = go->add_component<Dropdown>();
    remover->m_btn = Ref<Button>(button);
    remover->m_toggle = Ref<Toggle>(toggle);
    remover->m_slider = Ref<Slider>(slider);
    remover->m_scrollBar = Ref<Scrollbar>(bar);
    remover->m_inputField = Ref<InputField>(field);
    remover->m_dropDown = Ref<Dropdown>(dropdown);
    button->on_click->set_persistent_calls({stored(recorder, "Clicked", PersistentListenerMode::void_)});
    toggle->on_value_changed->set_persistent_calls({stored(recorder, "Switched")});
    slider->on_value_changed->set_persistent_calls({stored(recorder, "Moved")});
    bar->on_value_changed->set_persistent_calls({stored(recorder, "Moved")});
    // Both events of the field go to the same method, which is why "edited ''" is expected twice.
    field->on_end_edit->set_persistent_calls({stored(recorder, "Edited")});
    field->on_value_changed->set_persistent_calls({stored(recorder, "Edited")});
    dropdown->on_value_changed->set_persistent_calls({stored(recorder, "Picked")});
    toggle->set_is_on(true);
    slider->set_value(0.5f);
    // The options come before the value so that index 2 exists when it is chosen.
    dropdown->add_options(std::vector<std::string>{"a", "b", "c"});
    dropdown->set_value(2);
    // Drops whatever the setters above made the stored listeners record, leaving only what the
    // destruction causes.
    recorder->heard.clear();
    global("button", button);
    global("toggle", toggle);
    run(R"(button.onClick:AddListener(function() native_note("button") end)
           toggle.onValueChanged:AddListener(function(on) native_note("toggle") end))");

    destroy(go);
    step();
    // The order is that of the firing: button, toggle, slider, scroll bar, the two field events,
    // dropdown. The toggle was on and the dropdown at 2, so "off" and "picked 0" show that the
    // events carry reset values and not the current ones.
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"clicked", "off", "moved 0", "moved 0", "edited ''",
                                                          "edited ''", "picked 0"}));
    // The script functions on button and toggle stay silent although both events fire, so they
    // must be off before the firing starts.
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(delegates(), base);

    // Unset references are skipped.
    auto* bare = object("Bare")->add_component<UGUIRemoveEvents>();
    // There is nothing to compare here; the test passes if the call returns with all six
    // references empty.
    bare->ResetEvents();
}

}  // namespace
