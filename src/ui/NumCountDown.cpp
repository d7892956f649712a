/*
 * Counts the number in a text component toward a target in steps of one, driven by an engine
 * routine. CountDown reads the number on screen into cur, picks the direction and starts Counter,
 * which waits for delay and then moves cur and redraws it every delta seconds until the target is
 * met.
 */
#include "ui/NumCountDown.h"

#include "core/CUtil.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

void NumCountDown::update() {
    ENGINE_PATCH(&NumCountDown::update);
    if (!test) return;
    test = false;
    CountDown(-1);
}

void NumCountDown::CountDown(int num) {
    ENGINE_PATCH(&NumCountDown::CountDown, num);
    if (num != -1) target = num;
    if (!text) text = engine::Ref<engine::Text>(game_object()->get_component<engine::Text>());
    if (!text1) text1 = engine::Ref<engine::RichText>(game_object()->get_component<engine::RichText>());
    if (!text && !text1) return;
    cur = CUtil::ParseInt(engine::reflect::Value(text ? text->text() : text1->text()));
    // One routine per counter: a second would step the same number twice as fast.
    if (routine_) engine::stop_routine(routine_);
    // A shown 5 with target 2 gives -1 and the texts 4, 3, 2. Equal numbers give +1, and the loop
    // ends without a step.
    routine_ = engine::start_routine(*this, Counter(target - cur >= 0 ? 1 : -1));
}

engine::Routine NumCountDown::Counter(int sign) {
    co_yield engine::WaitSeconds{delay};
    while (cur != target) {
        int next = cur + sign;
        if ((sign > 0 && next > target) || (sign < 0 && next < target)) next = target;
        cur = next;
        Show();
        co_yield engine::WaitSeconds{delta};
    }
}

void NumCountDown::Show() {
    if (text) text->set_text(std::to_string(cur));
    else if (text1) text1->set_text(std::to_string(cur));
}
