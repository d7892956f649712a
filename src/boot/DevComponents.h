#pragma once
// Development and test aids that scenes may name. Nothing in the game creates or calls them.
#include <string>
#include <vector>

#include "engine/app/routine.h"
#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/reflect/patch.h"
#include "engine/render/sprite.h"
#include "engine/text/text_components.h"
#include "engine/ui/image.h"

// The shell of a memory overlay: shows or hides its label and background.
class MemoryStats : public engine::Behaviour {
    ENGINE_CLASS(MemoryStats)
public:
    static inline engine::Ref<MemoryStats> Instance;  // never assigned
    std::string statsText;
    engine::Ref<engine::RichText> text;
    engine::Ref<engine::Image> bg;
    bool isShow = false;

    void Show(bool s);
    void on_enable() override;
};

// A geometry bench: records its object's world placement every frame, and on request samples a
// grid of bent texture coordinates.
class MyTransform : public engine::Behaviour {
    ENGINE_CLASS(MyTransform)
public:
    engine::Ref<engine::Image> image;
    engine::Ref<engine::Sprite> sprite;
    bool test = false;
    bool test1 = false;
    float width = 1;
    float step = 0.1f;
    float coordsS = 1;
    float dotS = 1;
    float uvS = 1;

    // What it recorded.
    engine::Vector3 position, localScale, lossyScale;
    engine::Quaternion rotation;
    engine::Rect pixelRect;
    std::vector<engine::Vector2> coords;
    std::vector<float> distances;
    std::vector<engine::Vector2> diagonal;
    std::vector<engine::Vector2> colorRanges;  // three thirds of the distance range
    engine::Vector4 spritePadding, spriteUv;

    void start() override;
    void update() override;
    void TestSr();

private:
    void Record();
    void SampleCoords();
};

// Logs its first frame, its destruction and a chain of frame-stepped routines.
class TestDestroy : public engine::Behaviour {
    ENGINE_CLASS(TestDestroy)
public:
    void start() override;
    void on_destroy() override;
    void Test();
    void Del();

private:
    engine::Routine Test1();
    engine::Routine Test2();
    engine::Routine Test3();
    engine::Routine Test4();
    int test1Co = 0;
};

// Three test GETs at its first frame, each logging the answer's text or the error.
class TestHttp : public engine::Behaviour {
    ENGINE_CLASS(TestHttp)
public:
    // The test address; nothing is asked without one.
    std::string url;
    void start() override;

private:
    engine::Routine Run();
};

class Tester : public engine::Behaviour {
    ENGINE_CLASS(Tester)
public:
    void start() override { ENGINE_PATCH(&Tester::start); }
    void update() override { ENGINE_PATCH(&Tester::update); }
};

class Base {};

class SettingsScriptableObject : public engine::Object {
    ENGINE_CLASS(SettingsScriptableObject)
};

// Marks a field as read-only in an editor's inspector; nothing at run time.
struct DisplayWithoutEdit {};

void register_dev_types();
