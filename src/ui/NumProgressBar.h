#pragma once
// A value out of a maximum shown as an image fill, with an optional preview fill, a number, an
// object that follows the end of the fill and marker stars.
#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "engine/text/text_components.h"
#include "ui/NumChange.h"

class NumProgressBar : public engine::Behaviour {
    ENGINE_CLASS(NumProgressBar)
public:
    class Star : public engine::Object {
        ENGINE_CLASS(Star)
    public:
        // The star's value; 1 when collected.
        int num = 1;
        engine::Ref<engine::Transform> obj;
    };

    engine::Ref<engine::Image> bar;
    engine::Ref<engine::RichText> text;
    int max = 100;
    int cur = 0;
    engine::Ref<engine::Sprite> darkStar;
    engine::Ref<engine::Sprite> lightStar;
    // Seconds of the fill tweens.
    float time = 1;
    std::vector<engine::Ref<Star>> subStar;
    bool test = false;
    engine::Ref<NumChange> numChange;
    engine::Ref<engine::GameObject> fellowTarget;
    engine::Ref<engine::Image> previewBar;
    engine::Ref<engine::GameObject> changeAnimation;
    // Shows max minus the value given, not below 0.
    bool reverse = false;
    std::string suffix;

    void update() override;
    void on_destroy() override;

    // -1 keeps cur; ignorAni: no roll and no tween.
    void SetNum(int newNum, bool ignorAni);
    void SetForecastNum(int newNum, bool ignorAni);
    // The direct children named like "scoreStar", each with num 1.
    void GetStarNum();
    // Refuses an index outside subStar.
    void SetStarNum(int index, int num);
    // The follower's local position for the bar's fill now.
    engine::Vector3 GetPos(float f);

private:
    int Shown(int value) const;
    float Fill(int value) const;
    void ShowNum(int value);
    void PlaceFollower(engine::Vector2 span);
};
