-- The demo game's main module. The framework calls init once, tick every fixed step, keyEsc and
-- keyReturn when those keys go down, and dispose at a soft restart.
require("events")
local DemoNet = require("demonet")
local HeroSkeleton = require("demo/HeroSkeleton")
local DemoSound = require("demo/DemoSound")
local StoryMode = require("demo/StoryMode")
local PanelClose = require("demo/PanelClose")
local ScreenEffect = require("demo/ScreenEffect")

local M = {}

local STEPS_PER_SECOND = 50 -- the engine's fixed step is 0.02 s
local QUIT_AFTER_SECONDS = 3

local steps = 0
local seconds = 0
local quitting = false

-- The message handler of every protected call: the error with its traceback.
function luaErrorFunc(err)
    return debug.traceback(tostring(err), 2)
end

compUtil = {
    cleanPoolCache = function(obj) end,
}

local panel
-- In street mode the framework lays the map out through "street/StreetUtil" after init.
local streetMode = false

function M.init()
    streetMode = CS.GameStart.Instance.streetMode
    if streetMode then
        CS.Debug.Log("main, init: street mode")
        return
    end
    CS.Debug.Log("main, init: " .. CS.LangMgr.Get("demo_hello"))
    CS.Debug.Log("main, content version " .. tostring(require("demo/ContentVersion")))
    DemoSound.start()
    if StoryMode.enabled() then
        StoryMode.start(CS.GameStart.Instance.transform)
        return
    end
    -- A screen made from a template in the bundles, kept loaded while the panel lives.
    local abm = CS.AssetBundleManager.Instance
    panel = abm:Instantiate("ui/HelloPanel.prefab")
    panel.transform:SetParent(CS.GameStart.Instance.transform, false)
    abm:AddObjInstance(panel, "ui/HelloPanel.prefab")
    HeroSkeleton.start(CS.GameStart.Instance.UIRootCanvas.gameObject)
    ScreenEffect.start()
end

function M.tick()
    if streetMode then
        if StreetUtil then StreetUtil.tick() end
        return
    end
    steps = steps + 1
    if steps == 1 then
        CS.Debug.Log("main, first tick")
        -- The UI root's adapter has fitted the canvas to the screen by now.
        local size = CS.GetClass("CanvasAdjust").UiCanvasAdjust:getAdjustedSize()
        CS.Debug.Log(string.format("main, canvas %.0f x %.0f", size.x, size.y))
        DemoNet.start()  -- the network manager exists from the main scene's start on
    end
    if steps == 45 and panel then ScreenEffect.snapshot(panel) end  -- the panel is in place by then
    if steps % STEPS_PER_SECOND == 0 then
        seconds = seconds + 1
        CS.Debug.Log(string.format("main, %d s played", seconds))
        if seconds == QUIT_AFTER_SECONDS and not StoryMode.enabled() then
            PanelClose.close(panel)
        end
    elseif seconds == QUIT_AFTER_SECONDS and not quitting and not StoryMode.enabled() then
        -- A step after the panel was closed: what it still holds, then the end.
        quitting = true
        PanelClose.report()
        CS.Debug.Log("main, " .. CS.LangMgr.Get("demo_bye"))
        CS.Application.Quit()
    end
end

function M.keyEsc()
    CS.Debug.Log("main, Escape: quitting")
    CS.Application.Quit()
end

function M.keyReturn()
    CS.Debug.Log("main, Return")
end

function M.dispose()
    CS.Debug.Log("main, dispose")
    -- The state closes only once native code holds none of the game's functions.
    Events.SendEvent("GameDispose")
    if HeroSkeleton.release then HeroSkeleton.release() end
end

function M.getNotchHeight()
    return 0
end

return M
