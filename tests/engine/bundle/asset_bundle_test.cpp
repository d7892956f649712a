/*
 * Packs small bundles into a temporary folder with write_bundle, loads them back through
 * AssetBundle, and checks what comes out: typed lookups, references between bundles, unloading,
 * deferred loads, error texts, manifests and calls through reflection. An index lists the assets
 * and a parallel vector holds their contents, so entry i describes bytes[i]. Loaded bundles, the
 * World and the class registry are process-wide, so the tests lean on the base fixture, which
 * resets the World before a test and unloads all bundles after it. A reference to an asset in
 * another bundle resolves when the document holding it is loaded, so the tests load the
 * dependency's file beforehand.
 */
#include <gtest/gtest.h>

#include "bundle_test_util.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/object/transform.h"
#include "engine/reflect/registry.h"

using namespace engine;
using bundle::AssetKind;
using bundle::BundleIndex;

namespace {

// A component with asset fields, to see documents resolve asset references.
class AssetHolder : public Component {
    ENGINE_CLASS(AssetHolder)
public:
    // Filled from frame_template by asset path. The test then compares it by pointer with the
    // texture loaded directly from its own bundle.
    Ref<Texture2D> texture;
    // Typed as plain Object so that a template can name any kind of asset here, including itself,
    // as the Self.prefab case does.
    Ref<Object> thing;
};

// SetUp calls this before each test, but the class registry outlives a test, so the static flag
// lets the registration run once per process. Documents refer to the component by the registered
// name BundleTestAssetHolder, not by the C++ class name.
void register_holder() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<AssetHolder>::make<Component>("BundleTestAssetHolder").field<&AssetHolder::texture>("texture", true)
        .field<&AssetHolder::thing>("thing", true);
}

// One root with one child and one component. The texture is named by its full asset path and no
// bundle is mentioned, so the path must match the one in the index of ui/icon/bag.u3d.
const char* frame_template = R"({"objects": [{"name": "Frame", "children": [{"name": "Inner"}],
    "components": [{"type": "BundleTestAssetHolder", "fields": {"texture": {"asset": "ui/Icon/Bag.PNG"}}}]}]})";

class AssetBundleTest : public bundle_test::BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        register_holder();
    }
    // The contents must stand in the same order as the assets in the index. The returned path can
    // go straight to load_from_file; missing subfolders are created on the way.
    std::filesystem::path write(const std::string& file, const BundleIndex& index, const std::vector<std::string>& bytes) {
        return dir.write(file, bundle::write_bundle(index, bytes));
    }
    // ui/icon/bag.u3d: a texture; ui/frame.u3d: a template using it and a material of the same name.
    void write_ui() {
        // The image is wider than it is high, so a swap of width and height would show up in the
        // size checks.
        write("ui/icon/bag.u3d", {"ui/icon/bag.u3d", {}, {{"bag", "ui/Icon/Bag.PNG", AssetKind::texture}}}, {bundle_test::png(64, 32)});
        // Both assets answer to the name "frame", so the class asked for decides between them:
        // GameObject gives the template, Material gives the material. The dependency list only
        // names the other bundle; the tests load that file themselves.
        write("ui/frame.u3d",
              {"ui/frame.u3d",
               {"ui/icon/bag.u3d"},
               {{"frame", "ui/Frame.prefab", AssetKind::object_template}, {"frame", "ui/Frame.mat", AssetKind::material}}},
              {frame_template, R"({"shader": "UI/Default", "properties": {"_MainTex": {"asset": "ui/Icon/Bag.PNG"}}})"});
    }
};

// Covers lookup by short name, by full path and in any letter case, then filters by class. A class
// matches when it is the asset's own class or a base of it.
TEST_F(AssetBundleTest, TypedLoadsByNameOrPath) {
    // The text content is built with an explicit length of 11 (5 + 1 + 5), because a plain C
    // string would end at the zero byte after "hello". The two "star" entries are a sprite and the
    // texture its document refers to, so that reference resolves inside the same bundle.
    auto file = write("misc.u3d",
                      {"misc.u3d",
                       {},
                       {{"note", "docs/Note.txt", AssetKind::text},
                        {"blur", "shaders/ui/Blur.shader", AssetKind::shader},
                        {"walk", "anim/Walk.controller", AssetKind::animator_controller},
                        {"battle", "tl/Battle.playable", AssetKind::timeline},
                        {"role1_skeletondata", "lihui/role1/role1_SkeletonData.asset", AssetKind::skeleton_data},
                        {"icons", "ui/Icons.spriteatlas", AssetKind::sprite_atlas},
                        {"star", "ui/Star.sprite", AssetKind::sprite},
                        {"star", "ui/Star.png", AssetKind::texture}}},
                      {std::string("hello\0bytes", 11), "{}", R"({"states": [{"name": "Walk"}]})", "{}", "{}", "{}",
                       R"({"texture": {"asset": "ui/Star.png"}})", bundle_test::png(4, 4)});
    auto b = AssetBundle::load_from_file(file);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bundle_name(), "misc.u3d");

    // One lookup: the name or path, the class asked for, and whether an object should come back.
    // The same name appears with several classes to show that the class alone can turn a hit into
    // a miss.
    struct Case {
        const char* name;
        const reflect::ClassInfo& cls;
        bool found;
    } cases[] = {
        {"note", reflect::class_info<TextAsset>(), true},
        {"NOTE", reflect::class_info<TextAsset>(), true},
        {"docs/note.txt", reflect::class_info<TextAsset>(), true},
        {"note", reflect::class_info<Object>(), true},
        {"note", reflect::class_info<Shader>(), false},
        {"blur", reflect::class_info<Shader>(), true},
        {"role1_skeletondata", reflect::class_info<JsonAsset>(), true},
        {"battle", reflect::class_info<JsonAsset>(), false},
        {"blur", reflect::class_info<JsonAsset>(), false},
        {"blur", reflect::class_info<Material>(), false},
        {"walk", reflect::class_info<AnimatorController>(), true},
        {"battle", reflect::class_info<TimelineAsset>(), true},
        {"role1_skeletondata", reflect::class_info<SkeletonDataAsset>(), true},
        {"icons", reflect::class_info<SpriteAtlas>(), true},
        {"star", reflect::class_info<Sprite>(), true},
        {"star", reflect::class_info<SpriteAtlas>(), false},
        {"absent", reflect::class_info<Object>(), false},
    };
    // A miss returns an empty reference and logs nothing, which the error count at the end of this
    // test relies on. For example "battle" is found as TimelineAsset but not as JsonAsset, while
    // "role1_skeletondata" is found as both.
    for (auto& c : cases) EXPECT_EQ(bool(b->load_asset(c.name, c.cls)), c.found) << c.name << " as " << c.cls.name;

    // An empty JSON object is enough for skeleton data. The parsed data takes its name from the
    // asset's short name in the index.
    auto skeleton = b->load_asset<SkeletonDataAsset>("role1_skeletondata");
    ASSERT_TRUE(skeleton->data());
    EXPECT_EQ(skeleton->data()->name(), "role1_skeletondata");

    auto note = b->load_asset<TextAsset>("note");
    // Compares all 11 bytes, so text that was cut at the zero byte would fail here.
    EXPECT_EQ(note->bytes(), std::string("hello\0bytes", 11));
    EXPECT_EQ(note.get(), b->load_asset<TextAsset>("Note").get()) << "the same asset gives the same object";
    // Names come back in index order and duplicates are kept, hence "star" twice.
    EXPECT_EQ(b->all_asset_names(),
              (std::vector<std::string>{"note", "blur", "walk", "battle", "role1_skeletondata", "icons", "star", "star"}));
    // Counts objects by entry and not by name: the two "star" assets are both among the 8.
    EXPECT_EQ(b->load_all_assets().size(), 8u);
    // The skeleton data only: timelines have a class of their own.
    EXPECT_EQ(b->load_all_assets(reflect::class_info<JsonAsset>()).size(), 1u);
    // Must stay last, as it also proves that the failed lookups in the table were silent.
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

// Both bundles are loaded before any asset is taken from ui, because the template and the material
// each point at the texture in the other file.
TEST_F(AssetBundleTest, TemplatesResolveAssetsOfLoadedDependencies) {
    write_ui();
    auto bag = AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    auto ui = AssetBundle::load_from_file(dir.path() / "ui/frame.u3d");
    ASSERT_TRUE(bag && ui);
    EXPECT_EQ(ui->dependencies(), std::vector<std::string>{"ui/icon/bag.u3d"});

    // Loaded ahead of the template, so the later pointer comparisons show that references reuse
    // the object the bundle already made instead of decoding a second one.
    auto tex = bag->load_asset<Texture2D>("bag");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width(), 64);
    EXPECT_EQ(tex->height(), 32);

    // This local hides the fixture's frame() method, so a test that declares it cannot step a
    // frame by the plain name afterwards.
    auto frame = ui->load_asset<GameObject>("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->name(), "Frame");
    EXPECT_EQ(frame->scene(), nullptr) << "templates are detached";
    EXPECT_EQ(frame->transform()->child_count(), 1);
    auto* holder = frame->get_component<AssetHolder>();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->texture.get(), tex.get());
    // The same name as the template above; the Material class selects the second entry.
    auto mat = ui->load_asset<Material>("frame");
    ASSERT_TRUE(mat);
    // The document names its shader by a plain string, which gives the same object as Shader::find
    // and needs no asset in a bundle.
    EXPECT_EQ(mat->shader(), Shader::find("UI/Default"));
    EXPECT_EQ(mat->main_texture(), tex.get()) << "a material's texture resolves in a dependency bundle";
}

// Contrasts the two forms of unload: true destroys the bundle's objects along with it, false drops
// the bundle and leaves them alive.
TEST_F(AssetBundleTest, UnloadWithAndWithoutObjects) {
    write_ui();
    auto bag = AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    auto ui = AssetBundle::load_from_file(dir.path() / "ui/frame.u3d");
    auto tex = bag->load_asset<Texture2D>("bag");
    auto frame = ui->load_asset<GameObject>("frame");
    // The child must be reached before the unload destroys it. The reference taken on its game
    // object lets the test see afterwards that the child was destroyed too.
    Transform* inner = frame->transform()->child(0);
    Ref<GameObject> inner_go(inner->game_object());

    ui->unload(true);
    // A reference tests false once its object is destroyed, even while the reference is still
    // held. That is why frame, inner_go and ui can be checked here without being reset.
    EXPECT_FALSE(ui) << "an unloaded bundle reports destroyed";
    EXPECT_FALSE(frame);
    EXPECT_FALSE(inner_go) << "the template's children go with it";
    EXPECT_TRUE(tex) << "other bundles keep their assets";
    // The call through the destroyed bundle's reference still works: it gives an empty result and
    // logs an error, unlike an ordinary miss, which is silent.
    EXPECT_FALSE(ui->load_asset<GameObject>("frame"));
    EXPECT_TRUE(bundle_test::has_error(log, "from an unloaded bundle"));

    bag->unload(false);
    EXPECT_TRUE(tex) << "unloaded without objects, the assets live on";
    // Covers both forms, since ui left the list with unload(true) and bag with unload(false).
    EXPECT_EQ(AssetBundle::loaded_bundles().size(), 0u);

    // The same file loads again, with fresh objects.
    auto again = AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    ASSERT_TRUE(again);
    auto tex2 = again->load_asset<Texture2D>("bag");
    // The old texture is still held by tex, so its address cannot have been reused. Different
    // pointers therefore prove that a new object was made.
    EXPECT_NE(tex2.get(), tex.get());
}

// Follows reference counts through a series of sweeps. Each sweep returns how many assets it
// destroyed, so the order of the resets and sweeps below is what gives each number its meaning.
TEST_F(AssetBundleTest, UnloadUnusedAssetsSparesHeldOnes) {
    write_ui();
    auto bag = AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    auto ui = AssetBundle::load_from_file(dir.path() / "ui/frame.u3d");
    auto tex = bag->load_asset<Texture2D>("bag");
    // The temporary reference ends with this statement and leaves a raw pointer. From here the
    // material has no holder in the test, but it stays valid until a sweep runs.
    Object* mat = ui->load_asset<Material>("frame").get();
    ASSERT_NE(mat, nullptr);
    auto frame = ui->load_asset<GameObject>("frame");
    // With unload(false) the bundles stop keeping their assets, so from now on references alone
    // decide what a sweep may destroy.
    ui->unload(false);
    bag->unload(false);

    // The texture is held here and by the template's field; the material by nobody.
    Ref<Object> watch_mat(mat);
    // Three assets are alive and all are held: the texture by tex, the template by frame and the
    // material by watch_mat.
    size_t n = bundle::unload_unused_assets();
    EXPECT_EQ(n, 0u) << "the watch reference holds the material";
    watch_mat.reset();
    // The one destroyed is the material, whose last reference has just gone.
    EXPECT_EQ(bundle::unload_unused_assets(), 1u);

    frame.reset();  // the template now goes, and with it the field's hold on the texture
    // The template counts as one although it has a child object. The texture loses the hold of the
    // template's field but survives through tex.
    EXPECT_EQ(bundle::unload_unused_assets(), 1u);
    EXPECT_TRUE(tex);
    Texture2D* raw = tex.get();
    // A second reference made from the raw pointer shares the object's count, so resetting tex
    // alone does not free the texture. It goes in the last sweep, after keep is reset as well.
    Ref<Texture2D> keep(raw);
    tex.reset();
    EXPECT_EQ(bundle::unload_unused_assets(), 0u);
    keep.reset();
    EXPECT_EQ(bundle::unload_unused_assets(), 1u);
}

TEST_F(AssetBundleTest, UnloadAllBundles) {
    write_ui();
    // The returned reference is dropped at once, yet the bundle stays loaded: the count of 2 below
    // includes it. A bundle remains until it is unloaded, whoever holds it.
    AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    auto ui = AssetBundle::load_from_file(dir.path() / "ui/frame.u3d");
    auto frame = ui->load_asset<GameObject>("frame");
    ASSERT_EQ(AssetBundle::loaded_bundles().size(), 2u);
    // Passing true destroys the loaded objects too, so the template fails its check as well as the
    // bundle.
    AssetBundle::unload_all(true);
    EXPECT_TRUE(AssetBundle::loaded_bundles().empty());
    EXPECT_FALSE(frame);
    EXPECT_FALSE(ui);
}

// A scene entry is reached through the World and not through load_asset. It is listed by
// scene_names and left out of all_asset_names.
TEST_F(AssetBundleTest, ScenesLoadByNameWhileTheBundleIsLoaded) {
    auto file = write("mainscene.u3d", {"mainscene.u3d", {}, {{"MainScene", "MainScene.scene", AssetKind::scene}}},
                      {R"({"objects": [{"name": "Root"}]})"});
    auto b = AssetBundle::load_from_file(file);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->all_asset_names().empty());
    EXPECT_EQ(b->scene_names(), std::vector<std::string>{"MainScene"});
    EXPECT_FALSE(b->load_asset("MainScene", reflect::class_info<Object>())) << "a scene is no loadable asset";

    auto& w = World::get();
    // The World finds the scene by its bare name, with no bundle given, because the bundle that
    // holds it is loaded. The objects exist as soon as the call returns.
    ASSERT_TRUE(w.load_scene("MainScene"));
    EXPECT_NE(w.find("Root"), nullptr);
    // Even unload(false) withdraws the scene name, so the scene can no longer be loaded after
    // this.
    b->unload(false);
    EXPECT_FALSE(w.has_scene("MainScene"));
}

// A request completes in a later frame than the one that made it, so callers have time to attach
// their callbacks. Failure follows the same path: the request is done, with an empty result.
TEST_F(AssetBundleTest, AsynchronousLoadsCompleteInALaterFrame) {
    write_ui();
    auto req = AssetBundle::load_from_file_async(dir.path() / "ui/icon/bag.u3d");
    // The missing file is not reported by this call. The error is logged and the request finishes
    // when the next frame is pumped.
    auto bad = AssetBundle::load_from_file_async(dir.path() / "absent.u3d");
    bool called = false;
    req->on_completed([&](AsyncOperation&) { called = true; });
    // A pump without an App step belongs to the same frame as the request, so it must leave the
    // request pending.
    bundle::pump();
    EXPECT_FALSE(req->is_done()) << "never within the frame of the request";
    EXPECT_FALSE(called);

    // The fixture's frame() steps the App first and then pumps. That step is what makes the
    // requests old enough to complete.
    frame();
    ASSERT_TRUE(req->is_done());
    EXPECT_TRUE(called);
    ASSERT_TRUE(req->bundle());
    EXPECT_TRUE(bad->is_done());
    EXPECT_FALSE(bad->bundle());
    EXPECT_TRUE(bundle_test::has_error(log, "absent.u3d: the file cannot be read"));

    auto asset_req = req->bundle()->load_asset_async("bag", reflect::class_info<Texture2D>());
    // The asset exists but is a texture, so this request also completes, with no asset.
    auto wrong = req->bundle()->load_asset_async("bag", reflect::class_info<TextAsset>());
    bundle::pump();
    EXPECT_FALSE(asset_req->is_done());
    frame();
    ASSERT_TRUE(asset_req->is_done());
    EXPECT_EQ(ref_cast<Texture2D>(asset_req->asset())->width(), 64);
    EXPECT_TRUE(wrong->is_done());
    EXPECT_FALSE(wrong->asset());
}

// The bundle goes away between the request and the frame that would serve it. The request must
// still finish, or code waiting for it would wait forever.
TEST_F(AssetBundleTest, AsynchronousAssetLoadOfAnUnloadedBundleGivesNone) {
    write_ui();
    auto b = AssetBundle::load_from_file(dir.path() / "ui/icon/bag.u3d");
    auto req = b->load_asset_async("bag", reflect::class_info<Texture2D>());
    b->unload(true);
    frame();
    EXPECT_TRUE(req->is_done());
    EXPECT_FALSE(req->asset());
}

// Opening a bundle does not parse its assets, so a file full of broken ones loads well and each
// error appears when that asset is asked for.
TEST_F(AssetBundleTest, DamagedAssetsAreErrorsAtLoad) {
    // The contents follow the order of the index. The two deep documents nest 100000 brackets
    // against a limit of 512 levels, so the parser has to stop by its own count rather than run
    // out of stack.
    auto file = write("bad.u3d",
                      {"bad.u3d",
                       {},
                       {{"pic", "Pic.png", AssetKind::texture},
                        {"mat", "M.mat", AssetKind::material},
                        {"two", "Two.prefab", AssetKind::object_template},
                        {"self", "Self.prefab", AssetKind::object_template},
                        {"manifest", "M.json", AssetKind::bundle_manifest},
                        {"deep", "Deep.mat", AssetKind::material},
                        {"deep manifest", "Deep.json", AssetKind::bundle_manifest},
                        {"hero_skeletondata", "Hero_SkeletonData.asset", AssetKind::skeleton_data},
                        {"story", "tl/Story.playable", AssetKind::timeline}}},
                      {"not a png", "{broken", R"({"objects": [{"name": "A"}, {"name": "B"}]})",
                       R"({"objects": [{"name": "S", "components": [{"type": "BundleTestAssetHolder",
                            "fields": {"thing": {"asset": "Self.prefab"}}}]}]})",
                       R"({"bundles": [{"name": "../up.u3d"}]})", std::string(100000, '[') + std::string(100000, ']'),
                       R"({"bundles": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                       R"({"bones": [{"name": "hip", "parent": "spine"}]})",
                       R"({"tracks": [{"type": "GroupTrack", "name": "G", "muted": 1}]})"});
    auto b = AssetBundle::load_from_file(file);
    ASSERT_TRUE(b);
    // The error is a piece of the logged line, not the whole of it, so some cases give a few words
    // and others the full text with bundle and asset path.
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"pic", "asset Pic.png: not a PNG image"},
        {"mat", "asset M.mat: not JSON"},
        {"two", "exactly one root object"},
        {"manifest", "unsafe"},
        // A template whose field names itself: no endless recursion.
        {"self", "its document refers to itself"},
        {"deep", "asset Deep.mat: not JSON (nested deeper than 512 levels at 512)"},
        {"deep manifest", "the manifest is not JSON (nested deeper than 512 levels)"},
        {"hero_skeletondata",
         "asset Hero_SkeletonData.asset: skeleton data hero_skeletondata: bones[0] \"hip\": parent \"spine\" not found"},
        {"story", "AssetBundle bad.u3d: asset tl/Story.playable: tracks[0] 'G': \"muted\" must be a bool"},
    };
    for (auto& c : cases) {
        // Without this, a line left by an earlier case could satisfy a later one.
        log.clear();
        // Object matches any asset class, so an empty result here comes from the damaged content
        // and not from a class mismatch.
        EXPECT_FALSE(b->load_asset(c.name, reflect::class_info<Object>())) << c.name;
        EXPECT_TRUE(bundle_test::has_error(log, c.error)) << c.name;
    }
}

// Bytes in memory have no path, so the caller passes a label that stands in for it in error
// messages. The label is not opened or fetched here.
TEST_F(AssetBundleTest, FromMemoryNamesItsOriginInErrors) {
    auto bytes = bundle::write_bundle({"t.u3d", {}, {{"a", "a.txt", AssetKind::text}}}, {"A"});
    auto b = AssetBundle::load_from_memory(bytes, "http://cdn/t.u3d");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->load_asset<TextAsset>("a")->text(), "A");
    EXPECT_FALSE(AssetBundle::load_from_memory("garbage", "http://cdn/x.u3d"));
    EXPECT_TRUE(bundle_test::has_error(log, "AssetBundle: cannot load http://cdn/x.u3d: not a zip archive"));
}

// The entries form a graph with a shared dependency and a cycle: a needs b and c, b needs d, and c
// needs d and a.
TEST_F(AssetBundleTest, ManifestDependencies) {
    std::vector<AssetBundleManifest::Entry> entries{
        {"a.u3d", "h1", {"b.u3d", "c.u3d"}},
        {"b.u3d", "h2", {"d.u3d"}},
        {"c.u3d", "h3", {"d.u3d", "a.u3d"}},
        {"d.u3d", "h4", {}},
    };
    // The JSON comes from to_json, so this checks writing and reading a manifest together.
    auto file = write("root", {"root", {}, {{"AssetBundleManifest", "AssetBundleManifest.json", AssetKind::bundle_manifest}}},
                      {AssetBundleManifest::to_json(entries)});
    auto b = AssetBundle::load_from_file(file);
    auto m = b->load_asset<AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->all_asset_bundles(), (std::vector<std::string>{"a.u3d", "b.u3d", "c.u3d", "d.u3d"}));
    EXPECT_EQ(m->direct_dependencies("a.u3d"), (std::vector<std::string>{"b.u3d", "c.u3d"}));
    // Starting at a, the walk meets d through both b and c but lists it once, and c's link back to
    // a does not put a in its own list.
    EXPECT_EQ(m->all_dependencies("a.u3d"), (std::vector<std::string>{"b.u3d", "c.u3d", "d.u3d"})) << "a cycle ends";
    // An unknown bundle gives an empty list, the same answer as a bundle without dependencies.
    EXPECT_TRUE(m->direct_dependencies("zz.u3d").empty());
    EXPECT_EQ(m->bundle_hash("c.u3d"), "h3");
}

// Goes through class, method and overload by name, the way a script binding would, instead of
// calling AssetBundle directly.
TEST_F(AssetBundleTest, ScriptsReachBundlesThroughTheRegistry) {
    auto file = write("s.u3d", {"s.u3d", {}, {{"pic", "pic.png", AssetKind::texture}}}, {bundle_test::png(3, 4)});
    auto* cls = reflect::Registry::instance().find("AssetBundle");
    ASSERT_NE(cls, nullptr);
    auto* load = cls->find_method("LoadFromFile");
    ASSERT_NE(load, nullptr);
    // LoadFromFile has no object to act on, so the instance is null. Results come back as a list
    // of values, here with one entry.
    auto r = reflect::call(load->overloads[0], nullptr, {reflect::Value(file.string())});
    ASSERT_EQ(r.size(), 1u);
    Ref<Object> b = *r[0].get_if<Ref<Object>>();
    ASSERT_TRUE(b);

    const reflect::Overload* typed = nullptr;
    // LoadAsset has several overloads, and the one taking an asset name and a class name is
    // recognised by its two parameters.
    for (auto& o : cls->find_method("LoadAsset")->overloads)
        if (o.params.size() == 2) typed = &o;
    ASSERT_NE(typed, nullptr);
    auto tex = reflect::call(*typed, b.get(), {reflect::Value("pic"), reflect::Value("Texture2D")});
    // get_if gives null when the value holds another type, so the pointer is tested before the
    // reference behind it.
    ASSERT_TRUE(tex[0].get_if<Ref<Object>>() && *tex[0].get_if<Ref<Object>>());
    auto none = reflect::call(*typed, b.get(), {reflect::Value("pic"), reflect::Value("TextAsset")});
    // Accepts either form of "nothing": a value that holds no reference, or an empty reference.
    EXPECT_FALSE(none[0].get_if<Ref<Object>>() && *none[0].get_if<Ref<Object>>());
    EXPECT_TRUE(reflect::Registry::instance().find("SkeletonDataAsset")->is_a(*reflect::Registry::instance().find("JsonAsset")));
    EXPECT_TRUE(reflect::Registry::instance().find("TimelineAsset")->is_a(*reflect::Registry::instance().find("PlayableAsset")));
    EXPECT_TRUE(reflect::Registry::instance().find("Texture2D")->is_a(*reflect::Registry::instance().find("Texture")));
}

}  // namespace
