/*
 * Packs small content sources written by the tests and checks the version folder that comes out.
 * The good cases open the packed archives again with the engine's own loader and compare names,
 * dependencies, lists and contents, then check the content manifest and that a second pack gives
 * equal bytes. The bad cases look for the message of the error and for an earlier output left as
 * it was. Sources go into the fixture's source folder and output goes below dir, so the two never
 * mix.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "../engine/bundle/bundle_test_util.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/text/text.h"
#include "engine/scene/document.h"
#include "pack.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Tests call write_source or src first and then run, which reads the source folder as it stands at
// that moment. They may change the source and run again to see what a second pack does.
class BundlePackTest : public bundle_test::BundleTest {
protected:
    // A small content source with every kind of input.
    void write_source() {
        // The capitals in the folder, name and extension are there to be folded: this file has to
        // come out as ui/icon/bag.u3d.
        src("bundles/ui/Icon/Bag.PNG", bundle_test::png(8, 4));
        src("bundles/ui/Frame.mat", R"({"shader": "UI/Default", "properties": {"_MainTex": {"asset": "ui/Icon/Bag.PNG"}}})");
        // The prefab writes "ui/frame.mat" while the file is Frame.mat, so the pack succeeds only
        // if references are matched without regard to case.
        src("bundles/ui/Panel.prefab",
            R"({"objects": [{"name": "Panel", "components": [{"type": "Image", "fields": {"sprite": {"asset": "ui/frame.mat"}}}]}]})");
        src("bundles/shaders/ui/Blur.shader", "{}");
        // The skeleton and the picture next to it go to different bundles: the skeleton to one
        // named after the folder, lihui/role1.u3d, the picture to one named after its own path,
        // lihui/role1/role1.u3d.
        src("bundles/lihui/role1/role1_SkeletonData.asset", "{}");
        src("bundles/lihui/role1/role1.png", bundle_test::png(2, 2));
        src("bundles/MainScene.scene", R"({"objects": [{"name": "Root"}]})");
        src("bundles/common/A.txt", "a");
        src("bundles/common/B.json", "{}");
        src("bundles/lang/dist/text/en.json", R"({"hi": "Hello"})");
        // Left out without a word, unlike lua/README.md below, which gives a warning. The exact
        // list of warnings in the first test holds both to this.
        src("bundles/.DS_Store", "junk");
        src("lua/main.lua", "return {}");
        src("lua/street/StreetUtil.lua", "local M = {} return M");
        src("lua/README.md", "notes");
        src("raw/sound/bgm.acf", "acf-bytes");
        src("raw/video/intro.usm", "usm-bytes");
        // The group "common" joins two files that would otherwise be bundles of their own, and
        // "ui/Icon/" makes the textures below that folder readable.
        src("pack.json", R"({"persist": ["common/A.txt", "shaders/ui/Blur.shader"], "bundles": {"common": ["common/"]},
                             "readable": ["ui/Icon/"]})");
    }
    void src(const std::string& rel, const std::string& bytes) { source.write(rel, bytes); }
    bundle_pack::Result run(const fs::path& out, int version = 3) {
        return bundle_pack::pack({source.path(), out, version, "demo_android"});
    }
    Ref<AssetBundle> open(const fs::path& folder, const std::string& name) {
        return AssetBundle::load_from_file(folder / name);
    }
    // A missing bundle or asset comes back as marker text, so the comparison in the test fails
    // with something readable instead of a null access. The bundle is unloaded again, which lets a
    // test read several assets of one archive in turn.
    std::string text(const fs::path& folder, const std::string& bundle, const std::string& asset) {
        auto b = open(folder, bundle);
        if (!b) return "<no bundle>";
        auto t = b->load_asset<TextAsset>(asset);
        std::string s = t ? t->text() : "<no asset>";
        b->unload(true);
        return s;
    }

    bundle_test::TempFolder source;
};

// In byte order, as the packer reports them, except for abmanifest.u3d, which comes last. The
// manifest test relies on that place when it leaves the last entry off, so a new file belongs in
// its sorted position before it.
const std::vector<std::string> expected_files{
    "assetbundlelist.u3d", "common.u3d",      "demo_android", "lang/dist/text/en.u3d", "lihui/role1.u3d",
    "lihui/role1/role1.u3d", "lua.u3d",       "mainscene.u3d", "persistcfg.u3d",      "shader.u3d",
    "sound/bgm.acf",        "ui/frame.u3d",  "ui/icon/bag.u3d", "ui/panel.u3d",       "video/intro.usm",
    "abmanifest.u3d",
};

// Follows one full pack from the file list through the root manifest into single bundles. The
// bundles are opened from the output folder alone, so whatever an asset needs must have been
// packed.
TEST_F(BundlePackTest, PacksAVersionFolderTheEngineLoads) {
    write_source();
    auto r = run(dir.path() / "cdn");
    // The output is laid out as the out folder, then the version number, then _mossAB.
    EXPECT_EQ(r.folder, dir.path() / "cdn" / "3" / "_mossAB");
    EXPECT_EQ(r.files, expected_files);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"lua/README.md: not a .lua file, left out"});
    for (auto& f : r.files) EXPECT_TRUE(fs::is_regular_file(r.folder / f)) << f;

    auto root = open(r.folder, "demo_android");
    ASSERT_TRUE(root);
    auto m = root->load_asset<AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(m);
    // Raw files are missing from this list: sound/bgm.acf and video/intro.usm are copied, not
    // bundled, and the root manifest names bundles only. It leaves out itself and abmanifest.u3d
    // too.
    EXPECT_EQ(m->all_asset_bundles(),
              (std::vector<std::string>{"assetbundlelist.u3d", "common.u3d", "lang/dist/text/en.u3d", "lihui/role1.u3d",
                                        "lihui/role1/role1.u3d", "lua.u3d", "mainscene.u3d", "persistcfg.u3d", "shader.u3d",
                                        "ui/frame.u3d", "ui/icon/bag.u3d", "ui/panel.u3d"}));
    EXPECT_EQ(m->direct_dependencies("ui/panel.u3d"), std::vector<std::string>{"ui/frame.u3d"});
    // The panel refers to the frame and the frame to the bag, so the panel has one direct
    // dependency but two in all.
    EXPECT_EQ(m->all_dependencies("ui/panel.u3d"), (std::vector<std::string>{"ui/frame.u3d", "ui/icon/bag.u3d"}));
    EXPECT_TRUE(m->direct_dependencies("ui/icon/bag.u3d").empty());

    // Scripts by lower-case base name; the lists as the bundle manager reads them.
    EXPECT_EQ(text(r.folder, "lua.u3d", "main.lua"), "return {}");
    EXPECT_EQ(text(r.folder, "lua.u3d", "streetutil.lua"), "local M = {} return M");
    // pack.json names assets, but the packed list holds their bundles: common/A.txt becomes
    // common.u3d and shaders/ui/Blur.shader becomes shader.u3d.
    EXPECT_EQ(text(r.folder, "persistcfg.u3d", "persistcfg"), "common.u3d\nshader.u3d");
    // Only the two assets that pack.json grouped are listed. The others, the shader among them,
    // have no line here.
    EXPECT_EQ(text(r.folder, "assetbundlelist.u3d", "assetbundlelist"), "common/a.txt=common.u3d\ncommon/b.json=common.u3d");
    EXPECT_EQ(text(r.folder, "common.u3d", "b"), "{}");
    EXPECT_EQ(text(r.folder, "lang/dist/text/en.u3d", "en"), R"({"hi": "Hello"})");

    auto bag = open(r.folder, "ui/icon/bag.u3d");
    ASSERT_TRUE(bag);
    // The bag's bundle stays open and its texture stays held while the material loads below, so
    // the material's main texture can be compared with this very object.
    auto bag_tex = bag->load_asset<Texture2D>("bag");
    EXPECT_EQ(bag_tex->width(), 8);
    EXPECT_TRUE(bag_tex->is_readable()) << "named readable in pack.json";
    auto ui = open(r.folder, "ui/frame.u3d");
    ASSERT_TRUE(ui);
    // A bundle archive carries its own direct dependencies as well, apart from the root manifest
    // read above.
    EXPECT_EQ(ui->dependencies(), std::vector<std::string>{"ui/icon/bag.u3d"});
    auto frame = ui->load_asset<Material>("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->main_texture(), bag_tex.get());
    auto shaders = open(r.folder, "shader.u3d");
    EXPECT_TRUE(shaders && shaders->load_asset<Shader>("blur"));
    auto role = open(r.folder, "lihui/role1.u3d");
    EXPECT_TRUE(role && role->load_asset<SkeletonDataAsset>("role1_skeletondata"));
    auto role_pic = open(r.folder, "lihui/role1/role1.u3d");
    ASSERT_TRUE(role_pic);
    auto pic = role_pic->load_asset<Texture2D>("role1");
    ASSERT_TRUE(pic);
    EXPECT_FALSE(pic->is_readable()) << "textures are not readable by default";
    auto scene = open(r.folder, "mainscene.u3d");
    ASSERT_TRUE(scene);
    // The bundle's name is in lower case, but the scene keeps the case of its file, and load_scene
    // is called with that name.
    EXPECT_EQ(scene->scene_names(), std::vector<std::string>{"MainScene"});
    EXPECT_TRUE(World::get().load_scene("MainScene"));
    EXPECT_EQ(bundle_test::read_file(r.folder / "sound/bgm.acf"), "acf-bytes");
    // A load can log an error and still return an object, so the log is checked once everything
    // has been opened.
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

// Holds the content manifest against the files on disk: each entry's MD5 and size are worked out
// again from the bytes, and the names must be the expected files in the same order.
TEST_F(BundlePackTest, ContentManifestListsEveryOtherFile) {
    write_source();
    auto r = run(dir.path() / "cdn");
    auto json = text(r.folder, "abmanifest.u3d", "abmanifest");
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("Infoes")) << json;
    std::vector<std::string> names;
    for (auto& e : doc["Infoes"].GetArray()) {
        std::string name = e["Name"].GetString();
        names.push_back(name);
        auto bytes = bundle_test::read_file(r.folder / name);
        EXPECT_EQ(e["MD5"].GetString(), bundle_pack::md5_hex(bytes)) << name;
        EXPECT_EQ(e["Size"].GetUint64(), bytes.size()) << name;
        std::string hash = e["Hash"].GetString();
        // The length of an MD5 in hexadecimal digits: 16 bytes, two digits each.
        EXPECT_EQ(hash.size(), 32u) << name;
        // Bundles hash their content, raw files their bytes.
        EXPECT_EQ(hash == e["MD5"].GetString(), !name.ends_with(".u3d") && name != "demo_android") << name;
    }
    // The manifest cannot hold its own checksum, so it does not list itself, and the range stops
    // one short of the end.
    std::vector<std::string> others(expected_files.begin(), expected_files.end() - 1);
    EXPECT_EQ(names, others);
    // The well-known MD5 of "abc" ties md5_hex to the standard. The comparisons above would also
    // hold for a wrong digest if packer and test shared it.
    EXPECT_EQ(bundle_pack::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Packs the same source twice, with the files' times moved in between, and wants equal bytes in
// every output file.
TEST_F(BundlePackTest, SameInputGivesTheSameBytes) {
    write_source();
    auto a = run(dir.path() / "one");
    // Later source times change nothing: entries carry a fixed time.
    for (auto& e : fs::recursive_directory_iterator(source.path()))
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(30));
    // Goes to a folder of its own, because a second pack into the first one would replace the tree
    // it is to be compared with.
    auto b = run(dir.path() / "two");
    // Must hold before the loop, which uses the first pack's names to read both folders.
    ASSERT_EQ(a.files, b.files);
    // Compared inside EXPECT_TRUE, so a difference prints the file's name and not two binary
    // archives.
    for (auto& f : a.files) EXPECT_TRUE(bundle_test::read_file(a.folder / f) == bundle_test::read_file(b.folder / f)) << f;

    int err = 0;
    zip_t* za = zip_open((a.folder / "ui/frame.u3d").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    std::tm tm{};
    // Zip entries store local time without a zone, and libzip reads it back as local time. Taking
    // the year in local time too keeps the check the same in every time zone.
    localtime_r(&st.mtime, &tm);
    // Zip dates cannot go below 1980, and tm_year counts from 1900, so the field itself holds 80.
    EXPECT_EQ(tm.tm_year + 1900, 1980);
    zip_close(za);
}

// A second pack of the same version must not merge into the first. The language file is removed in
// between, so its bundle would remain if old files were kept.
TEST_F(BundlePackTest, RepackReplacesTheVersionFolder) {
    write_source();
    run(dir.path() / "cdn");
    fs::remove(source.path() / "bundles/lang/dist/text/en.json");
    auto r = run(dir.path() / "cdn");
    EXPECT_FALSE(fs::exists(r.folder / "lang/dist/text/en.u3d")) << "no stale file outlives its source";
    // The name with .partial must not stand next to the finished folder once a pack has succeeded.
    EXPECT_FALSE(fs::exists(r.folder.parent_path() / "_mossAB.partial"));
}

// Runs one broken source after another against the same output folder. Each must throw a PackError
// whose message names the files at fault, and the good pack made beforehand must survive them all.
TEST_F(BundlePackTest, ContentErrorsNameTheFiles) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        const char* error;
    } cases[] = {
        {"duplicate script", {{"lua/a/Util.lua", ""}, {"lua/b/util.lua", ""}},
         "lua/a/Util.lua and lua/b/util.lua have the same script name \"util.lua\""},
        {"missing reference", {{"bundles/x.mat", R"({"t": {"asset": "nope.png"}})"}},
         "bundles/x.mat: refers to the missing asset \"nope.png\""},
        {"cycle", {{"bundles/a.mat", R"({"t": {"asset": "b.mat"}})"}, {"bundles/b.mat", R"([{"asset": "a.mat"}])"}},
         "the bundles depend on each other in a cycle: a.u3d -> b.u3d -> a.u3d"},
        {"reserved", {{"bundles/lua.txt", ""}}, "bundles/lua.txt: the bundle name lua.u3d is reserved"},
        {"not self-naming", {{"bundles/a.txt", ""}, {"pack.json", R"({"bundles": {"fx/shaders/x": ["a.txt"]}})"}},
         "the bundle name fx/shaders/x.u3d does not name itself"},
        {"same name in a bundle", {{"bundles/shaders/a/Blur.shader", "{}"}, {"bundles/shaders/b/blur.shader", "{}"}},
         "bundles/shaders/a/Blur.shader and bundles/shaders/b/blur.shader are both \"blur\" in bundle shader.u3d"},
        {"same scene twice", {{"bundles/A/Level.scene", "{}"}, {"bundles/B/Level.scene", "{}"}},
         "bundles/A/Level.scene and bundles/B/Level.scene are both scene \"Level\""},
        {"case twins", {{"bundles/A.txt", ""}, {"bundles/a.txt", ""}}, "bundles/A.txt and bundles/a.txt differ only in case"},
        {"group of nothing", {{"pack.json", R"({"bundles": {"g": ["nothing/"]}})"}}, "bundle \"g\" names \"nothing/\", which matches no asset"},
        {"persist of nothing", {{"pack.json", R"({"persist": ["ui/none.png"]})"}}, "names \"ui/none.png\", which is no asset"},
        {"readable of nothing", {{"bundles/a.txt", ""}, {"pack.json", R"({"readable": ["a/"]})"}},
         "pack.json: \"readable\" names \"a/\", which matches no texture"},
        {"readable text", {{"bundles/a.txt", ""}, {"pack.json", R"({"readable": ["a.txt"]})"}},
         "pack.json: \"readable\" names bundles/a.txt, which is no texture"},
        {"unknown kind", {{"bundles/x.asset", "{}"}}, "bundles/x.asset: unknown kind"},
        {"bad document", {{"bundles/x.prefab", "{"}}, "bundles/x.prefab: not JSON"},
        {"unknown field", {{"bundles/x.prefab", R"({"objects": [{"components": [{"type": "Image", "fields": {"colour": 1}}]}]})"}},
         "bundles/x.prefab: objects[0].components[0].fields.colour: 'Image' has no serialised field 'colour'"},
        {"bad clip", {{"bundles/fx/Pop.anim", R"({"curves": [{"type": "Image", "property": "colour.a", "keys": [[0, 1]]}]})"}},
         "bundles/fx/Pop.anim: clip curve 0: Image has no writable property 'colour'"},
        {"bad controller", {{"bundles/fx/Pop.controller", R"({"states": [{"name": "a", "clip": "b"}]})"}},
         "bundles/fx/Pop.controller: state 0: no clip named 'b'"},
        {"bad timeline", {{"bundles/story/Intro.playable", R"({"tracks": [{"type": "GroupTrack", "name": "G", "clips": {}}]})"}},
         "bundles/story/Intro.playable: tracks[0] 'G': \"clips\" must be an array"},
        {"bad renderer", {{"bundles/render/Main.renderer", R"({"passes": []})"}},
         "bundles/render/Main.renderer: a renderer document needs a \"features\" array"},
        {"built-in scene", {{"scenes/Boot.json", R"({"objects": [{"components": [{"type": "Transform"}]}]})"}},
         "scenes/Boot.json: objects[0].components[0]: 'Transform' comes with every object"},
        {"deep document", {{"bundles/x.prefab", std::string(100000, '[') + std::string(100000, ']')}},
         "bundles/x.prefab: not JSON (nested deeper than 512 levels at 512)"},
        {"raw name taken", {{"bundles/a.txt", ""}, {"raw/a.u3d", ""}}, "raw/a.u3d: the name is taken by a bundle"},
        {"unsafe file name", {{"bundles/a:b.txt", ""}}, "the asset path \"a:b.txt\": the name contains a colon"},
    };
    // A good pack first: a failed one must leave it as it was.
    src("lua/main.lua", "return 1");
    // Uses the same out folder and version 3 as the cases below, so a case that got as far as
    // replacing the output would change this pack.
    auto good = run(dir.path() / "cdn");
    auto before = bundle_test::read_file(good.folder / "abmanifest.u3d");
    for (auto& c : cases) {
        // A new folder for each case keeps the files of one mistake out of the next.
        bundle_test::TempFolder s;
        // Every case gets a main script, since a source without one is refused for that alone, and
        // the case would then fail with the wrong message.
        s.write("lua/main.lua", "return {}");
        for (auto& [rel, bytes] : c.files) s.write(rel, bytes);
        try {
            bundle_pack::pack({s.path(), dir.path() / "cdn", 3, "demo_android"});
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const bundle_pack::PackError& e) {
            // Looks for the text within the message, because some cases give only its telling
            // part, such as the persist case, which starts at "names".
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // The manifest holds a checksum for each other file, so comparing it alone shows whether a
    // failed pack put different content in place.
    EXPECT_TRUE(bundle_test::read_file(good.folder / "abmanifest.u3d") == before) << "a failed pack changed the output";
    // The source is the good one here, so only the arguments can be at fault: three root names
    // that climb up, contain a slash or are empty, each with the valid version 3, and then a plain
    // name with version 0.
    for (auto [root, version] : {std::pair{"../up", 3}, {"a/b", 3}, {"", 3}, {"ok", 0}})
        EXPECT_THROW(bundle_pack::pack({source.path(), dir.path() / "cdn", version, root}), bundle_pack::PackError) << root;
}

// A typo in a component type stops the pack with the very message the player would give when
// the document loads; a content source without the main script is refused too.
TEST_F(BundlePackTest, RefusesWhatThePlayerCouldNotStart) {
    write_source();
    const std::string doc = R"({"objects": [{"name": "Boot", "components": [{"type": "Laucher"}]}]})";
    // The same text goes to the packer as a file and to build_document as a string, under the same
    // path, so the two messages can be equal to the letter.
    src("bundles/ui/Boot.prefab", doc);
    std::string player_error;
    try {
        engine::build_document(doc, "bundles/ui/Boot.prefab");
    } catch (const engine::DocumentError& e) {
        // If nothing is thrown, the text stays empty and the comparison that follows fails, so a
        // player that accepts the document is noticed as well.
        player_error = e.what();
    }
    EXPECT_EQ(player_error, "bundles/ui/Boot.prefab: objects[0].components[0]: unknown component type 'Laucher'");
    try {
        run(dir.path() / "cdn");
        ADD_FAILURE() << "packed";
    } catch (const bundle_pack::PackError& e) {
        EXPECT_EQ(e.what(), player_error);
    }
    // The broken prefab has to go first, or the second pack could stop at it and never show the
    // message for the missing script.
    fs::remove(source.path() / "bundles/ui/Boot.prefab");
    fs::remove(source.path() / "lua/main.lua");
    try {
        run(dir.path() / "cdn");
        ADD_FAILURE() << "packed";
    } catch (const bundle_pack::PackError& e) {
        EXPECT_EQ(std::string(e.what()), "lua/main.lua is missing: the game starts by running the script module \"main\"");
    }
    // Nothing was packed here before, so after two refusals there must be no version folder at
    // all, not even an empty one.
    EXPECT_FALSE(fs::exists(dir.path() / "cdn/3"));
}

}  // namespace

// A font asset and its font file become two bundles joined by a dependency, and the font must then
// give characters from its own file and from its fallback.
TEST_F(BundlePackTest, PacksFontAssetsWithTheirFontFiles) {
    write_source();
    // Read from the system, so the machine that runs the tests needs DejaVu Sans at this path. The
    // fallback needs WenQuanYi Micro Hei installed too.
    src("bundles/fonts/Body.ttf", bundle_test::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    src("bundles/fonts/Title.font",
        R"({"file": {"asset": "fonts/Body.ttf"}, "fallbacks": [{"system": "WenQuanYi Micro Hei"}]})");
    auto r = run(dir.path() / "cdn");
    // Held open while the title font loads, since its file lives in this bundle and not in the
    // title's own.
    auto body = open(r.folder, "fonts/body.u3d");
    auto title = open(r.folder, "fonts/title.u3d");
    ASSERT_TRUE(body && title);
    EXPECT_EQ(title->dependencies(), std::vector<std::string>{"fonts/body.u3d"});
    auto font = title->load_asset<text::Font>("title");
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->has_character(U'a'));
    // DejaVu Sans has no Chinese characters, so this one can come only from the fallback, while
    // the "a" above is in the font file itself.
    EXPECT_TRUE(font->has_character(U'你'));
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    text::clear_reference_caches();
}
