-- The demo's skeleton: a UI skeleton spawned from the bundles, standing under the panel at the
-- bottom of the UI root. It waves once,
-- then the queued idle loop takes over with a short cross-fade; the events it hears are logged.
local M = {}

function M.start(parent)
    local hero = CS.CUtil.InstantiateSkeletonGraphic(parent, "lihui/hero/Hero_SkeletonData.asset", "", "", 0.8)
    if hero == nil then
        return nil
    end
    hero.transform.localPosition = CS.Vector3(0, -660, 0)
    hero.Event:Add(function(entry, e)
        CS.Debug.Log(string.format("Hero, event %s in %s", e.Name, entry.AnimationName))
    end)
    hero.Complete:Add(function(entry)
        CS.Debug.Log("Hero, " .. entry.AnimationName .. " complete")
    end)
    hero:Play("wave", 0, false)
    hero:PlayQueue("idle", 0, true, 0.2)
    return hero
end

return M
