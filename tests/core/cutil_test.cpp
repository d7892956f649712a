/*
 * Pins down what the CUtil helpers return for text, numbers, colours, files, object hierarchies,
 * layers and web views, edge cases included. The text tests need no app; the others run on the app
 * fixture, whose step() plays a frame and so carries out the destructions that were put off. Tests
 * that look at destroyed objects hold references to them, because the pointers they read would
 * otherwise dangle.
 */
#include <gtest/gtest.h>

#include "core/CUtil.h"
#include "engine/webview/web_view.h"
#include "support/app_fixture.h"

namespace {

using engine::GameObject;
using engine::reflect::Value;

class CUtilTest : public testing_support::AppTest {
protected:
    // The reference put into keep makes the returned raw pointer readable until the fixture ends,
    // even after the object is destroyed.
    GameObject* make(const char* name, GameObject* parent = nullptr) {
        auto go = GameObject::create(name);
        if (parent) go->transform()->set_parent(parent->transform(), false);
        keep.push_back(go);
        return go.get();
    }
    // Destroyed objects stay allocated while referenced, so the checks below may read them.
    std::vector<engine::Ref<engine::Object>> keep;
    // Names in sibling order, so a comparison checks the order as well as the membership.
    static std::vector<std::string> child_names(GameObject* go) {
        std::vector<std::string> out;
        for (auto& c : go->transform()->children()) out.push_back(c->name());
        return out;
    }
};

TEST(CUtilText, LengthsPositionsAndSubstrings) {
    // Each Chinese character counts as two here: 3 + 2 * 2 = 7. In UTF-8 the text has 9 bytes.
    EXPECT_EQ(CUtil::GetLenghToString("abc中文"), 7);
    EXPECT_EQ(CUtil::GetStringLength("abc中文"), 5);
    EXPECT_EQ(CUtil::GetStringLength("😀"), 2);  // two 16-bit units
    EXPECT_EQ(CUtil::GetStringLength(""), 0);
    // Positions count characters and not bytes: the leading character takes three bytes in UTF-8,
    // yet the "a" after it is at 1.
    EXPECT_EQ(CUtil::GetFirstIndexOf("中a中a", "a"), 1);
    EXPECT_EQ(CUtil::GetLastIndexOf("中a中a", "a"), 3);
    EXPECT_EQ(CUtil::GetFirstIndexOf("abc", "z"), -1);
    EXPECT_EQ(CUtil::GetFirstIndexOf("", "a"), -1);
    EXPECT_EQ(CUtil::Substring("ab中文cd", 2, 2), "中文");
    // Empty text returns empty before the range matters, while "abc" from 2 for 2 would end at 4,
    // past its length of 3, and throws.
    EXPECT_EQ(CUtil::Substring("", 5, 5), "");
    EXPECT_THROW(CUtil::Substring("abc", 2, 2), std::out_of_range);
    EXPECT_THROW(CUtil::Substring("abc", -1, 1), std::out_of_range);
    // The raw literal holds a backslash followed by a letter. Those pairs become real control
    // characters, and each quote gains a backslash in front.
    EXPECT_EQ(CUtil::FormatText(R"(a\nb\rc "q")"), "a\nb\rc \\\"q\\\"");
    // The result is still UTF-8 text; a character the set lacks turns into one question mark,
    // however many bytes it had.
    EXPECT_EQ(CUtil::UTF8ToGB2312("abc中文"), "abc中文");
    EXPECT_EQ(CUtil::UTF8ToGB2312("a😀b"), "a?b");  // not in GB2312
}

TEST(CUtilText, ParseIntAndFloat) {
    struct Case {
        Value in;
        int want;
    };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Strings may have blanks around
    // the number, and null reads as 0.
    const Case ints[] = {{Value(2.5), 2},   {Value(3.5), 4},   {Value(-2.5), -2}, {Value(2.4), 2},
                         {Value(int64_t(7)), 7}, {Value(" -12 "), -12}, {Value(true), 1}, {Value(false), 0},
                         {Value(), 0}};
    for (auto& c : ints) EXPECT_EQ(CUtil::ParseInt(c.in), c.want) << c.in.describe();
    // Text is stricter than numbers: "2.5" throws although 2.5 rounds, and an empty string throws
    // although null gives 0. The large values do not fit a 32-bit int.
    for (auto& bad : {Value("2.5"), Value("abc"), Value(""), Value(1e12), Value("99999999999"), Value(std::nan(""))})
        EXPECT_ANY_THROW(CUtil::ParseInt(bad)) << bad.describe();
    EXPECT_FLOAT_EQ(CUtil::ParseFloat(Value("1.25")), 1.25f);
    EXPECT_FLOAT_EQ(CUtil::ParseFloat(Value(int64_t(3))), 3.0f);
    EXPECT_FLOAT_EQ(CUtil::ParseFloat(Value(true)), 1.0f);
    EXPECT_FLOAT_EQ(CUtil::ParseFloat(Value()), 0.0f);
    EXPECT_THROW(CUtil::ParseFloat(Value("x1")), std::invalid_argument);
    EXPECT_TRUE(CUtil::IsEqual(1.0f, 1.05f, 0.1f));
    EXPECT_FALSE(CUtil::IsEqual(1.0f, 1.2f, 0.1f));
}

TEST(CUtilText, FormatColor) {
    struct Case {
        const char* hex;
        engine::Color want;
    };
    // Two hex digits make a channel, so 80 is 128 / 255. Alpha is 1 when its pair is missing or
    // incomplete, but 0 when the pair is there and does not read, as with "xx".
    const Case cases[] = {
        {"ff8000", {1, 128 / 255.0f, 0, 1}},
        {"ff800080", {1, 128 / 255.0f, 0, 128 / 255.0f}},
        {"ff80007", {1, 128 / 255.0f, 0, 1}},  // a seventh character is ignored
        {"fff", {1, 1, 1, 1}},
        {"#ff8000", {0, 248 / 255.0f, 0, 1}},  // "#f" does not read
        {"zz8000xx", {0, 128 / 255.0f, 0, 0}},
    };
    for (auto& c : cases) {
        auto got = CUtil::FormatColor(c.hex);
        EXPECT_FLOAT_EQ(got.r, c.want.r) << c.hex;
        EXPECT_FLOAT_EQ(got.g, c.want.g) << c.hex;
        EXPECT_FLOAT_EQ(got.b, c.want.b) << c.hex;
        EXPECT_FLOAT_EQ(got.a, c.want.a) << c.hex;
    }
}

TEST_F(CUtilTest, FilesAndPaths) {
    auto p = (data.path() / "t.txt").string();
    CUtil::WriteFileText(p, "中文");
    EXPECT_EQ(CUtil::ReadFileText(p), "中文");
    data.write("bom8.txt", "\xEF\xBB\xBFhi");
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: two for the mark and two for each letter make 6.
    data.write("bom16.txt", std::string("\xFF\xFEh\0i\0", 6));
    EXPECT_EQ(CUtil::ReadFileText((data.path() / "bom8.txt").string()), "hi");
    EXPECT_EQ(CUtil::ReadFileText((data.path() / "bom16.txt").string()), "hi");
    EXPECT_THROW(CUtil::ReadFileText((data.path() / "missing").string()), std::runtime_error);

    data.write("ok.json", R"({"a": 1})");
    data.write("arr.json", "[1]");
    data.write("bad.json", "{\"a\":");
    // Nesting this deep has to be refused by a depth limit, not by running out of stack.
    data.write("deep.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    std::string msg = "kept";
    EXPECT_TRUE(CUtil::IsJsonValid((data.path() / "ok.json").string(), msg));
    // Success leaves the caller's message untouched.
    EXPECT_EQ(msg, "kept");
    for (const char* f : {"arr.json", "bad.json", "missing.json", "deep.json"}) {
        // Cleared for each file, so that the single line expected below belongs to this one.
        log.clear();
        EXPECT_FALSE(CUtil::IsJsonValid((data.path() / f).string(), msg)) << f;
        EXPECT_FALSE(msg.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, "json文件格式有误: " + msg);
    }
    // The message is from deep.json, the last in the list. Its object is level 1 and the first
    // bracket, at offset 5, is level 2, so level n opens at offset n + 3 and level 513 at 516.
    EXPECT_EQ(msg, "nested deeper than 512 levels (offset 516)");
    EXPECT_EQ(CUtil::FormatPath("a\\b\\c"), "a/b/c");
    EXPECT_EQ(CUtil::PathTrimEnd("a/b//"), "a/b");
}

TEST_F(CUtilTest, HierarchyHelpers) {
    auto* root = make("root");
    auto* a = make("a", root);
    auto* b = make("b", root);
    auto* c = make("c", root);
    auto* parent = make("parent");
    make("x", parent);
    EXPECT_EQ(CUtil::GetGameObjectPath(root), "root");
    EXPECT_EQ(CUtil::GetGameObjectPath(b), "root/b");
    EXPECT_EQ(CUtil::GetGameObjectPath(nullptr), "");
    a->transform()->set_local_position({1, 2, 3});
    // The moved children keep their order and local positions and land ahead of the child already
    // there. The emptied source object is destroyed with the next frame.
    CUtil::MoveSubObj(root->transform(), parent->transform());
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"a", "b", "c", "x"}));
    EXPECT_EQ(a->transform()->local_position(), (engine::Vector3{1, 2, 3}));
    step();
    EXPECT_TRUE(root->destroyed());
    (void)c;

    // ClearChild: nothing for no children; otherwise every child renamed and destroyed at frame end.
    auto* empty = make("empty");
    CUtil::ClearChild(empty);
    CUtil::ClearChild(parent);
    // The children are detached at once, so the parent can be refilled in the same frame although
    // they are destroyed later.
    EXPECT_EQ(parent->transform()->child_count(), 0);
    step();
    EXPECT_TRUE(a->destroyed());
    EXPECT_FALSE(empty->destroyed());
}

TEST_F(CUtilTest, FindActiveBacksUpToTheNextSibling) {
    auto* root = make("root");
    auto* first = make("a", root);
    auto* second = make("a", root);
    // The first "a" does have a "b", but an inactive one. A search that stayed with the first
    // match would find nothing; this one goes on to the second "a".
    make("b", first)->set_active(false);
    auto* target = make("b", second);
    EXPECT_EQ(CUtil::FindActive(root->transform(), "a/b"), target->transform());
    EXPECT_EQ(CUtil::FindActive(root->transform(), "a"), first->transform());
    EXPECT_EQ(CUtil::FindActive(root->transform(), "a/c"), nullptr);
    EXPECT_EQ(CUtil::FindActive(root->transform(), ""), nullptr);
    EXPECT_EQ(CUtil::FindActive(nullptr, "a"), nullptr);
}

TEST_F(CUtilTest, DestroyDetachesRenamesAndHides) {
    GameObject::set_layer_name(9, "Hide");
    auto* parent = make("parent");
    auto* child = make("child", parent);
    auto* grandchild = make("gc", child);
    // The child is now inactive through its parent alone. Detaching it would wake it, so Destroy
    // has to clear its own active flag too.
    parent->set_active(false);
    // The time becomes the suffix of the new name, so it is fixed here to make the name
    // predictable.
    app().time().time = 1.5;
    CUtil::Destroy(child);
    EXPECT_EQ(child->name(), "_ignore_child_1.5");
    EXPECT_FALSE(child->active_self());  // stays asleep once detached
    EXPECT_FALSE(child->active_in_hierarchy());
    EXPECT_EQ(child->transform()->parent(), nullptr);
    // Checked on the grandchild to show that the hiding layer reaches the whole subtree.
    EXPECT_EQ(grandchild->layer(), 9);
    EXPECT_FALSE(child->destroyed());
    step();
    EXPECT_TRUE(child->destroyed());
    CUtil::Destroy(nullptr);
}

TEST_F(CUtilTest, Layers) {
    GameObject::set_layer_name(5, "UI");
    GameObject::set_layer_name(6, "UI_hide");
    GameObject::set_layer_name(7, "Effect");
    auto* root = make("root");
    auto* a = make("a", root);
    auto* b = make("b", a);
    b->set_layer(7);
    // The last argument names a layer to spare: b sits on Effect and stays at 7 while the objects
    // above it change.
    CUtil::SetLayerByName(root, "UI", "Effect");
    EXPECT_EQ(root->layer(), 5);
    EXPECT_EQ(a->layer(), 5);
    EXPECT_EQ(b->layer(), 7);
    // Hiding moves objects from a layer to the one with the same name plus "_hide", here 5 to 6.
    // Showing takes the hidden layer's number and goes back from 6 to 5.
    CUtil::HideLayer(root, 5, true);
    EXPECT_EQ(a->layer(), 6);
    CUtil::HideLayer(root, 6, false);
    EXPECT_EQ(a->layer(), 5);
    CUtil::ChangeLayer(root, "Effect", "UI");
    EXPECT_EQ(b->layer(), 5);
    auto* other = make("other");
    other->set_layer(7);
    // No layer is called "nope", so nothing is spared and even b, on 5 by now, takes the new
    // parent's layer 7.
    CUtil::SetParentAndSameLayer(root, other, "nope");
    EXPECT_EQ(root->transform()->parent(), other->transform());
    EXPECT_EQ(b->layer(), 7);
}

TEST_F(CUtilTest, CreateGameObjectAndChecks) {
    auto* go = CUtil::CreateGameObject("made", std::vector<std::string>{"LineRenderer"});
    EXPECT_TRUE(go->active_self());
    // Keeps the memory alive past destroy_immediate, so that the check below looks at a destroyed
    // object and not at freed memory.
    auto ref = engine::Ref<GameObject>(go);
    EXPECT_TRUE(CUtil::CheckObj(Value(engine::Ref<engine::Object>(go))));
    engine::destroy_immediate(go);
    EXPECT_FALSE(CUtil::CheckObj(Value(engine::Ref<engine::Object>(go))));
    EXPECT_FALSE(CUtil::CheckObj(Value()));
    // A value that is no object passes, even zero: what fails here is null or a destroyed object.
    EXPECT_TRUE(CUtil::CheckObj(Value(0)));
}

TEST_F(CUtilTest, DeviceAnswers) {
    EXPECT_EQ(CUtil::CopyTextToClipboard("hi"), "hi");
    EXPECT_EQ(app().clipboard(), "hi");
    CUtil::OpenUrl("https://example.test/");
    EXPECT_EQ(app().opened_urls().back(), "https://example.test/");
    EXPECT_EQ(CUtil::GetDeviceUID(), app().device_unique_identifier());
    CUtil::ChangeScreenSize(1334, 750, true);
    EXPECT_EQ(app().screen().width(), 1334);
}

TEST_F(CUtilTest, WebViewOnAGivenObjectAndOnItsOwn) {
    auto* host = make("host");
    CUtil::OpenUrlInWebView("https://a.test/privacy", host);
    auto* view = host->get_component<engine::WebView>();
    ASSERT_NE(view, nullptr);
    // Held because the view is still inspected after it has been destroyed.
    keep.emplace_back(view);
    EXPECT_EQ(view->loaded_urls(), (std::vector<std::string>{"https://a.test/privacy"}));
    EXPECT_EQ(view->frame(), (engine::Rect{0, 0, 750, 1334}));
    EXPECT_TRUE(view->toolbar().shown && view->toolbar().on_top && !view->toolbar().animated);
    EXPECT_TRUE(view->visible());
    EXPECT_FLOAT_EQ(view->show_duration(), 0.4f);
    // The page asks to close: the view and nothing else goes, the given object stays.
    EXPECT_FALSE(view->post_message("other://closeWebview"));
    // The scheme decides whether a message is handled; the query after the command does not get in
    // the way.
    EXPECT_TRUE(view->post_message("orlune://closeWebview?x=1"));
    step();
    EXPECT_TRUE(view->destroyed());
    EXPECT_FALSE(host->destroyed());

    // Without a host the helper makes its own object under a known name. Nobody else owns that
    // object, so closing removes it whole, not just the view.
    CUtil::OpenUrlInWebView("https://a.test/terms", nullptr);
    auto* own = world().find(CUtil::WebViewObjectName);
    ASSERT_NE(own, nullptr);
    keep.emplace_back(own);
    own->get_component<engine::WebView>()->post_message("orlune://closeWebview");
    step();
    EXPECT_TRUE(own->destroyed());

    // The user's close request lets the view close.
    CUtil::OpenUrlInWebView("https://a.test/x", host);
    auto* v2 = host->get_component<engine::WebView>();
    keep.emplace_back(v2);
    // True means the view agrees to close. It goes with the next frame, and the host stays as it
    // did for the page's own request.
    EXPECT_TRUE(v2->request_close());
    step();
    EXPECT_TRUE(v2->destroyed());
    EXPECT_FALSE(host->destroyed());
}

}  // namespace
