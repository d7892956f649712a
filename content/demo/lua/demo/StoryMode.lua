-- The demo story, played in place of the main panel when ORL_DEMO_STORY=1 (scripts/run-demo.sh
-- --story): a dialogue scene on a timeline. Its markers call the TimelineManager functions
-- below; the last one ends the run.
local StoryMode = {}

TimelineManager = TimelineManager or {}

function TimelineManager.OnStorySignal(what)
    CS.Debug.Log("Story, signal " .. tostring(what))
end

function TimelineManager.OnStoryEnd()
    CS.Debug.Log("Story, the end")
    CS.Application.Quit()
end

function StoryMode.enabled()
    return os.getenv("ORL_DEMO_STORY") == "1"
end

function StoryMode.start(parent)
    local abm = CS.AssetBundleManager.Instance
    local scene = abm:Instantiate("ui/story/StoryScene.prefab")
    scene.transform:SetParent(parent, false)
    abm:AddObjInstance(scene, "ui/story/StoryScene.prefab")
    CS.Debug.Log("Story, started")
end

return StoryMode
