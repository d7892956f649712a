/*
 * Drives a live world through small JSON documents written to a content folder, then checks the
 * resulting objects, the log and the callback journal. The scene fixture writes two scenes and
 * empties the journal, and the template fixture adds a prefab on top of that, so a test starts
 * from known files. Loading builds objects and runs their callbacks at once, while an asynchronous
 * load or a destroyed copy waits for a call to step(). The later tests build objects directly in
 * code to check placement, sibling order, lookup by path, traversal of a subtree and layers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"
#include "engine/scene/document.h"
#include "engine/scene/instantiate.h"
#include "test_components.h"

using namespace engine;
using engine_test::journal;
using engine_test::Recorder;
using Strings = std::vector<std::string>;

namespace {

// Base of the scene, template and transform tests. Nothing is loaded by the set-up, so a test that
// creates objects without calling load_scene works in whatever scene the world starts with.
class Scenes : public testing_support::AppTest {
protected:
    // The component type must be registered before a document naming "Recorder" is loaded. The
    // journal lives outside the fixture, so it is emptied here to keep lines of an earlier test
    // out of the comparisons.
    void SetUp() override {
        AppTest::SetUp();
        engine_test::register_test_types();
        journal().clear();
        // Keeper carries id 1 and Local's target refers to that id, so one load covers both plain
        // field values and a reference between two root objects. Local needs no id because nothing
        // refers to it.
        content.write("scenes/First.json", R"({"objects": [
            {"name": "Keeper", "id": 1, "components": [{"type": "Recorder", "fields": {"tag": "keeper"}}]},
            {"name": "Local", "components": [{"type": "Recorder", "fields": {"tag": "local", "target": {"ref": 1}}}]}
        ]})");
        content.write("scenes/Second.json", R"({"objects": [{"name": "Other"}]})");
    }
    // Returns root names in sibling order, which lets a test compare membership and order in one
    // check.
    std::vector<std::string> root_names(Scene* s) {
        std::vector<std::string> n;
        for (auto& r : s->root_objects()) n.push_back(r->name());
        return n;
    }
};

TEST_F(Scenes, LoadFillsFieldsAndResolvesReferences) {
    ASSERT_TRUE(world().load_scene("First"));
    EXPECT_EQ(world().active_scene()->name(), "First");
    auto* local = world().find("Local")->get_component<Recorder>();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tag, "local");
    EXPECT_EQ(local->target.get(), world().find("Keeper"));
    // Awake and enable run as a pair for one object before the next object begins, in document
    // order. They have already run when load_scene returns, with no frame in between.
    EXPECT_EQ(journal(), (Strings{"keeper.awake", "keeper.enable", "local.awake", "local.enable"}));
}

TEST_F(Scenes, ReplacementDestroysLoadedSceneButKeepsMarkedObjects) {
    ASSERT_TRUE(world().load_scene("First"));
    // Ref handles are taken before the second load because they can still be asked alive() after
    // the object is gone, which a raw pointer could not.
    Ref<GameObject> keeper(world().find("Keeper"));
    Ref<GameObject> local(world().find("Local"));
    world().dont_destroy_on_load(keeper.get());
    // One frame runs before the journal is cleared, so anything recorded by the first scene's
    // start does not mix with the teardown lines checked below.
    step();
    journal().clear();
    ASSERT_TRUE(world().load_scene("Second"));
    EXPECT_TRUE(keeper.alive());
    EXPECT_FALSE(local.alive());
    // Local is disabled and then destroyed inside the load call itself. Keeper leaves no line, so
    // moving it to the kept scene and replacing the active scene run none of its recorded
    // callbacks.
    EXPECT_EQ(journal(), (Strings{"local.disable", "local.destroy"}));
    EXPECT_EQ(root_names(world().active_scene()), (Strings{"Other"}));
    EXPECT_EQ(keeper->scene(), world().kept_scene());
    EXPECT_EQ(world().kept_scene()->name(), "DontDestroyOnLoad");
}

TEST_F(Scenes, AsyncLoadCompletesInALaterFrame) {
    ASSERT_TRUE(world().load_scene("First"));
    // Until the next frame the operation is pending and the old scene stays active, so code that
    // follows the call still sees First.
    auto op = world().load_scene_async("Second");
    EXPECT_FALSE(op->is_done());
    EXPECT_EQ(world().active_scene()->name(), "First");
    step();
    EXPECT_TRUE(op->is_done());
    EXPECT_EQ(world().active_scene()->name(), "Second");
}

TEST_F(Scenes, RootsInOrderAndMovingOneFirst) {
    ASSERT_TRUE(world().load_scene("First"));
    auto made = GameObject::create("Made");
    EXPECT_EQ(root_names(world().active_scene()), (Strings{"Keeper", "Local", "Made"}));
    made->transform()->set_as_first_sibling();
    EXPECT_EQ(root_names(world().active_scene()), (Strings{"Made", "Keeper", "Local"}));
}

TEST_F(Scenes, AllObjectsIncludeInactiveAndKeptOnes) {
    ASSERT_TRUE(world().load_scene("First"));
    // The lookup has to happen while Local is still active, since find would return null for it
    // afterwards.
    world().find("Local")->set_active(false);
    world().dont_destroy_on_load(world().find("Keeper"));
    Strings names;
    for (auto* g : world().all_game_objects()) names.push_back(g->name() + "@" + g->scene()->name());
    // Objects of the kept scene are listed before those of the active scene, and an inactive
    // object is still included.
    EXPECT_EQ(names, (Strings{"Keeper@DontDestroyOnLoad", "Local@First"}));
    EXPECT_EQ(world().find("Local"), nullptr);  // find sees active objects only
}

// At exit the world lets go of the objects still in its scenes while its registry exists (under
// the address sanitizer the other order ends the process with an error).
TEST(WorldAtExit, ObjectsLeftInScenesLeaveTheRegistryWhileItExists) {
    // The statement runs in a child process, so std::exit can run static destructors there without
    // ending the test run. The handles returned by create are dropped at once, which leaves the
    // scene as the holder of the three objects at exit.
    EXPECT_EXIT(
        {
            World::get().reset();
            for (int i = 0; i < 3; ++i) GameObject::create("left at exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// One failing document: name becomes the suffix of the test name, text is the file content, and
// message is what the log line must say after the file path and a colon.
struct BadDoc {
    const char* name;
    const char* text;
    const char* message;
};

class BadDocuments : public Scenes, public ::testing::WithParamInterface<BadDoc> {};

TEST_P(BadDocuments, FailWithOneLineAndLeaveNothing) {
    // A good scene is loaded first so there is an active scene and an object count that the failed
    // load must leave alone. Second has no Recorder, so a journal line could come only from the
    // bad document.
    ASSERT_TRUE(world().load_scene("Second"));
    content.write("scenes/Bad.json", GetParam().text);
    size_t before = world().all_game_objects().size();
    // Clearing here makes the count of one below refer to the failed load alone.
    log.clear();
    EXPECT_FALSE(world().load_scene("Bad"));
    ASSERT_EQ(log.count(LogLevel::error), 1u);
    std::string expected = (content.path() / "scenes/Bad.json").string() + ": " + GetParam().message;
    EXPECT_EQ(log.lines().back().text, expected);
    EXPECT_EQ(world().all_game_objects().size(), before);
    EXPECT_EQ(world().active_scene()->name(), "Second");
    EXPECT_TRUE(journal().empty());  // nothing half-made ran a callback
}

// Messages give the place as a path of member names and indices. In the first case the text is 13
// characters long, so offset 13 is its end, where a value or a closing bracket was still due.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDocuments,
    ::testing::Values(
        BadDoc{"json", R"({"objects": [)", "not valid JSON at offset 13: Invalid value."},
        BadDoc{"type", R"({"objects": [{"name": "a", "components": [{"type": "Missing"}]}]})",
               "objects[0].components[0]: unknown component type 'Missing'"},
        BadDoc{"field",
               R"({"objects": [{"name": "a", "children": [{"components": [{"type": "Recorder", "fields": {"nope": 1}}]}]}]})",
               "objects[0].children[0].components[0].fields.nope: 'Recorder' has no serialised field 'nope'"},
        BadDoc{"ref", R"({"objects": [{"components": [{"type": "Recorder", "fields": {"target": {"ref": 9}}}]}]})",
               "objects[0].components[0].fields.target: the reference 9 does not resolve"},
        BadDoc{"kind", R"({"objects": [{"components": [{"type": "Recorder", "fields": {"speed": "fast"}}]}]})",
               "objects[0].components[0].fields.speed: expected an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scenes, NamesThatLeaveTheScenesFolderAreNotRead) {
    content.write("Outside.json", R"({"objects": [{"name": "Outside"}]})");
    content.write("scenes/sub/Inner.json", R"({"objects": [{"name": "Inner"}]})");
    // The names climb directly, climb after entering a subfolder, and give the full path. In
    // "sub/../../Outside" the first step up returns to scenes and the second leaves it.
    // Outside.json exists, so the refusal comes from the name and not from a missing file.
    for (const std::string& name : {std::string("../Outside"), std::string("sub/../../Outside"), (content.path() / "Outside").string()}) {
        EXPECT_FALSE(world().has_scene(name)) << name;
        EXPECT_FALSE(world().load_scene(name)) << name;
    }
    // A slash alone is no reason for refusal: a name that stays below the scenes folder loads.
    EXPECT_TRUE(world().load_scene("sub/Inner"));
    EXPECT_TRUE(world().find("Inner"));
}

// Hostile sizes: refused with one short line, in time and memory that do not grow with the
// square of the input.
TEST_F(Scenes, DeepOrHugeDocumentsAreRefusedWithAShortLine) {
    // A level adds an object and an array, so two levels of JSON and 27 characters. After the
    // 13-character opening, which is two levels deep, 255 rounds reach depth 512 at offset 13 +
    // 255 * 27 = 6898. The next brace would be level 513, which is the offset in the expected
    // message.
    auto nested = [](int levels) {
        std::string s = R"({"objects": [)";
        for (int i = 0; i < levels; ++i) s += R"({"name": "n", "children": [)";
        for (int i = 0; i < levels; ++i) s += "]}";
        return s + "]}";
    };
    // The unknown type is echoed as its first 200 characters plus the full byte count, so the log
    // line stays short whatever the input size.
    std::string long_type(100000, 'T');
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {nested(10000), "not valid JSON at offset 6898: nested deeper than 512 levels"},
        {R"({"objects": [{"components": [{"type": ")" + long_type + R"("}]}]})",
         "objects[0].components[0]: unknown component type '" + long_type.substr(0, 200) + "... (100000 bytes)'"},
    };
    ASSERT_TRUE(world().load_scene("Second"));
    for (auto& c : cases) {
        content.write("scenes/Bad.json", c.text);
        log.clear();
        EXPECT_FALSE(world().load_scene("Bad"));
        ASSERT_EQ(log.count(LogLevel::error), 1u);
        EXPECT_EQ(log.lines().back().text, (content.path() / "scenes/Bad.json").string() + ": " + c.message);
        EXPECT_EQ(world().active_scene()->name(), "Second");
    }
}

TEST_F(Scenes, DeepHierarchiesWithinTheLimitLoadAndReportErrorsAtTheirPlace) {
    // Same nesting as above, but with an object of the caller's choice placed innermost.
    auto nested = [](int levels, const std::string& deepest) {
        std::string s = R"({"objects": [)";
        for (int i = 0; i < levels; ++i) s += R"({"name": "n", "children": [)";
        s += deepest;
        for (int i = 0; i < levels; ++i) s += "]}";
        return s + "]}";
    };
    // The leaf lies at JSON depth 2 + 2 * 250 + 1 = 503, just within the limit of 512.
    content.write("scenes/Deep.json", nested(250, R"({"name": "leaf"})"));
    ASSERT_TRUE(world().load_scene("Deep"));
    int depth = 0;
    // Counts the steps from the leaf up to the root, whose parent is null, so the result is the
    // number of ancestors.
    for (auto* t = world().find("leaf")->transform(); t->parent(); t = t->parent()) ++depth;
    EXPECT_EQ(depth, 250);

    // Three wrappers put the faulty component in the fourth object, hence objects[0] followed by
    // three children[0] in the path.
    content.write("scenes/Deep.json", nested(3, R"({"components": [{"type": "Recorder", "fields": {"speed": "x"}}]})"));
    log.clear();
    EXPECT_FALSE(world().load_scene("Deep"));
    EXPECT_TRUE(log.contains(LogLevel::error, (content.path() / "scenes/Deep.json").string() +
                                                  ": objects[0].children[0].children[0].children[0].components[0]"
                                                  ".fields.speed: expected an integer"));
}

// ---- templates and instantiation ----

class Templates : public Scenes {
protected:
    // Ids are shared by objects and components: ref 3 is the Button object and ref 4 its Recorder.
    // The items list also points back at Panel itself, so the tree holds a reference cycle.
    void SetUp() override {
        Scenes::SetUp();
        content.write("resources/ui/Panel.prefab", R"({"objects": [
            {"name": "Panel", "id": 1, "components": [
                {"type": "Recorder", "id": 2, "fields": {"tag": "panel", "speed": 7, "target": {"ref": 3}, "buddy": {"ref": 4},
                                                        "items": [{"ref": 3}, {"ref": 1}]}}],
             "children": [{"name": "Button", "id": 3, "transform": {"position": [1, 2, 3]},
                           "components": [{"type": "Recorder", "id": 4, "enabled": false, "fields": {"tag": "button"}}]}]}
        ]})");
    }
};

TEST_F(Templates, InstantiateCopiesTreeAndRemapsInternalReferences) {
    auto tpl = app().load_template_resource("ui/Panel");
    ASSERT_TRUE(tpl.alive());
    EXPECT_EQ(tpl->scene(), nullptr);
    EXPECT_TRUE(journal().empty());  // a template runs no callbacks
    ASSERT_TRUE(world().load_scene("Second"));
    auto a = instantiate(tpl.get());
    // A second copy shows that references are remapped per copy, since its target must differ from
    // that of the first.
    auto b = instantiate(tpl.get());
    ASSERT_TRUE(a.alive());
    EXPECT_EQ(a->name(), "Panel(Clone)");
    EXPECT_EQ(a->scene(), world().active_scene());
    auto* ra = a->get_component<Recorder>();
    auto* button = a->transform()->find("Button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ra->target.get(), button->game_object());
    EXPECT_EQ(ra->buddy.get(), button->game_object()->get_component<Recorder>());
    ASSERT_EQ(ra->items.size(), 2u);
    EXPECT_EQ(ra->items[0].get(), button->game_object());
    // A reference to the template's root becomes a reference to the copy's root, not to the
    // template.
    EXPECT_EQ(ra->items[1].get(), a.get());
    EXPECT_FALSE(ra->buddy->enabled());
    EXPECT_EQ(ra->tag, "panel");
    EXPECT_EQ(ra->speed, 7);
    EXPECT_EQ(ra->buddy->tag, "button");
    EXPECT_EQ(button->local_position(), (Vector3{1, 2, 3}));
    EXPECT_NE(b->get_component<Recorder>()->target.get(), ra->target.get());
    // the template itself is untouched
    EXPECT_EQ(tpl->get_component<Recorder>()->target.get(), tpl->transform()->find("Button")->game_object());
}

TEST_F(Templates, DestroyedCopiesWithInternalReferencesAreFreed) {
    auto tpl = app().load_template_resource("ui/Panel");
    // Counted after the template is loaded, so its own two Recorders are part of the baseline.
    int before = Recorder::alive;
    for (int i = 0; i < 3; ++i) destroy(instantiate(tpl.get()).get());
    // Three copies with two Recorders make six. Destruction is deferred, so they still exist until
    // the frame runs, and the references from Panel back to itself must not keep them alive after
    // it.
    EXPECT_EQ(Recorder::alive, before + 6);
    step();
    EXPECT_EQ(Recorder::alive, before);
}

TEST_F(Templates, InstantiateUnderParentKeepsLocalPlacement) {
    auto tpl = app().load_template_resource("ui/Panel");
    auto parent = GameObject::create("Root");
    parent->transform()->set_position({10, 0, 0});
    auto copy = instantiate(tpl.get(), parent->transform());
    EXPECT_EQ(copy->transform()->parent(), parent->transform());
    // Button keeps its local (1, 2, 3) and Panel adds no offset, so the parent's 10 on x gives 11.
    EXPECT_TRUE(approx(copy->transform()->find("Button")->position(), Vector3{11, 2, 3}));
}

TEST_F(Templates, MissingOrBadTemplateIsAnErrorLine) {
    EXPECT_FALSE(app().load_template_resource("ui/None").alive());
    EXPECT_TRUE(log.contains(LogLevel::error, "Resources.Load, no object template at 'ui/None'"));
    content.write("resources/Two.prefab", R"({"objects": [{"name": "a"}, {"name": "b"}]})");
    // A document with two roots does not yield a template.
    EXPECT_FALSE(app().load_template_resource("Two").alive());
    EXPECT_TRUE(world().all_game_objects().empty());
}

// ---- transforms ----

TEST_F(Scenes, ReparentingWithAndWithoutKeepingWorldPlacement) {
    auto a = GameObject::create("a");
    auto b = GameObject::create("b");
    a->transform()->set_position({5, 0, 0});
    a->transform()->set_local_rotation(Quaternion::euler(0, 0, 90));
    a->transform()->set_local_scale({2, 2, 2});
    b->transform()->set_position({1, 1, 0});

    // Keeping the world placement means b's local values are recomputed: its scale becomes 0.5 to
    // cancel the parent's 2.
    b->transform()->set_parent(a->transform(), true);
    EXPECT_TRUE(approx(b->transform()->position(), Vector3{1, 1, 0}));
    EXPECT_TRUE(approx(b->transform()->lossy_scale(), Vector3{1, 1, 1}));

    // Detaching with the placement kept gives b back local values equal to its world ones,
    // position (1, 1, 0) and scale 1. The next call keeps those local values, so b moves in the
    // world: scaling gives (2, 2, 0), the turn (-2, 2, 0), and the offset (3, 2, 0).
    b->transform()->set_parent(nullptr, true);
    b->transform()->set_parent(a->transform(), false);
    // local (1,1,0) scaled by 2, turned 90 degrees about z, moved by 5
    EXPECT_TRUE(approx(b->transform()->position(), Vector3{3, 2, 0}));
    EXPECT_EQ(a->transform()->child_count(), 1);

    // a cycle is refused
    a->transform()->set_parent(b->transform());
    // b is already a child of a, so a stays a root.
    EXPECT_EQ(a->transform()->parent(), nullptr);
}

TEST_F(Scenes, SiblingIndexAndPathFind) {
    auto root = GameObject::create("root");
    for (auto n : {"x", "y", "z"}) GameObject::create(n)->transform()->set_parent(root->transform());
    auto* z = root->transform()->find("z");
    // Moving z to the front shifts the others back without changing their order: x, y, z becomes
    // z, x, y.
    z->set_sibling_index(0);
    EXPECT_EQ(root->transform()->child(0), z);
    EXPECT_EQ(root->transform()->child(1)->game_object()->name(), "x");
    GameObject::create("deep")->transform()->set_parent(z);
    EXPECT_EQ(root->transform()->find("z/deep")->game_object()->name(), "deep");
    EXPECT_EQ(root->transform()->find("z/none"), nullptr);
    // The world lookup takes a path that starts with the root's name, while the transform lookup
    // starts below the transform it is called on.
    EXPECT_EQ(world().find("root/z/deep"), root->transform()->find("z/deep")->game_object());
}

TEST_F(Scenes, ComponentsOfSubtreeInDepthFirstOrder) {
    auto root = GameObject::create("root");
    auto a = GameObject::create("a");
    auto a1 = GameObject::create("a1");
    auto b = GameObject::create("b");
    a->transform()->set_parent(root->transform());
    a1->transform()->set_parent(a->transform());
    b->transform()->set_parent(root->transform());
    for (auto* g : {root.get(), a.get(), a1.get(), b.get()}) g->add_component<Recorder>()->tag = g->name();
    // Deactivating a also hides a1, which is itself still active, so the search without inactive
    // objects skips the whole branch.
    a->set_active(false);
    auto tags = [&](bool inactive) {
        Strings t;
        for (auto* r : root->get_components_in_children<Recorder>(inactive)) t.push_back(r->tag);
        return t;
    };
    EXPECT_EQ(tags(true), (Strings{"root", "a", "a1", "b"}));
    EXPECT_EQ(tags(false), (Strings{"root", "b"}));
}

TEST_F(Scenes, LayersHaveNamesAndBounds) {
    GameObject::set_layer_name(8, "Street");
    EXPECT_EQ(GameObject::name_to_layer("Street"), 8);
    EXPECT_EQ(GameObject::name_to_layer("UI"), 5);
    EXPECT_EQ(GameObject::name_to_layer("missing"), -1);
    auto go = GameObject::create("g");
    go->set_layer(40);
    // The refused value leaves the layer at 0 and logs one error.
    EXPECT_EQ(go->layer(), 0);
    EXPECT_EQ(log.count(LogLevel::error), 1u);
}

}  // namespace
