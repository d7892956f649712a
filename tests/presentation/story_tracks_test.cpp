// The story dialogue track on a built dialogue panel (typewriter, pop-ups, the pause before a
// line ends, the continue button), the paged text switcher and the speech bubbles, each played
// by a real director.
#include <gtest/gtest.h>

#include "engine/ui/selectable.h"
#include "presentation/timeline/AvgTalkTrack.h"
#include "presentation/timeline/TextBubbleTrack.h"
#include "presentation/timeline/TextSwitcherTrack.h"
#include "timeline_fixture.h"
#include "ui/TypewriterEffect.h"

using namespace engine;

namespace {

// The object at a "/" path under root, made with its parents when missing.
GameObject* make_path(GameObject* root, const std::string& path) {
    // Walks down one name at a time. For "talkPop/normalPop" the first slash is at 7, so "talkPop"
    // is found or made, then the search goes on from 8 and the rest is the last name.
    Transform* at = root->transform();
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // Looks for this one part under the current object, so paths with a common beginning share
        // their parents and nothing is made twice.
        Transform* next = at->find(part);
        if (!next) {
            auto go = GameObject::create(part);
            go->transform()->set_parent(at, false);
            next = go->transform();
        }
        at = next;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return at->game_object();
}

template <class T>
T* add(GameObject* root, const std::string& path) {
    // The object is reused but the component is always a new one, so calling this twice for one
    // path gives it two.
    return make_path(root, path)->add_component<T>();
}

class DialogueTest : public presentation_test::TimelineTest {
protected:
    void SetUp() override {
        TimelineTest::SetUp();
        // The panel hangs under the director's object, so TearDown removes it together with the
        // owner.
        panel = make_path(owner.get(), "Panel");
        aside = add<RichText>(panel, "storyPop/storyText");
        name = add<RichText>(panel, "talkPop/normalPop/char/name/nameText");
        talk = add<RichText>(panel, "talkPop/normalPop/char/talkText");
        head = add<Image>(panel, "talkPop/normalPop/Mask/currentHead");
        preHead = add<Image>(panel, "talkPop/normalPop/Mask/currentHead/preHead");
        // The two backgrounds need no component, as the tests look only at whether they are
        // active.
        make_path(panel, "talkPop/normalPop/normalBack");
        make_path(panel, "talkPop/normalPop/thinkBack");
        otherName = add<RichText>(panel, "talkPop/npcPop01/npc01/name/nameText");
        otherTalk = add<RichText>(panel, "talkPop/npcPop01/npc01/talkText");
    }
    // Plays a timeline whose AvgTalkTrack "Talk" holds the given clips, bound to the panel.
    void play_talk(const std::string& clips) {
        // The clips are spliced in as JSON text, so several must be separated by commas and none
        // may follow the last.
        tl = load(R"({"tracks": [{"type": "AvgTalkTrack", "name": "Talk", "clips": [)" + clips + "]}]}");
        ASSERT_TRUE(tl);
        director->playable_asset = tl;
        // Bound before play() so that the graph is built with the panel. A binding changed later
        // needs rebuild_graph() before it counts, as the test with a wrong binding does.
        director->set_generic_binding(tl->find_track("Talk"), Ref<Object>(panel->transform()));
        director->play();
    }
    AvgStoryManager* add_manager(bool autoPlay) {
        // The button is made first, so it is already there when the manager is added. Its path is
        // the one click() looks up.
        auto* button = make_path(owner.get(), "avgTalk")->add_component<Button>();
        (void)button;
        auto* m = owner->add_component<AvgStoryManager>();
        // Set after add_component, so whatever the manager does while being created still sees its
        // default.
        m->AutoPlay = autoPlay;
        return m;
    }
    // Needs add_manager() first: without the button the lookup has nothing to dereference.
    void click() { owner->transform()->find("avgTalk")->game_object()->get_component<Button>()->press(); }
    // Tells only the object's own flag, so a child of a hidden parent can still count as active.
    // The path must exist.
    bool active(const std::string& path) { return panel->transform()->find(path)->game_object()->active_self(); }
    // Seeks to t and evaluates there, as the director's own tick would.
    void at(double t) {
        // Jumps without letting time pass in between, so a test can sample any moment, backwards
        // too.
        director->set_time(t);
        director->evaluate();
    }

    // Kept here because the tests look up tracks in it after play_talk() has returned.
    Ref<TimelineAsset> tl;
    // This and the pointers below are borrowed from the owner's tree and are invalid once an
    // object in it is destroyed.
    GameObject* panel = nullptr;
    RichText *aside = nullptr, *name = nullptr, *talk = nullptr, *otherName = nullptr, *otherTalk = nullptr;
    Image *head = nullptr, *preHead = nullptr;
};

TEST_F(DialogueTest, TypewriterCutsAfterLaidOutCharactersAndPadsToTheWholeTextsLines) {
    // The length counts visible characters and line breaks, not tags. A cut text gets as many line
    // breaks as the whole has lines, less the lines of the prefix, plus one: for "a\nb\nc" cut at
    // 1 that is 3 - 1 + 1 = 3, for "ab\ncd" cut at 3 it is 2 - 2 + 1 = 1. Length 0 gives no
    // padding at all.
    struct Case {
        const char* what;
        std::string text;
        int length;
        std::string want;
    } cases[] = {
        {"nothing typed yet", "Hello", 0, ""},
        {"the first character, padded to the one line", "Hello", 1, "H\n"},
        {"every character but one more asked: whole", "Hello", 6, "Hello"},
        {"tags before the cut stay, those after wait", "<b>ab</b>c", 2, "<b>ab\n"},
        {"three lines typed to the first character", "a\nb\nc", 1, "a\n\n\n"},
        {"a prefix ending with a line break counts its new line", "ab\ncd", 3, "ab\n\n"},
        {"a multi-byte character is never cut", "你好吗", 1, "你\n"},
        {"two multi-byte characters", "你好吗", 2, "你好\n"},
    };
    for (auto& c : cases) EXPECT_EQ(AvgTalkMixerBehaviour::GetTypeWriterText(talk, c.text, c.length), c.want) << c.what;
}

TEST_F(DialogueTest, LineIsTypedAsTheClipsTimeRuns) {
    // In the second clip the JSON holds an escaped backslash, so the loaded text has a backslash
    // and an n as two characters, which the track must turn into a line break.
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"speakerName": "Ann", "text": "Hi you"}}},
                 {"type": "AvgTalkClip", "start": 2, "end": 4, "fields": {"template": {"text": "At\\nonce", "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 4, "end": 6, "fields": {"template": {"text": "No typing", "isUseTypeWriter": false}}})");
    // The times lie between two characters, so rounding cannot tip the result: 0.25 s gives 1.25,
    // cut to 1, and 0.65 s gives 3.25, cut to 3. 1.5 s gives 7, more than the 6 characters there
    // are.
    struct Case {
        double time;
        std::string want;
    } cases[] = {
        {0.1, ""},          // 0.1 s x 5 chars/s truncates to 0
        {0.25, "H\n"},      // the first character
        {0.65, "Hi \n"},    // spaces count
        {1.5, "Hi you"},    // past the end of the text: whole
        {2.1, "At\nonce"},  // speed 0: at once, the backslash-n a line break
        {4.1, "No typing"}, // typewriter off
    };
    for (auto& c : cases) {
        at(c.time);
        EXPECT_EQ(talk->text(), c.want) << "at " << c.time;
        // Only the first clip names a speaker, so the name is checked only while it plays.
        if (c.time < 2) {
            EXPECT_EQ(name->text(), "Ann");
        }
    }
}

TEST_F(DialogueTest, EachKindOfLineSetsUpItsPopUp) {
    // One clip per kind: an aside, thinking (1), a side character (2), the unlisted value 7, and
    // no type given, which is ordinary speech.
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 1, "fields": {"template": {"isAside": true, "text": "Night fell", "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 1, "end": 2, "fields": {"template": {"speakerName": "Ann", "text": "Hm", "talkBackType": 1, "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 2, "end": 3, "fields": {"template": {"speakerName": "Bob", "text": "Yo", "talkBackType": 2, "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 3, "end": 4, "fields": {"template": {"speakerName": "Cy", "text": "Hey", "talkBackType": 7, "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 4, "end": 5, "fields": {"template": {"speakerName": "Ann", "text": "Ok", "speed": 0}}})");
    // Switched on by hand, so that finding it off at 1.5 s proves the line did it.
    head->set_enabled(true);
    at(0.5);
    EXPECT_TRUE(panel->active_self());
    EXPECT_TRUE(active("storyPop"));
    EXPECT_FALSE(active("talkPop"));
    EXPECT_EQ(aside->text(), "Night fell");

    at(1.5);
    EXPECT_FALSE(active("storyPop"));
    EXPECT_TRUE(active("talkPop/normalPop"));
    EXPECT_FALSE(active("talkPop/npcPop01"));
    EXPECT_TRUE(active("talkPop/normalPop/thinkBack"));
    EXPECT_FALSE(active("talkPop/normalPop/normalBack"));
    EXPECT_EQ(name->text(), "Ann");
    EXPECT_EQ(talk->text(), "Hm");
    EXPECT_FALSE(head->enabled()) << "no head sprite: the image is off";
    EXPECT_FALSE(preHead->enabled());

    // The side character: the head picture is not touched.
    head->set_enabled(true);
    for (double t : {2.5, 3.5}) {
        at(t);
        EXPECT_FALSE(active("talkPop/normalPop")) << t;
        EXPECT_TRUE(active("talkPop/npcPop01")) << t;
        EXPECT_TRUE(head->enabled()) << t;
    }
    EXPECT_EQ(otherName->text(), "Cy") << "kind 7 counts as a side character";
    EXPECT_EQ(otherTalk->text(), "Hey");
    // Still the text of the clip at 1 to 2 s: a side character writes only to its own fields.
    EXPECT_EQ(talk->text(), "Hm");

    at(4.5);
    EXPECT_TRUE(active("talkPop/normalPop/normalBack"));
    EXPECT_FALSE(active("talkPop/normalPop/thinkBack"));
    // The last clip ends at 5, so no line is playing here.
    at(6);
    EXPECT_FALSE(panel->active_self()) << "no line: the panel hides";
}

TEST_F(DialogueTest, OfEqualWeightsTheEarlierLineIsShown) {
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"text": "first", "speed": 0}}},
                 {"type": "AvgTalkClip", "start": 1, "end": 3, "fields": {"template": {"text": "second", "speed": 0}}})");
    // Both clips cover 1.5 s, while at 2.5 s only the second is left.
    at(1.5);
    EXPECT_EQ(talk->text(), "first");
    at(2.5);
    EXPECT_EQ(talk->text(), "second");
}

TEST_F(DialogueTest, LinePausesOnceJustBeforeItsEndAndTheButtonResumes) {
    // With AutoPlay off a line waits for the button. The manager is in place before the director
    // starts.
    add_manager(false);
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"text": "one"}}},
                 {"type": "AvgTalkClip", "start": 2, "end": 2.1, "fields": {"template": {"text": "short"}}},
                 {"type": "AvgTalkClip", "start": 2.1, "end": 4, "fields": {"template": {"text": "three"}}})");
    click();
    EXPECT_EQ(director->state(), PlayState::playing) << "a click while playing does nothing";
    double t = 0;
    // The bound on t ends the loop if no pause comes, so a failure shows in the check below and
    // not as a hang.
    while (director->state() == PlayState::playing && t < 2) {
        director->tick(0.05);
        t = director->time();
    }
    EXPECT_EQ(director->state(), PlayState::paused);
    // The pause falls in the last 0.15 s of the line, from 2 - 0.15 = 1.85 on. Steps of 0.05 are
    // small enough to land in it before the clip is over.
    EXPECT_GT(director->time(), 1.85);
    EXPECT_LT(director->time(), 2.0);
    director->tick(0.05);
    EXPECT_NEAR(director->time(), t, 1e-9) << "paused: time stands";
    click();
    EXPECT_EQ(director->state(), PlayState::playing);
    while (director->state() == PlayState::playing && director->time() < 2.1) director->tick(0.05);
    EXPECT_EQ(director->state(), PlayState::paused) << "a clip shorter than 0.15 s pauses at its first evaluation";
    // The second clip lasts only 0.1 s, so all of it lies within the last 0.15 s and there is no
    // earlier moment to play up to.
    EXPECT_GE(director->time(), 2.0);
    EXPECT_EQ(talk->text(), "");  // typed to 0 characters so far
    click();

    // Back into the first line and through both again: each paused once already.
    director->set_time(1.5);
    // 14 steps of 0.05 lead from 1.5 to about 2.2, through both pause ranges again. The third
    // clip's own range, near 4, is not reached, so any pause here would be a repeated one.
    for (int i = 0; i < 14; ++i) director->tick(0.05);
    EXPECT_EQ(director->state(), PlayState::playing);
    EXPECT_GT(director->time(), 2.1);
}

TEST_F(DialogueTest, AutoPlayNeverPauses) {
    add_manager(true);
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"text": "one"}}},
                 {"type": "AvgTalkClip", "start": 2, "end": 2.1, "fields": {"template": {"text": "short"}}})");
    // 2.5 s of ticks over a 2.1 s timeline: the time stops at the end but the state stays playing,
    // so a paused state could only come from a line.
    for (int i = 0; i < 50; ++i) director->tick(0.05);
    EXPECT_EQ(director->state(), PlayState::playing);
    EXPECT_DOUBLE_EQ(director->time(), 2.1);
}

TEST_F(DialogueTest, TrackBoundToSomethingElseChangesNothing) {
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"text": "one", "speed": 0}}})");
    // A text in place of the transform the track works on. The panel was bound by play_talk(), so
    // the graph is rebuilt to take up the new binding.
    director->set_generic_binding(tl->find_track("Talk"), Ref<Object>(talk));
    director->rebuild_graph();
    at(1);
    // With speed 0 a working track would show the whole line at once, so the empty text proves
    // nothing was written.
    EXPECT_EQ(talk->text(), "");
    // The track does not hide the panel either.
    EXPECT_TRUE(panel->active_self());
}

TEST_F(DialogueTest, PanelWithoutAnElementNamesItOnceAndShowsTheRest) {
    // Removed before the track starts. otherTalk points at a destroyed component from here on, so
    // this test must not read it.
    destroy_immediate(panel->transform()->find("talkPop/npcPop01/npc01/talkText")->game_object());
    play_talk(R"({"type": "AvgTalkClip", "start": 0, "end": 2, "fields": {"template": {"speakerName": "Bob", "text": "Yo", "talkBackType": 2, "speed": 0}}})");
    at(0.5);
    // A second evaluation meets the same gap and must not log it again.
    at(1.0);
    EXPECT_EQ(otherName->text(), "Bob");
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, "AvgTalkMixerBehaviour.ProcessFrame, NOT find talkPop/npcPop01/npc01/talkText under Panel"));
}

// ---- text pages ----

class TextPagesTest : public DialogueTest {
protected:
    void play_pages(const std::string& clips) {
        tl = load(R"({"tracks": [{"type": "TextSwitcherTrack", "name": "Pages", "clips": [)" + clips + "]}]}");
        ASSERT_TRUE(tl);
        director->playable_asset = tl;
        // This track is bound to the text itself, not to the panel as the dialogue track is.
        director->set_generic_binding(tl->find_track("Pages"), Ref<Object>(aside));
        director->play();
    }
};

TEST_F(TextPagesTest, PagesAreTypedOneAtATimeAndStayBeforeTheNext) {
    // The second clip differs from the first only by an empty page in the middle. It starts at 10,
    // so 12.7 is 2.7 s into it, the moment at which the first clip already shows "c".
    play_pages(R"({"type": "TextSwitcherClip", "start": 0, "end": 10, "fields": {"template": {"text": "ab\\ncd"}}},
                  {"type": "TextSwitcherClip", "start": 10, "end": 20, "fields": {"template": {"text": "ab\\n\\ncd"}}})");
    struct Case {
        double time;
        std::string want;
    } cases[] = {
        {0.1, ""},
        {0.3, "a\n"},   // padded to the page's one line, not the whole text's two
        {0.5, "ab\n"},  // the whole first page
        {2.5, "ab\n"},  // ... stays durationPerPage and one more character interval
        {2.7, "c\n"},   // the second page replaces it
        {2.9, "cd"},    // the whole text typed: the last page, unpadded
        // An empty page: the typed range would run backwards; clamped, only the blank page shows.
        {12.7, "\n"},
        {14.9, "cd"},
    };
    // Run in rising order, yet each text follows from the time alone, as at() jumps straight
    // there.
    for (auto& c : cases) {
        at(c.time);
        EXPECT_EQ(aside->text(), c.want) << "at " << c.time;
    }
}

TEST_F(TextPagesTest, TextColourAndSizeComeBackOutsideTheClipsAndAtStop) {
    // Text, size and colour all differ from what the first clip sets, so a value that is not
    // brought back cannot pass unnoticed.
    aside->set_text("before");
    aside->set_font_size(30);
    aside->color = Color{0, 1, 0, 1};
    play_pages(R"({"type": "TextSwitcherClip", "start": 1, "end": 2, "fields": {"template": {"text": "x\\ny", "speed": 0, "fontSize": 20, "color": [1, 0, 0, 1]}}},
                  {"type": "TextSwitcherClip", "start": 3, "end": 4, "fields": {"template": {"text": "z", "isUseTypeWriter": false}}},
                  {"type": "TextSwitcherClip", "start": 5, "end": 6, "fields": {"template": {"text": "never", "speed": -1}}})");
    at(1.5);
    // With speed 0 both lines appear together and no page is split off.
    EXPECT_EQ(aside->text(), "x\ny");
    EXPECT_FLOAT_EQ(aside->font_size(), 20);
    EXPECT_EQ(aside->color, (Color{1, 0, 0, 1}));
    // Between two clips the text gets back all three values, not just at the end of the timeline.
    at(2.5);
    EXPECT_EQ(aside->text(), "before");
    EXPECT_FLOAT_EQ(aside->font_size(), 30);
    EXPECT_EQ(aside->color, (Color{0, 1, 0, 1}));
    at(3.5);
    EXPECT_EQ(aside->text(), "z");
    at(5.5);
    EXPECT_EQ(aside->text(), "") << "a negative speed shows nothing";
    // Stopped in the middle of the third clip, so it is the stop and not a gap that restores the
    // text.
    director->stop();
    EXPECT_EQ(aside->text(), "before");
    EXPECT_FLOAT_EQ(aside->font_size(), 30);
}

// ---- speech bubbles ----

class SpeechBubbleTest : public DialogueTest {
protected:
    void SetUp() override {
        DialogueTest::SetUp();
        // The counter is static and outlives a test. Without the reset the bubbles would not be
        // named "1" and "2" as the tests expect.
        TextBubbleClip::_id = 0;
        // The typewriter on the root refers by id 3 to the text component on its child. The file
        // is written before the manager starts and before a track asks for a bubble.
        content.write("resources/ui/prefab/TextBubble_think.prefab", R"({"objects": [
            {"name": "TextBubble_think", "id": 1, "transform": {"rect": true, "sizeDelta": [300, 100]},
             "components": [{"type": "TypewriterEffect", "fields": {"textMesh": {"ref": 3}, "speed": 0.1}}],
             "children": [{"name": "Text", "id": 2, "transform": {"rect": true, "sizeDelta": [300, 100]},
                           "components": [{"type": "RichText", "id": 3}]}]}]})");
        start_manager();
    }
    void play_bubbles(const std::string& clips) {
        // The duration is fixed at 5 s, so the timeline goes on after the last clip and a test can
        // see its bubble hidden. No binding is set, as the bubbles go under the director's own
        // object.
        tl = load(R"({"duration": 5, "tracks": [{"type": "TextBubbleTrack", "name": "Bubbles", "clips": [)" + clips + "]}]}");
        ASSERT_TRUE(tl);
        director->playable_asset = tl;
        director->play();
    }
    GameObject* bubble(const std::string& n) {
        auto* t = owner->transform()->find(n);
        // A missing bubble gives null, which the tests check before use; bubble_text() does not
        // check.
        return t ? t->game_object() : nullptr;
    }
    RichText* bubble_text(const std::string& n) { return bubble(n)->get_component_in_children<RichText>(true); }
};

TEST_F(SpeechBubbleTest, BubblesAreNamedByFreshIdsUnderTheDirectorAndReused) {
    play_bubbles(R"({"type": "TextBubbleClip", "start": 0, "end": 1, "fields": {"clipText": "one"}},
                    {"type": "TextBubbleClip", "start": 1, "end": 2, "fields": {"clipText": "two"}})");
    // Both bubbles exist right after play(), before any tick, so they are made when the graph is
    // built and not when their clips begin.
    ASSERT_TRUE(bubble("1"));
    ASSERT_TRUE(bubble("2"));
    EXPECT_EQ(owner->transform()->child_count(), 3);  // the panel and two bubbles
    EXPECT_EQ(bubble("1")->transform()->local_scale(), (Vector3{1, 1, 1}));
    // The second play() builds the graph again. The bubbles must be found by the ids the clips now
    // hold, so the child count stays at 3.
    director->stop();
    director->play();
    EXPECT_EQ(owner->transform()->child_count(), 3) << "built again: the same bubbles";
    // Two ids for two clips: the second build drew none from the counter.
    EXPECT_EQ(TextBubbleClip::_id, 2);
}

TEST_F(SpeechBubbleTest, IdsStoredInClipsNeverMeetFreshOrDuplicateOnes) {
    // The first and third clip both store id 1 and the second stores none. The fresh id must avoid
    // 1 and the duplicate must get another, so three bubbles result. Which clip gets 2 and which 3
    // is left open.
    play_bubbles(R"({"type": "TextBubbleClip", "start": 0, "end": 1, "fields": {"clipText": "a", "id": 1}},
                    {"type": "TextBubbleClip", "start": 1, "end": 2, "fields": {"clipText": "b"}},
                    {"type": "TextBubbleClip", "start": 2, "end": 3, "fields": {"clipText": "c", "id": 1}})");
    EXPECT_TRUE(bubble("1"));
    EXPECT_TRUE(bubble("2"));
    EXPECT_TRUE(bubble("3"));
    // The panel and three bubbles.
    EXPECT_EQ(owner->transform()->child_count(), 4);
}

TEST_F(SpeechBubbleTest, BubbleShowsWhileItsClipPlaysAndTypesAlongTheClip) {
    // 20 characters at 0.1 s each: two seconds of typing spread over the two-second clip.
    play_bubbles(R"({"type": "TextBubbleClip", "start": 1, "end": 3, "fields": {"clipText": "0123456789abcdefghij"}})");
    GameObject* b = bubble("1");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->active_self()) << "hidden from graph start";
    // At 0.5 s, before the clip's start at 1.
    director->tick(0.5);
    EXPECT_FALSE(b->active_self());
    // Now at exactly 1.0: the start belongs to the clip.
    director->tick(0.5);
    EXPECT_TRUE(b->active_self());
    director->tick(1.0);  // at 2.0: half the clip, half the text
    // 1 s of 2 is half of 20 characters, so 10 are typed. Only the beginning is compared, and the
    // next letter must be absent; what else may follow is not fixed.
    EXPECT_EQ(bubble_text("1")->text().substr(0, 10), "0123456789");
    EXPECT_EQ(bubble_text("1")->text().find('a'), std::string::npos);
    // 1.9 s of 2 makes 19 characters: ten digits and the nine letters a to i.
    director->tick(0.9);  // at 2.9: all but the last
    EXPECT_EQ(bubble_text("1")->text().substr(0, 19), "0123456789abcdefghi");
    EXPECT_EQ(bubble_text("1")->text().find('j'), std::string::npos);
    // At 3.4, past the clip's end at 3 but within the timeline.
    director->tick(0.5);
    EXPECT_FALSE(b->active_self()) << "its clip is over";
}

}  // namespace
