#include "ui/NumChange.h"

#include <cmath>
#include <cstdlib>

#include "engine/app/app.h"
#include "engine/reflect/patch.h"

void NumChange::PlayAddNum(int target) {
    ENGINE_PATCH(&NumChange::PlayAddNum, target);
    targetNum = target;
    if (target == 0) {
        // Both texts: a stopped counter would leave the other one showing the old number.
        showNum = 0;
        Show();
        return;
    }
    midNum = int(0.9 * double(target));
    initNum = showNum;
    start = true;
}

void NumChange::update() {
    ENGINE_PATCH(&NumChange::update);
    if (!start) return;
    if (showNum == targetNum) {
        start = false;
    } else if (!(t > 0)) {
        // No time to roll in: the target at once.
        showNum = targetNum;
    } else {
        int64_t d = int64_t(targetNum) - showNum;
        int64_t toMid = int64_t(midNum) - showNum;
        // Past the switch point: the constant pace of the last part.
        if ((d >= 0) != (toMid >= 0)) d = int64_t(targetNum) - midNum;
        double step = std::max(1.0, double(engine::app().time().delta_time) * double(std::llabs(d)) / double(t));
        int64_t left = std::llabs(int64_t(targetNum) - showNum);
        int64_t move = step >= double(left) ? left : int64_t(step);
        showNum = int(showNum + (targetNum > showNum ? move : -move));
    }
    Show();
}

void NumChange::Show() {
    std::string shown = std::to_string(showNum) + suffix;
    if (text) text->set_text(shown);
    if (text1) text1->set_text(shown);
}
