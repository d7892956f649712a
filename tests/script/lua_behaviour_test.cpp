/*
 * Runs Lua-backed components inside a loaded scene and checks which of their script functions get
 * called, in what order and with what data. A test builds component JSON, loads it as a scene,
 * steps the application and compares the text that the panel script gathered in the Lua global
 * `seen`. That list lives in the host's state, so it vanishes when the state does. Failure cases
 * compare the log instead. Scripts have to be written before the host starts, and the host has to
 * run before the scene is loaded.
 */
#include <gmock/gmock.h>

#include "engine/scene/world.h"
#include "host_fixture.h"
#include "script/LuaBehaviour.h"

using namespace script_test;
using engine::LogLevel;
using testing::HasSubstr;

namespace {

// A table that records every call with its arguments into the global `seen`.
constexpr const char* kPanel = R"(
seen = seen or {}
made = (made or 0) + 1
local T = {ui = {}, cfg = {}, id = made}
tables = tables or {}
tables[made] = T
local function note(self, what) seen[#seen + 1] = self.id .. ' ' .. what end
function T:Awake(x)
    note(self, 'Awake ' .. tostring(x) .. ' ' .. self.ui.button.name .. ' ' .. self.cfg.title .. ' ' .. self.count ..
         ' ' .. self.gameObject.name .. ' ' .. self.transform.gameObject.name .. ' ' ..
         tostring(self.luaBehaviour.luaScript))
end
function T:OnEnable(x) note(self, 'OnEnable ' .. tostring(x)) end
function T:Start() note(self, 'Start') end
function T:FixedUpdate() note(self, 'FixedUpdate') end
function T:Update() note(self, 'Update') end
function T:LateUpdate() note(self, 'LateUpdate') end
function T:OnDisable() note(self, 'OnDisable') end
function T:OnDestroy() note(self, 'OnDestroy ' .. self.gameObject.name) end
function T:OnApplicationFocus(f) note(self, 'Focus ' .. tostring(f)) end
function T:OnApplicationPause(p) note(self, 'Pause ' .. tostring(p)) end
return T
)";

class LuaBehaviourTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        script("Panel", kPanel);
        // A chunk without a return value, used for the case where the component ends up with no
        // table.
        script("nothing", "local x = 1");
        script("quiet", "return {}");
    }
    // Starts the host, then loads a scene whose "Holder" objects carry the given behaviours.
    void load(const std::string& behaviours_json) {
        start_host("return {init = function() end, tick = function() end}");
        // Target comes first and has id 1, which is what {"ref": 1} in the fields points to. The
        // comma after it is fixed, so the argument must hold at least one object.
        content.write("scenes/Test.json", R"({"objects": [{"name": "Target", "id": 1}, )" + behaviours_json + "]}");
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(world().load_scene("Test"));
    }
    // Reading also empties the list, so each expectation covers only the calls since the previous
    // read. A missing list reads as empty text, not as "nil".
    std::string seen() {
        auto s = lua("return table.concat(seen or {}, ',')");
        lua("seen = {}");
        return s;
    }
    // The fields are pasted in as raw JSON members, without their surrounding braces.
    static std::string holder(const std::string& name, const std::string& fields) {
        return R"({"name": ")" + name + R"(", "components": [{"type": "LuaBehaviour", "fields": {)" + fields + "}}]}";
    }
};

// The repeated cfg.title checks which entry wins: "first" is replaced by "hello". ui.button and
// cfg.title go into tables the script already has, while top and count land on the table itself.
constexpr const char* kPanelFields = R"("luaScript": "Panel",
    "attachmentes": [{"name": "ui.button", "value": {"ref": 1}}, {"name": "top", "value": {"ref": 1}}],
    "arguments": [{"name": "cfg.title", "value": "first"}, {"name": "cfg.title", "value": "hello"},
                  {"name": "count", "value": "3"}])";

TEST_F(LuaBehaviourTest, InjectsByPathForwardsTheLifecycleAndReleasesAtDestruction) {
    load(holder("Holder", kPanelFields) + ", " + holder("Other", R"("luaScript": "panel", "attachmentes": [{"name": "ui.button", "value": {"ref": 1}}], "arguments": [{"name": "cfg.title", "value": "x"}, {"name": "count", "value": "0"}])"));
    // Each component runs the file anew and gets its own table; a later entry with the same path wins.
    EXPECT_EQ(seen(), "1 Awake nil Target hello 3 Holder Holder Panel,1 OnEnable nil,"
                      "2 Awake nil Target x 0 Other Other panel,2 OnEnable nil");
    // Start waits for the first step, and each phase reaches both components before the next phase
    // begins.
    step();
    EXPECT_EQ(seen(), "1 Start,2 Start,1 FixedUpdate,2 FixedUpdate,1 Update,2 Update,1 LateUpdate,2 LateUpdate");
    // Focus and pause arrive without a step in between.
    app().set_focus(false);
    app().set_pause(true);
    EXPECT_EQ(seen(), "1 Focus false,2 Focus false,1 Pause true,2 Pause true");

    auto* go = world().find("Holder");
    // Taken before the destruction so that the component's fields can still be inspected
    // afterwards.
    engine::Ref<LuaBehaviour> comp(go->get_component<LuaBehaviour>());
    engine::destroy(go);
    step();
    // Only a part is matched, because the surviving second component also records its updates
    // during this step.
    EXPECT_THAT(seen(), HasSubstr("1 OnDisable,1 OnDestroy Holder"));
    // The table lets go of the object, its transform, the component and every configured path;
    // the nested tables it owns stay.
    EXPECT_EQ(lua("local t = tables[1]; return tostring(t.gameObject) .. tostring(t.transform) .. "
                  "tostring(t.luaBehaviour) .. tostring(t.ui.button) .. tostring(t.top) .. tostring(t.cfg.title) .. "
                  "tostring(t.count) .. type(t.ui)"),
              "nilnilnilnilnilnilniltable");
    EXPECT_FALSE(comp->luaTable);
    EXPECT_FALSE(comp->_updateFunc);
    EXPECT_TRUE(comp->attachmentes.empty());
    // Releasing one table must not touch another made from the same script.
    EXPECT_EQ(lua("return tables[2].gameObject.name"), "Other");
}

TEST_F(LuaBehaviourTest, FailedLoadsLeaveTheComponentInert) {
    struct Case {
        const char* name;
        const char* fields;
        std::vector<std::string> lines;
    };
    // The expected lines are the whole log of a round in order, so an additional message fails the
    // case too.
    for (auto& c : std::vector<Case>{
             {"nothing returned", R"("luaScript": "nothing")", {"LuaBehaviour.Initialize, luaTable is null"}},
             {"empty name", R"("luaScript": "")",
              {"LuaBehaviour.LoadLuaScript, lua script is empty", "LuaBehaviour.Initialize, luaTable is null"}},
             {"missing file", R"("luaScript": "nope")",
              {"AssetBundleManager.ReadLuaAsset, fail to load lua file nope",
               "LuaBehaviour.LoadLuaScript, can not load lua script nope", "LuaBehaviour.Initialize, luaTable is null"}},
         }) {
        SCOPED_TRACE(c.name);
        log.clear();
        load(holder("Holder", c.fields));
        // Steps and destruction follow the failed load to show that later callbacks add no
        // messages.
        step(2);
        engine::destroy(world().find("Holder"));
        step();
        std::vector<std::string> texts;
        for (auto& l : log.lines()) texts.push_back(l.text);
        EXPECT_EQ(texts, c.lines);
        AssetBundleManager::Instance.reset();
    }
}

TEST_F(LuaBehaviourTest, APathThroughAMissingTableEndsTheCreationStep) {
    load(holder("Holder", R"("luaScript": "Panel", "arguments": [{"name": "missing.title", "value": "x"}])"));
    ASSERT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_THAT(log.lines().back().text, testing::StartsWith("LuaBehaviour, no table at 'missing' of the path 'missing.title'"));
    step();
    // Injection failed before Awake, so neither it nor any later callback up to here was recorded.
    EXPECT_EQ(seen(), "");
    engine::destroy(world().find("Holder"));
    step();
    EXPECT_EQ(log.count(LogLevel::error), 1u);
}

TEST_F(LuaBehaviourTest, AComponentOutlivingTheHostsStateCallsNothing) {
    load(holder("Holder", kPanelFields));
    seen();
    host().GameLogicLuaClear();
    host().Dispose();
    EXPECT_FALSE(host().HasState());  // the component's references never hold the state back
    step();
    // A fresh state of the next start: the old component's table is not in it.
    host().Init();
    // Cleared after the restart so that the final count covers only the destruction.
    log.clear();
    engine::destroy(world().find("Holder"));
    step();
    // Asked directly, since seen() would give the same empty text for a missing list as for an
    // empty one.
    EXPECT_EQ(lua("return tostring(seen)"), "nil");
    EXPECT_EQ(log.count(LogLevel::error), 0u);
}

}  // namespace
