-- The demo's skeleton: a UI skeleton spawned from the bundles, standing under the panel at the
-- bottom of the UI root. It waves once,
-- then the queued idle loop takes over with a short cross-fade; the events it hears are logged.
local M = {}

-- Hands back the handlers the skeleton holds (set while a skeleton stands).
M.release = nil

function M.start(parent)
    local hero = CS.CUtil.InstantiateSkeletonGraphic(parent, "lihui/hero/Hero_SkeletonData.asset", "", "", 0.8)
    if hero == nil then
        return nil
    end
    hero.transform.localPosition = CS.Vector3(0, -660, 0)
    local onEvent = function(entry, e)
        CS.Debug.Log(string.format("Hero, event %s in %s", e.Name, entry.AnimationName))
    end
    local onComplete = function(entry)
        CS.Debug.Log("Hero, " .. entry.AnimationName .. " complete")
    end
    hero.Event:Add(onEvent)
    hero.Complete:Add(onComplete)
    M.release = function()
        if CS.CUtil.CheckObj(hero) then
            hero.Event:Remove(onEvent)
            hero.Complete:Remove(onComplete)
        end
        M.release = nil
    end
    hero:Play("wave", 0, false)
    hero:PlayQueue("idle", 0, true, 0.2)
    return hero
end

return M
