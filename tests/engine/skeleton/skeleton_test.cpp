// Skeleton data, instances and posing. Expected transforms are worked out by hand in the comments.
#include <gtest/gtest.h>

#include "engine/render/sprite.h"
#include "engine/skeleton/skeleton.h"

using namespace engine;
using namespace engine::skeleton;

namespace {

// root at (10, 0) turned 90°; arm 5 along root's x with x-scale 2; hand 3 along arm's x.
// A slot per bone; the skins "ClothesA" and "ClothesB" dress the body slot.
const char* rig = R"({
  "bones": [
    {"name": "hand", "parent": "arm", "x": 3},
    {"name": "root", "x": 10, "rotation": 90},
    {"name": "arm", "parent": "root", "x": 5, "scaleX": 2}
  ],
  "slots": [
    {"name": "body", "bone": "root", "attachment": "body", "color": [1, 0.5, 1, 1]},
    {"name": "glove", "bone": "hand", "attachment": "glove", "blend": "additive"},
    {"name": "cape", "bone": "root"}
  ],
  "skins": [
    {"name": "default", "attachments": {
      "body": {"body": {"width": 4, "height": 2, "x": 1}},
      "glove": {"glove": {"type": "mesh", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                          "weights": [[{"bone": "hand", "x": 0, "y": 0, "weight": 1}],
                                      [{"bone": "hand", "x": 1, "y": 0, "weight": 0.5},
                                       {"bone": "root", "x": 1, "y": 0, "weight": 0.5}],
                                      [{"bone": "root", "x": 0, "y": 0, "weight": 1}]]}}
    }},
    {"name": "ClothesA", "attachments": {"body": {"body": {"width": 8, "height": 8}}, "cape": {"cape": {"width": 1, "height": 1}}}},
    {"name": "ClothesB", "attachments": {"body": {"body": {"width": 6, "height": 6}}}}
  ]
})";

// A parse failure is recorded along with the parser's own message, but EXPECT_TRUE does not end
// the test, so the null pointer still goes back to the caller. A test that reads the data
// afterwards has to check it first. With no atlas given, attachments are parsed without any region
// lookup.
std::shared_ptr<const SkeletonData> load(const char* json, const AtlasSource* atlas = nullptr) {
    std::string err;
    auto data = SkeletonData::parse(json, "rig_SkeletonData", atlas, &err);
    EXPECT_TRUE(data) << err;
    return data;
}

// Checks origin and matrix, where a point (x, y) in bone space lands at (a*x + b*y + wx, c*x + d*y
// + wy). For the root, (5, 0) gives (0*5 + 10, 1*5 + 0) = (10, 5), which is where the arm starts.
void expect_bone(const Bone& b, float wx, float wy, float a, float bb, float c, float d) {
    // Several bones go through this helper within one test, so the trace adds the bone's name to a
    // failure.
    SCOPED_TRACE(b.data->name);
    EXPECT_NEAR(b.world_x, wx, 1e-4);
    EXPECT_NEAR(b.world_y, wy, 1e-4);
    EXPECT_NEAR(b.a, a, 1e-4);
    EXPECT_NEAR(b.b, bb, 1e-4);
    EXPECT_NEAR(b.c, c, 1e-4);
    EXPECT_NEAR(b.d, d, 1e-4);
}

}  // namespace

TEST(SkeletonTest, WorldTransformsInheritRotationAndScale) {
    Skeleton sk(load(rig));
    // Parents are stored before their children whatever the file's order.
    ASSERT_EQ(sk.bones()[0].data->name, "root");
    // A bone refers to its parent by index into the stored order, not by its place in the file, so
    // the link has to be set after the bones are sorted.
    EXPECT_EQ(sk.data().find_bone("hand")->parent, sk.data().find_bone("arm")->index);

    // World values are read only after this pass. It can run front to back because a parent is
    // stored ahead of its children.
    sk.update_world_transform();
    // root: [cos90 cos180; sin90 sin180] = [0 -1; 1 0] at (10, 0).
    expect_bone(*sk.find_bone("root"), 10, 0, 0, -1, 1, 0);
    // arm: origin root*(5, 0) = (10, 5); matrix root*[2 0; 0 1] = [0 -1; 2 0].
    expect_bone(*sk.find_bone("arm"), 10, 5, 0, -1, 2, 0);
    // hand: arm*(3, 0) = (10, 5 + 6): the arm's x-scale stretches the hand's offset.
    expect_bone(*sk.find_bone("hand"), 10, 11, 0, -1, 2, 0);
    // The arm's x axis is the first matrix column (a, c) = (0, 2): it points at 90 degrees and has
    // length 2.
    EXPECT_NEAR(sk.find_bone("arm")->world_rotation_x(), 90, 1e-4);
    EXPECT_NEAR(sk.find_bone("arm")->world_scale_x(), 2, 1e-4);

    // Flipped on x and moved: root at (-10 + 100, 0), its matrix [0 1; 1 0].
    sk.scale_x = -1;
    // The skeleton's position is added after the flip and is not mirrored itself. The hand goes
    // from x 10 to -10 and then to 90, with y left at 11. The flip negates only a and b, the row
    // that produces x.
    sk.x = 100;
    sk.update_world_transform();
    expect_bone(*sk.find_bone("root"), 90, 0, 0, 1, 1, 0);
    expect_bone(*sk.find_bone("hand"), 90, 11, 0, 1, 2, 0);
}

// No call to update_world_transform is made here although world positions are expected, so a new
// skeleton must be drawable in its setup pose without one.
TEST(SkeletonTest, DrawListHasWorldVerticesInDrawOrder) {
    Skeleton sk(load(rig));
    sk.color = {1, 1, 1, 0.5f};
    DrawList list;
    sk.build_draw_list(list);
    ASSERT_EQ(list.items.size(), 2u);  // the cape slot shows nothing

    const DrawItem& body = list.items[0];
    EXPECT_EQ(body.slot->data->name, "body");
    // The item's colour is the slot's tint (1, 0.5, 1, 1) times the skeleton's (1, 1, 1, 0.5),
    // channel by channel.
    EXPECT_EQ(body.color, (Color{1, 0.5f, 1, 0.5f}));
    // The quad is 4 by 2 and centred on x = 1 in the root's space, so x runs from 1 - 2 = -1 to 1
    // + 2 = 3 and y from -1 to 1.
    ASSERT_EQ(body.vertex_count, 4u);
    // Corners (-1, -1), (-1, 1), (3, 1), (3, -1) on root: (x, y) -> (10 - y, x).
    const float expect_body[] = {11, -1, 9, -1, 9, 3, 11, 3};
    // Positions are x, y pairs in one flat array, so four vertices take eight floats. Corner (3,
    // 1) becomes (10 - 1, 3) = (9, 3).
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(list.positions[i], expect_body[i], 1e-4) << i;
    // The quad is two triangles sharing the diagonal from corner 0 to corner 2. Only the first six
    // indices belong to the body.
    EXPECT_EQ(std::vector<uint16_t>(list.indices.begin(), list.indices.begin() + 6), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));

    const DrawItem& glove = list.items[1];
    EXPECT_EQ(glove.blend, BlendMode::additive);
    // The offset counts vertices, not floats: the glove's positions begin at float 4 * 2 = 8,
    // which is the base used in the loop below.
    EXPECT_EQ(glove.first_vertex, 4u);
    // v0: the hand (10, 11); v1: half hand*(1, 0) = (10, 13), half root*(1, 0) = (10, 1);
    // v2: the root (10, 0).
    const float expect_glove[] = {10, 11, 10, 7, 10, 0};
    // A weighted vertex is the weighted sum of its position under each bone. For v1 that is 0.5 *
    // (10, 13) + 0.5 * (10, 1) = (10, 7).
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(list.positions[8 + i], expect_glove[i], 1e-4) << i;
    // Six indices for the body's quad and three for the glove's single triangle, all in one shared
    // array.
    EXPECT_EQ(list.indices.size(), 9u);
    // The box spans all items together: the body sets the x range and the bottom edge, while the
    // glove's first vertex sets the top at 11.
    const Rect box = list.bounds();  // x 9..11, y -1..11
    EXPECT_NEAR(box.x, 9, 1e-4);
    EXPECT_NEAR(box.y, -1, 1e-4);
    EXPECT_NEAR(box.width, 2, 1e-4);
    EXPECT_NEAR(box.height, 12, 1e-4);

    // Nothing visible: nothing drawn, no bounds.
    sk.color.a = 0;
    // The same list is used again, so building has to drop the two items left from the previous
    // call even when it adds none.
    sk.build_draw_list(list);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.bounds(), Rect{});
}

TEST(SkeletonTest, AtlasRegionsGiveUvsAndTexture) {
    // A stub that answers with the same rectangle for every name except the one in `missing`. The
    // returned pointer refers to a member, so it stays valid as long as the stub does.
    struct Atlas : AtlasSource {
        AtlasRegion region{"page0", 0.5f, 0.25f, 1, 0.75f, 20, 10};
        std::string missing;
        const AtlasRegion* find_region(std::string_view name) const override {
            return name == missing ? nullptr : &region;
        }
    } atlas;
    auto data = load(rig, &atlas);
    ASSERT_TRUE(data);
    // Attachments are looked up by slot index plus name. The slots keep the file's order: body 0,
    // glove 1, cape 2.
    const Attachment* body = data->default_skin()->find(0, "body");
    EXPECT_EQ(body->texture, "page0");
    // UVs use the same corner order as the positions: bottom-left, top-left, top-right,
    // bottom-right. Exact comparison works because these fractions have exact float values.
    EXPECT_EQ(body->uvs, (std::vector<float>{0.5f, 0.25f, 0.5f, 0.75f, 1, 0.75f, 1, 0.25f}));
    // Mesh UVs map into the region's rectangle.
    const Attachment* glove = data->default_skin()->find(1, "glove");
    // Each mesh UV is scaled by the region's size and moved to its corner. With u from 0.5 to 1
    // and v from 0.25 to 0.75, (1, 0) becomes (0.5 + 1 * 0.5, 0.25) = (1, 0.25).
    EXPECT_EQ(glove->uvs, (std::vector<float>{0.5f, 0.25f, 1, 0.25f, 0.5f, 0.75f}));

    atlas.missing = "cape";
    std::string err;
    // One missing region fails the whole parse instead of leaving a single attachment without a
    // texture.
    EXPECT_FALSE(SkeletonData::parse(rig, "rig_SkeletonData", &atlas, &err));
    EXPECT_NE(err.find("skins[1] \"ClothesA\" slot \"cape\" attachment \"cape\": region \"cape\" not in the atlas"),
              std::string::npos)
        << err;
}

TEST(SkeletonTest, RegionsComeFromAnEngineSpriteAtlas) {
    auto page = make_object<Texture2D>(64, 32);
    // The attachment's texture name is taken from this name, as checked on the cape below.
    page->set_name("page1");
    auto atlas = make_object<engine::SpriteAtlas>();
    for (const char* name : {"body", "glove", "cape"}) {
        auto sprite = Sprite::create(page, {16, 8, 32, 16}, {0.5f, 0.5f});
        sprite->set_name(name);
        atlas->add(sprite);
    }
    SpriteAtlasRegions regions(*atlas);
    auto data = load(rig, &regions);
    ASSERT_TRUE(data);
    const Attachment* cape = data->find_skin("ClothesA")->find(2, "cape");
    EXPECT_EQ(cape->texture, "page1");
    // Rect 16..48 x 8..24 of 64 x 32.
    EXPECT_EQ(cape->uvs, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f}));
    // An unknown name gives null, the answer on which the parser bases its missing-region error.
    EXPECT_EQ(regions.find_region("hat"), nullptr);
}

TEST(SkeletonTest, SkinsReplaceAttachmentsOfTheOldSkin) {
    auto data = load(rig);
    Skeleton sk(data);
    Slot* body = sk.find_slot("body");
    Slot* cape = sk.find_slot("cape");
    // Slots point at the attachment objects owned by the skeleton data, so identity can be
    // compared directly.
    EXPECT_EQ(body->attachment, data->default_skin()->find(0, "body"));

    // No skin before: slots take the new skin's setup attachments.
    ASSERT_TRUE(sk.set_skin("ClothesA"));
    EXPECT_EQ(body->attachment->width, 8);
    EXPECT_EQ(cape->attachment, nullptr);  // the cape has no setup attachment
    sk.set_attachment("cape", "cape");     // found in the current skin
    sk.set_attachment("glove", "glove");   // falls back to the default skin

    // Attachments of the old skin are swapped for the new skin's of the same name; the rest stay.
    ASSERT_TRUE(sk.set_skin("ClothesB"));
    EXPECT_EQ(body->attachment->width, 6);
    // ClothesB has no cape, so the slot keeps the one from ClothesA, whose width is 1, although
    // that skin is no longer current.
    EXPECT_EQ(cape->attachment->width, 1);

    // An unknown skin is reported through the return value and leaves the current skin in place.
    EXPECT_FALSE(sk.set_skin("Nope"));
    EXPECT_EQ(sk.skin()->name(), "ClothesB");

    // Here an unknown name throws instead: first an attachment that neither the current nor the
    // default skin has, then a slot that does not exist. The cape's width afterwards shows that
    // the failed calls changed nothing.
    EXPECT_THROW(sk.set_attachment("cape", "hat"), SkeletonError);
    EXPECT_THROW(sk.set_attachment("hat", "cape"), SkeletonError);
    EXPECT_EQ(cape->attachment->width, 1);
    sk.set_attachment("cape", "");
    EXPECT_EQ(cape->attachment, nullptr);

    // The setup pose brings back the setup attachments, from the current skin.
    sk.set_slots_to_setup_pose();
    // Width 6 is the body of ClothesB. The default skin's body would give 4.
    EXPECT_EQ(body->attachment->width, 6);
}

TEST(SkeletonTest, BadInputNamesTheAssetAndThePlace) {
    // `error` is a fragment of the expected message, so a case can leave out the part of the path
    // it does not test.
    struct Case {
        const char* json;
        const char* error;
    };
    // Some cases depend on where a value is rejected. NaN is not JSON, so the whole document
    // fails, while the string "x" parses and is caught at its key. 1e300 fits a double but not a
    // float, and 1e12 exceeds the 32-bit range of about 2.1e9. The three-bone case closes a loop
    // from a to c to b and back to a.
    const Case cases[] = {
        {"{\"bones\": [", "rig_SkeletonData: document: not JSON"},
        {"[1]", "document: is not a JSON object"},
        {R"({"bones": [{"name": "a", "parent": "b"}]})", "bones[0] \"a\": parent \"b\" not found"},
        {R"({"bones": [{"name": "a", "parent": "c"}, {"name": "b", "parent": "a"}, {"name": "c", "parent": "b"}]})",
         "bones[0] \"a\": is its own ancestor"},
        {R"({"bones": [{"name": "a", "parent": "a"}]})", "bones[0] \"a\": is its own ancestor"},
        {R"({"bones": [{"name": "a"}, {"name": "a"}]})", "bones[1] \"a\": has the name of an earlier bone"},
        {R"({"bones": [{"x": 1}]})", "bones[0]: \"name\" is missing"},
        {R"({"slots": [{"name": "s", "bone": "b"}]})", "slots[0] \"s\": bone \"b\" not found"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "attachment": "x"}]})",
         "slots[0] \"s\": setup attachment \"x\" is not in the default skin"},
        {R"({"skins": [{"name": "default", "attachments": {"s": {}}}]})", "skins[0] \"default\" slot \"s\": no such slot"},
        {R"({"animations": {"walk": {"duration": -1}}})", "animations \"walk\": has a negative duration"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"a": {"rotate": [{"time": -0.5}]}}}}})",
         "animations \"walk\" bone \"a\" rotate[0]: has a negative time"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"a": {"rotate": [{"time": 1}, {"time": 0.5}]}}}}})",
         "rotate[1]: is earlier than the key before it"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"a": {"rotate": [{"time": 0, "value": NaN}]}}}}})",
         "document: not JSON"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"a": {"rotate": [{"time": 0, "value": "x"}]}}}}})",
         "rotate[0]: \"value\" is not a finite number"},
        {R"({"bones": [{"name": "a", "x": 1e300}]})", "bones[0] \"a\": \"x\" is not a finite number"},
        {R"({"events": {"hit": {"int": 1e12}}})", "events \"hit\": \"int\" is not a 32-bit integer"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"b": {}}}}})", "animations \"walk\" bone \"b\": no such bone"},
        {R"({"bones": [{"name": "a"}], "animations": {"walk": {"bones": {"a": {"spin": []}}}}})", "unknown bone timeline"},
        {R"({"animations": {"walk": {"events": [{"time": 0, "name": "hit"}]}}})", "events[0]: event \"hit\" not declared"},
        {R"({"bones": [{"name": "a"}], "animations": {"w": {"bones": {"a": {"rotate": [{"time": 0, "curve": [2, 0, 0, 1]}]}}}}})",
         "\"curve\" handle x outside 0..1"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(SkeletonData::parse(c.json, "rig_SkeletonData", nullptr, &err)) << c.json;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.json << "\n -> " << err;
        // Searching backwards from position 0 can only match at the start, so this requires the
        // asset's name to open the message.
        EXPECT_EQ(err.rfind("skeleton data rig_SkeletonData: ", 0), 0u) << err;
    }
}
