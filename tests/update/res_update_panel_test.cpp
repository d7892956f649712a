/*
 * Drives the resource update screen directly: each test instantiates a template, calls the panel's
 * nodes or presses their buttons, and reads back texts, visibility, log lines and callbacks. The
 * fixture copies the screen's content into the test's own folder first, so a test can replace the
 * word table or add a template before it builds. Building fills a static panel reference and the
 * words behind the static GetWord, so tests that build several screens destroy each one before the
 * next. Frames pass through step(), which separates what happens at once from what waits for a
 * later frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "boot/StartupTypes.h"
#include "core/RtCoMgr.h"
#include "core/UtilForMacro.h"
#include "engine/audio/audio.h"
#include "engine/reflect/registry.h"
#include "engine/scene/instantiate.h"
#include "update/ResUpdateHelper.h"
#include "update/ResUpdatePanel.h"

namespace {

using namespace Orlune::ResUpdate;
using engine::LogLevel;

// The screen built from the demo's template, as the update's start builds it.
class ResUpdatePanelTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        register_update_types();
        // Leaves no update alive from an earlier test. The button presses in these tests count on
        // that, as they expect a press to start nothing.
        ResUpdateHelper::_.reset();
        testing_support::copy_update_screen(content.path());
    }
    // The observer goes first because a test's lambda captures its locals by reference, and those
    // are gone by now. The last check follows the base teardown on purpose: several tests leave
    // their panel alive, and the static reference must be dead once the app has gone down.
    void TearDown() override {
        engine::Text::set_observer({});
        RtCoMgr::_().StopAll();
        AppTest::TearDown();
        EXPECT_FALSE(ResUpdatePanel::_.alive());
    }
    // The name follows the current language, so tests that replace the table hit the file the
    // panel will read, whichever language is active.
    std::filesystem::path wordFile() const {
        return content.path() / "resources" / "ResUpdate" / "word" / (UtilForMacro::LanguageName() + ".json");
    }
    // Gives null when the template does not load, so callers assert on the result before using it.
    // The template object is destroyed at once, which leaves the clone as the only screen. The
    // returned pointer is not owning and ends with the panel's game object.
    ResUpdatePanel* build() {
        auto tpl = app().load_template_resource("ResUpdate/ResUpdatePanel");
        if (!tpl.alive()) return nullptr;
        auto go = engine::instantiate(tpl.get());
        engine::destroy_immediate(tpl.get());
        return go->get_component<ResUpdatePanel>();
    }
    static std::string text(const engine::Ref<engine::Text>& t) { return t.alive() ? t->text() : "<none>"; }
    static std::string label(const engine::Ref<engine::Button>& b) {
        auto* t = b->game_object()->get_component_in_children<engine::Text>(true);
        return t ? t->text() : "<none>";
    }
    // Some error line holds part.
    bool errorWith(std::string_view part) const {
        for (auto& l : log.lines())
            if (l.level == LogLevel::error && l.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Looks at the button's own flag and not at its parents, so a button counts as shown even
    // while the node that holds it is hidden.
    static bool shown(const engine::Ref<engine::Button>& b) { return b->game_object()->active_self(); }
    static engine::Text* child_text(engine::Component* c, const char* name) {
        auto* t = c->transform()->find(name);
        return t ? t->game_object()->get_component<engine::Text>() : nullptr;
    }
};

TEST_F(ResUpdatePanelTest, SetUpFromTemplateFillsTextsFromWordTable) {
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(log.count(LogLevel::error), 0u);
    EXPECT_EQ(ResUpdatePanel::_.get(), panel);
    auto& main = *panel->mainUiNode;
    auto& dlg = *panel->exceptionUiNode;

    // The words must be non-empty before they are compared below. Otherwise a table that failed to
    // load would make both sides "" and the comparisons would pass.
    for (const char* key : {"initGameing", "clearLocalResource", "cs", "validResource", "tipMessage", "cancel"})
        EXPECT_FALSE(ResUpdatePanel::GetWord(key).empty()) << key;
    EXPECT_EQ(ResUpdatePanel::GetWord("no such word"), "");

    ASSERT_EQ(main.txtDic.size(), 3u);
    EXPECT_EQ(text(main.txtDic.at("txtTip")), ResUpdatePanel::GetWord("initGameing"));
    EXPECT_EQ(label(main.btnRepair), ResUpdatePanel::GetWord("clearLocalResource"));
    EXPECT_EQ(label(main.btnCS), ResUpdatePanel::GetWord("cs"));
    EXPECT_EQ(label(main.btnValid), ResUpdatePanel::GetWord("validResource"));
    EXPECT_TRUE(shown(main.btnRepair));
    EXPECT_TRUE(shown(main.btnValid));
    ASSERT_TRUE(main.barFront.alive());

    EXPECT_EQ(text(dlg.txtHead), ResUpdatePanel::GetWord("tipMessage"));
    ASSERT_NE(child_text(dlg.btnCancel.get(), "txtClose"), nullptr);
    EXPECT_EQ(child_text(dlg.btnCancel.get(), "txtClose")->text(), ResUpdatePanel::GetWord("cancel"));
    // Compares pointers, not texts: the panel's field has to be the very Text found under that
    // button.
    EXPECT_EQ(dlg.txtOK.get(), child_text(dlg.btnOK.get(), "txtConfirm"));
    EXPECT_EQ(dlg.txtMidOK.get(), child_text(dlg.btnMidOK.get(), "txtConfirm"));

    // Every node starts hidden; the update's start shows the main node.
    EXPECT_FALSE(main.source->active_self());
    EXPECT_FALSE(dlg.source->active_self());
    EXPECT_FALSE(panel->obbUiNode->source->active_self());
    EXPECT_EQ(panel->obbUiNode->source->name(), "ObbNode");

    // The music is the root's source, started 2 s of real time later at full volume.
    ASSERT_TRUE(panel->bgm.alive());
    EXPECT_EQ(panel->bgm->game_object(), panel->game_object());
    EXPECT_FLOAT_EQ(panel->bgm->volume, 1.0f);
    ASSERT_TRUE(panel->bgm->start_time());
    // No frame has run since build(), so the clock still reads what it read when the start was
    // scheduled and the sum can be compared directly.
    EXPECT_DOUBLE_EQ(*panel->bgm->start_time(), app().clock().since_startup() + 2.0);
    EXPECT_FALSE(panel->bgm->is_playing());

    ASSERT_TRUE(panel->_animator.alive());
    panel->PlayStartDownloadAnimation();
    // The list must hold exactly this one entry, which also shows that building the screen played
    // no animation by itself.
    EXPECT_EQ(panel->_animator->played(), std::vector<std::string>{"resUpdate"});

    // Without a live update the buttons do nothing, and nothing fails.
    main.Ctrl(true);
    EXPECT_TRUE(main.btnRepair->press());
    EXPECT_TRUE(main.btnValid->press());
    EXPECT_TRUE(main.btnCS->press());
    step();
    EXPECT_EQ(log.count(LogLevel::error), 0u);

    // This destruction is completed by the following step, unlike destroy_immediate. The words go
    // with the panel: "cs" had a text above and gives "" afterwards.
    engine::destroy(panel->game_object());
    step();
    EXPECT_FALSE(ResUpdatePanel::_.alive());
    EXPECT_EQ(ResUpdatePanel::GetWord("cs"), "");
}

TEST_F(ResUpdatePanelTest, ShippedWordTableHasEveryWordWithItsPlaceholders) {
    ASSERT_NE(build(), nullptr);
    // Pairs each key with the number of arguments its word takes. A count of 2 demands {0} and {1}
    // in the word and forbids {2}.
    const std::pair<const char*, int> words[] = {
        {"initGameing", 0},   {"clearLocalResource", 0}, {"validResource", 0}, {"cs", 0},
        {"tipMessage", 0},    {"confim", 0},             {"cancel", 0},        {"checkUpdateAB", 0},
        {"localABVer", 0},    {"packManifest", 0},       {"serverManifest", 0}, {"localManifest", 0},
        {"buildVersion", 2},  {"findNewBundle", 0},      {"FreeDiskSpace", 0}, {"isDownAB", 2},
        {"downABing", 2},     {"progress", 3},           {"checkProgress", 2}, {"fixFileTip", 2},
        {"updatefail", 0},    {"updateSuccess", 0},      {"startGame", 0},     {"clearLocalResourceContent", 0}};
    auto& main = *ResUpdatePanel::_->mainUiNode;
    for (auto [key, argc] : words) {
        SCOPED_TRACE(key);
        const std::string word = ResUpdatePanel::GetWord(key);
        EXPECT_FALSE(word.empty());
        // The markers look like "<0>" so that they cannot be mistaken for a placeholder "{0}" left
        // unfilled in the shown text.
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) {
            args.push_back("<" + std::to_string(i) + ">");
            EXPECT_NE(word.find("{" + std::to_string(i) + "}"), std::string::npos);
        }
        EXPECT_EQ(word.find("{" + std::to_string(argc) + "}"), std::string::npos);
        main.SetTxt("txtTip", key, args);
        for (auto& a : args) EXPECT_NE(main.txtDic.at("txtTip")->text().find(a), std::string::npos);
    }
    // The table may hold no word beyond the list above, so a new word in the shipped table needs
    // an entry there too.
    EXPECT_EQ(ResUpdatePanel::_->_wordDic.size(), std::size(words));
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

TEST_F(ResUpdatePanelTest, StoredVolumeFirstPartSetsMusicVolume) {
    struct Case {
        const char* stored;  // none: the preference is absent
        float volume;
    };
    // The part before the first "|" has to be a number as a whole: "0.3|1|x" gives 0.3, while
    // "0.3x|1" falls back to 1. Zero is a real setting and stays 0, so it must not be treated as
    // absent. "nan" also falls back, although common number parsers accept it.
    const Case cases[] = {{"0.3|1|x", 0.3f}, {"0.3", 0.3f}, {"0|0.5", 0.0f}, {"", 1.0f}, {"abc|0.2", 1.0f},
                          {"|0.2", 1.0f},    {"0.3x|1", 1.0f}, {"nan", 1.0f}, {nullptr, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        // All cases share one app and its preferences, so the absent case has to delete the key or
        // it would see the value stored by the case before.
        if (c.stored)
            app().preferences().set_string("global_main_volume", c.stored);
        else
            app().preferences().delete_key("global_main_volume");
        auto* panel = build();
        ASSERT_NE(panel, nullptr);
        EXPECT_FLOAT_EQ(panel->bgm->volume, c.volume);
        // The start is scheduled for every stored value, volume 0 included.
        EXPECT_TRUE(panel->bgm->start_time());
        engine::destroy_immediate(panel->game_object());
    }
}

TEST_F(ResUpdatePanelTest, MusicPlaysThroughTheMixerTwoSecondsLater) {
    auto& mixer = engine::audio::System::get();
    // The mixer is shared by the whole process, so voices from earlier tests must go before they
    // are counted or heard.
    mixer.reset();
    app().preferences().set_string("global_main_volume", "0.5");
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    // The voice exists right after the build, before any sound is due. The delay is therefore
    // spent inside the mixer and passes with rendered blocks, without a call to step().
    EXPECT_EQ(mixer.voice_count(), 1u);
    // The built-in clip's cue: silent for the 2 s delay, then the music at half volume.
    std::vector<float> block(engine::audio::block_frames * 2);
    float loudest = 0;
    // The division rounds down, so the loop cannot run past the 96000 frames of the delay. With
    // blocks of 512 frames, for example, it would render 187 blocks, or 95744 frames, and stop
    // just short of the music.
    for (int b = 0; b < 2 * 48000 / engine::audio::block_frames; ++b) {
        mixer.render_block(block);
        for (float v : block) loudest = std::max(loudest, std::abs(v));
    }
    EXPECT_EQ(loudest, 0.0f);
    // These blocks carry on past the end of the delay. The peak was still 0 at the check above, so
    // what it holds afterwards comes from the music alone.
    for (int b = 0; b < 40; ++b) {
        mixer.render_block(block);
        for (float v : block) loudest = std::max(loudest, std::abs(v));
    }
    EXPECT_GT(loudest, 0.05f);
    EXPECT_LT(loudest, 0.5f * 0.5f);
    EXPECT_FALSE(errorWith("Audio"));
    engine::destroy_immediate(panel->game_object());
    mixer.reset();
}

TEST_F(ResUpdatePanelTest, SetTxtFormatsWordsAndEmptiesForEmptyOrMissingKey) {
    std::filesystem::remove(wordFile());
    // The table has to be in place before build(), because the panel reads it while it is being
    // set up. The path is made relative since the writer puts files under the content folder
    // itself.
    content.write(std::filesystem::relative(wordFile(), content.path()).string(),
                  R"({"progress": "{0}MB / {1}MB  {2}", "plain": "就绪", "bad": "{3}"})");
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    auto& main = *panel->mainUiNode;
    auto& size = main.txtDic.at("txtABSize");

    // Arguments go in as ready text, separators included. An empty key clears the text whatever
    // the arguments, surplus arguments are ignored, and an unknown key gives "". None of these
    // four calls may log an error.
    main.SetTxt("txtABSize", "progress", {"1,024.50", "2,048.00", "50%"});
    EXPECT_EQ(size->text(), "1,024.50MB / 2,048.00MB  50%");
    main.SetTxt("txtABSize", "", {"1", "2", "3"});
    EXPECT_EQ(size->text(), "");
    main.SetTxt("txtABSize", "plain", {"unused"});
    EXPECT_EQ(size->text(), "就绪");
    main.SetTxt("txtABSize", "absent", {"1"});
    EXPECT_EQ(size->text(), "");
    EXPECT_EQ(log.count(LogLevel::error), 0u);

    // A word whose placeholders do not match its arguments is shown as it stands.
    main.SetTxt("txtABSize", "bad", {"1"});
    EXPECT_EQ(size->text(), "{3}");
    EXPECT_TRUE(errorWith("ResUpdatePanel.MainNode.SetTxt, the word \"bad\" does not format"));

    log.clear();
    // Unlike an unknown word, an unknown text name is reported as an error, and the call returns
    // without throwing.
    main.SetTxt("txtNope", "plain");
    EXPECT_TRUE(log.contains(LogLevel::error, "ResUpdatePanel.MainNode.SetTxt, no text \"txtNope\""));
}

TEST_F(ResUpdatePanelTest, DownloadInfoAndFinishCallbackOneFrameAfterStartGame) {
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    auto& main = *panel->mainUiNode;
    auto size = main.txtDic.at("txtABSize");
    auto tip = main.txtDic.at("txtTip");
    // Gives the text some content, so that the empty result below proves that SetDownloadInfo
    // cleared it.
    size->set_text("stale");

    main.SetDownloadInfo(true);
    EXPECT_TRUE(size->game_object()->active_self());
    EXPECT_EQ(size->text(), "");
    EXPECT_FLOAT_EQ(main.barFront->fill_amount, 0.0f);
    EXPECT_EQ(tip->text(), ResUpdatePanel::GetWord("checkUpdateAB"));
    main.SetProgress(0.4f);
    EXPECT_FLOAT_EQ(main.barFront->fill_amount, 0.4f);

    std::vector<std::string> tips;
    // Two tips are set within one frame, and reading the text afterwards would show just the
    // second. The observer is told of other texts as well, hence the comparison with the tip's
    // address.
    engine::Text::set_observer([&](const engine::Text& t) {
        if (&t == tip.get()) tips.push_back(t.text());
    });
    // Stores frame numbers instead of a count, so one comparison checks both when the callback ran
    // and that it ran once.
    std::vector<int64_t> calledAt;
    panel->onStartGame = [&] { calledAt.push_back(app().time().frame_count); };

    // Asked from inside a frame, as the update does it from its routines.
    struct Caller : engine::Behaviour {
        std::function<void()> once;
        int64_t frame = -1;
        void update() override {
            if (!once) return;
            frame = engine::app().time().frame_count;
            // The function is taken out of the member before it is called, so later frames find it
            // empty and return early.
            std::exchange(once, nullptr)();
        }
    };
    auto host = engine::GameObject::create("caller");
    auto* caller = host->add_component<Caller>();
    caller->once = [&] { main.SetDownloadInfo(false); };
    step();
    // The initial -1 means update() never ran. Without this check the expected frame below would
    // be 0 and a failure would be hard to read.
    ASSERT_GE(caller->frame, 0);
    EXPECT_EQ(tips, (std::vector<std::string>{ResUpdatePanel::GetWord("updateSuccess"), ResUpdatePanel::GetWord("startGame")}));
    EXPECT_FALSE(size->game_object()->active_self());
    EXPECT_FLOAT_EQ(main.barFront->fill_amount, 1.0f);
    EXPECT_TRUE(calledAt.empty());  // not in the frame that set "startGame"
    // Three steps rather than one, to catch a repeated call. If the caller ran in frame 10, the
    // list must be exactly {11}.
    step(3);
    EXPECT_EQ(calledAt, std::vector<int64_t>{caller->frame + 1});

    // Asked between frames: the next frame runs it.
    calledAt.clear();
    main.StartGame();
    EXPECT_TRUE(calledAt.empty());
    // Between frames the counter still holds the last frame run, so a callback in the very next
    // frame sees this value plus one.
    const int64_t before = app().time().frame_count;
    step(2);
    EXPECT_EQ(calledAt, std::vector<int64_t>{before + 1});

    // A screen gone before the next frame starts nothing.
    calledAt.clear();
    main.StartGame();
    // Destroys the screen while the start is still waiting for its frame. The pending start must
    // notice this, drop the callback and leave a warning; panel must not be used from here on.
    engine::destroy_immediate(panel->game_object());
    step(2);
    EXPECT_TRUE(calledAt.empty());
    EXPECT_TRUE(log.contains(LogLevel::warning, "ResUpdatePanel, the screen went before the game could start"));
}

TEST_F(ResUpdatePanelTest, OKTimeLabelsTheButtonInUse) {
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    auto& dlg = *panel->exceptionUiNode;
    const std::string ok = ResUpdatePanel::GetWord("confim");
    ASSERT_FALSE(ok.empty());

    dlg.Show2("two", nullptr, nullptr);
    EXPECT_TRUE(dlg.source->active_self());
    EXPECT_EQ(dlg.txtCont->text(), "two");
    EXPECT_TRUE(shown(dlg.btnOK));
    EXPECT_TRUE(shown(dlg.btnCancel));
    EXPECT_FALSE(shown(dlg.btnMidOK));
    dlg.SetOKTime(3);
    EXPECT_EQ(dlg.txtOK->text(), ok + "(3)");
    // Still empty because no one-button prompt has been shown yet, and the countdown touches only
    // the label of the button in use.
    EXPECT_EQ(dlg.txtMidOK->text(), "");

    dlg.Show1("one", nullptr);
    EXPECT_EQ(dlg.txtCont->text(), "one");
    EXPECT_FALSE(shown(dlg.btnOK));
    EXPECT_FALSE(shown(dlg.btnCancel));
    EXPECT_TRUE(shown(dlg.btnMidOK));
    EXPECT_EQ(dlg.txtMidOK->text(), ok);
    dlg.SetOKTime(3);
    EXPECT_EQ(dlg.txtMidOK->text(), ok + "(3)");
    EXPECT_EQ(dlg.txtOK->text(), ok + "(3)");  // the hidden two-button OK keeps its label
    // The label is rebuilt from the base word each time, so "(0)" replaces "(3)" instead of
    // following it. Zero is written out like any other number.
    dlg.SetOKTime(0);
    EXPECT_EQ(dlg.txtMidOK->text(), ok + "(0)");

    dlg.Show2("retry", nullptr, nullptr, "重试");
    // The optional last argument takes the place of the default word and is kept as the base,
    // which is why the countdown below yields "重试(4)".
    EXPECT_EQ(dlg.baseOKStr, "重试");
    EXPECT_EQ(dlg.txtOK->text(), "重试");
    dlg.SetOKTime(4);
    EXPECT_EQ(dlg.txtOK->text(), "重试(4)");
}

TEST_F(ResUpdatePanelTest, CancelQuitsWithoutCallbackElseClosesAndRunsIt) {
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    auto& dlg = *panel->exceptionUiNode;
    int oks = 0, cancels = 0;

    dlg.Show2("ask", [&] { ++oks; }, [&] { ++cancels; });
    EXPECT_TRUE(dlg.btnCancel->press());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(oks, 0);
    EXPECT_FALSE(dlg.source->active_self());
    // With a cancel callback, the button only closes the dialog and runs it; the app keeps
    // running.
    EXPECT_FALSE(app().quit_requested());
    EXPECT_FALSE(log.contains("quit app"));

    // Without a cancel callback, cancelling asks the app to quit and logs that as an error. The
    // count stays at 1, which shows that the previous prompt's callback was not kept.
    dlg.Show2("fail", [&] { ++oks; }, nullptr);
    EXPECT_TRUE(dlg.btnCancel->press());
    EXPECT_TRUE(app().quit_requested());
    EXPECT_TRUE(log.contains(LogLevel::error, "quit app"));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(oks, 0);
}

TEST_F(ResUpdatePanelTest, OKRunsItsCallbackOnceAndTheLatestPromptWins) {
    auto* panel = build();
    ASSERT_NE(panel, nullptr);
    auto& dlg = *panel->exceptionUiNode;
    int first = 0, second = 0, cancels = 0;

    dlg.Show1("one", [&] { ++first; });
    EXPECT_TRUE(dlg.btnMidOK->press());
    EXPECT_FALSE(dlg.source->active_self());
    // The press above already used up the callback, so this second call finds nothing to run and
    // the count stays at 1.
    dlg.OnClickOK();  // the update's auto-press after the dialog closed
    EXPECT_EQ(first, 1);

    // A later prompt replaces the callbacks of the one before.
    dlg.Show2("two", [&] { ++first; }, [&] { ++cancels; });
    dlg.Show1("three", [&] { ++second; });
    dlg.OnClickOK();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    dlg.Show1("four", nullptr);
    // A one-button prompt has no cancel callback, and the one from "two" was dropped when "three"
    // was shown. Cancelling therefore takes the quit path and the count stays 0.
    dlg.OnClickCancel();
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(app().quit_requested());

    // A callback that shows the next prompt keeps that prompt's callback.
    dlg.Show2("retry", [&] { dlg.Show2("failed again", [&] { ++second; }, nullptr); }, nullptr);
    // The first press runs a callback that opens another prompt on the same dialog. Closing the
    // dialog and releasing the old callback must come before that call; done afterwards, they
    // would hide the new prompt or wipe its callback. The second press then raises the count from
    // 1 to 2.
    EXPECT_TRUE(dlg.btnOK->press());
    EXPECT_TRUE(dlg.source->active_self());
    EXPECT_EQ(dlg.txtCont->text(), "failed again");
    EXPECT_TRUE(dlg.btnOK->press());
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(dlg.source->active_self());
}

TEST_F(ResUpdatePanelTest, MissingOrBadWordTableGivesEmptyTexts) {
    // Kept in a local because the case table stores only a pointer to its characters. The reported
    // offset follows from the text: the part before the first bracket takes offsets 0 to 5, the
    // object is level 1, and 511 brackets fill levels 2 to 512 at offsets 6 to 516. The bracket at
    // 517 would open level 513.
    const std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* name;
        const char* table;  // none: no table file
        const char* error;
    };
    // A missing file is accepted silently, while a file that cannot be used is an error. One value
    // of the wrong type discards the whole table: in "number value" the valid "initGameing" is
    // lost as well.
    const Case cases[] = {
        {"missing", nullptr, nullptr},
        {"array", R"(["initGameing"])", "not a JSON object"},
        {"number value", R"({"initGameing": "正在初始化", "cs": 3})", "the word \"cs\" is not a text"},
        {"broken", R"({"initGameing": )", "not valid JSON"},
        {"deep", deep.c_str(), "not valid JSON: nested deeper than 512 levels at offset 517"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its own log lines, so those of the case before must go.
        log.clear();
        std::filesystem::remove(wordFile());
        if (c.table) content.write(std::filesystem::relative(wordFile(), content.path()).string(), c.table);
        auto* panel = build();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->_wordDic.empty());
        EXPECT_EQ(ResUpdatePanel::GetWord("initGameing"), "");
        EXPECT_EQ(text(panel->mainUiNode->txtDic.at("txtTip")), "");
        EXPECT_EQ(label(panel->mainUiNode->btnRepair), "");
        EXPECT_EQ(text(panel->exceptionUiNode->txtHead), "");
        panel->exceptionUiNode->Show1("msg", nullptr);
        // With no words the base label is "", so the countdown shows just its number.
        panel->exceptionUiNode->SetOKTime(2);
        EXPECT_EQ(text(panel->exceptionUiNode->txtMidOK), "(2)");
        if (c.error) {
            EXPECT_TRUE(errorWith(c.error));
            EXPECT_TRUE(errorWith("ResUpdatePanel.SetWord, ResUpdate/word/"));
        } else {
            EXPECT_EQ(log.count(LogLevel::error), 0u);
        }
        engine::destroy_immediate(panel->game_object());
    }
}

TEST_F(ResUpdatePanelTest, TemplateWithoutNodesReportsAndStaysSafe) {
    content.write("resources/ResUpdate/Bare.prefab", R"({"objects": [
        {"name": "Bare", "components": [{"type": "ResUpdatePanel"}],
         "children": [{"name": "MainNode", "children": [{"name": "txtTip", "components": [{"type": "Text"}]},
                                                         {"name": "btnRepair"}]}]}]})");
    auto tpl = app().load_template_resource("ResUpdate/Bare");
    ASSERT_TRUE(tpl.alive());
    auto go = engine::instantiate(tpl.get());
    auto* panel = go->get_component<ResUpdatePanel>();
    ASSERT_NE(panel, nullptr);
    // One incomplete template has to yield all of these reports, so setup must carry on after each
    // missing part instead of stopping at the first.
    for (const char* line : {"ResUpdatePanel, no child \"ExceptionNode\"", "ResUpdatePanel, no child \"ObbNode\"",
                             "ResUpdatePanel.MainNode, no child \"txtABSize\"",
                             "ResUpdatePanel.MainNode, \"btnRepair\" has no Button", "ResUpdatePanel, \"Bare(Clone)\" has no Animator",
                             "ResUpdatePanel, \"bgm\" names no AudioSource"})
        EXPECT_TRUE(errorWith(line)) << line;

    auto& main = *panel->mainUiNode;
    // Only "txtTip" was found, so the calls that follow reach for a size text, a bar and an
    // animator that do not exist. They must return normally.
    EXPECT_EQ(main.txtDic.size(), 1u);
    main.SetDownloadInfo(true);
    main.SetTxt("txtABSize", "progress", {"1", "2", "3"});
    main.SetProgress(0.5f);
    panel->PlayStartDownloadAnimation();
    EXPECT_TRUE(log.contains(LogLevel::error, "ResUpdatePanel.PlayStartDownloadAnimation, the screen has no Animator"));
    auto& dlg = *panel->exceptionUiNode;
    // The node object exists even though the template has no "ExceptionNode", so it can be called
    // without a check for null.
    dlg.Show2("msg", nullptr, nullptr);
    dlg.SetOKTime(1);
    dlg.OnClickOK();
    int ran = 0;
    panel->onStartGame = [&] { ++ran; };
    // The game must still start on a screen with missing parts. Two steps cover the one frame that
    // the callback waits.
    main.SetDownloadInfo(false);
    step(2);
    EXPECT_EQ(ran, 1);
    engine::destroy_immediate(tpl.get());
}

TEST_F(ResUpdatePanelTest, StartupRegistersPanelForTemplatesAndScripts) {
    register_startup_types();
    auto* cls = engine::reflect::Registry::instance().find("ResUpdatePanel");
    ASSERT_NE(cls, nullptr);
    auto* bgm = cls->find_member("bgm");
    ASSERT_NE(bgm, nullptr);
    // The flag is what marks the field as one that a template can fill, as the shipped screen does
    // with its music source.
    EXPECT_TRUE(bgm->serialized);
    auto* getWord = cls->find_method("GetWord");
    ASSERT_NE(getWord, nullptr);
    EXPECT_TRUE(getWord->is_static);

    ASSERT_NE(build(), nullptr);
    engine::reflect::ValueFrame frame({engine::reflect::Value(std::string("tipMessage"))});
    // A static method needs no object, so null stands in for the instance. The frame carries the
    // argument in and the result out, which is why it is read only after the call.
    getWord->overloads.at(0).invoke(nullptr, frame);
    ASSERT_EQ(frame.results().size(), 1u);
    auto* word = frame.results()[0].get_if<std::string>();
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(*word, ResUpdatePanel::GetWord("tipMessage"));
    // Rules out that the two words above were equal merely because both were empty.
    EXPECT_FALSE(ResUpdatePanel::GetWord("tipMessage").empty());
}

}  // namespace
