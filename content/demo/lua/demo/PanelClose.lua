-- Closing the panel at the end of the run. The listener clean-up lets go of every script function
-- that the panel's controls and components hold; then the panel goes. The binding layer's count
-- of script functions held by native code shows how many the clean-up let go and, once the panel
-- is gone and collected, that it held none of them any more.
local M = {}

local function held()
    return CS.GameLuaEnv.Instance.luaEnv.LiveDelegates
end

local afterCleanUp

function M.close(panel)
    local before = held()
    CS.GetClass("UGUIRemoveChildrenEvents").ResetEvents(panel)
    afterCleanUp = held()
    CS.Debug.Log(string.format("HelloPanel, closed with the listener clean-up: %d script functions let go",
        before - afterCleanUp))
    CS.Object.Destroy(panel)
end

-- A frame after close: the panel is destroyed by now.
function M.report()
    CS.GameLuaEnv.Instance:FullGC()
    CS.Debug.Log(string.format("HelloPanel, gone: %d script functions still held by it", afterCleanUp - held()))
end

return M
