-- The demo's screen effects: the colour fringes of the main scene's post effect come in, and the
-- screen, captured and blurred in steps, shows as a small picture in the panel's corner.
local M = {}

local function post_effect()
    local go = CS.GameObject.Find("PostEffect")
    return go and go:GetComponent("PostEffectUtil")
end

function M.start()
    local util = post_effect()
    if util == nil then
        CS.Debug.LogError("ScreenEffect, no PostEffectUtil in the scene")
        return
    end
    util:SetChromaticAberration(0.6, 1)
    CS.Debug.Log("ScreenEffect, chromatic aberration fades in")
end

-- The picture is a quarter of the screen each way: shown at a quarter of the canvas it fills.
function M.snapshot(panel)
    CS.CUtil.CaptureCamera(function(sprite, uiImageScale)
        local go = CS.CUtil.CreateGameObject("Snapshot", { "RectTransform" })
        go.layer = panel.layer
        go.transform:SetParent(panel.transform, false)
        local img = go:AddComponent("Image")
        img.raycastTarget = false
        img.sprite = sprite
        local w, h = sprite.rect.width * uiImageScale / 4, sprite.rect.height * uiImageScale / 4
        img:SetUISize(w, h)
        img:SetUIPos(300 - w / 2 - 10, 500 - h / 2 - 10)
        CS.Debug.Log(string.format("ScreenEffect, snapshot %.0f x %.0f pixels at scale %.2f",
                                   sprite.rect.width, sprite.rect.height, uiImageScale))
        -- The frame was drawn for the snapshot, so the renderer's global-light feature has run.
        local sun = CS.Shader.GetGlobalColor("_MainLightColor_rf")
        CS.Debug.Log(string.format("ScreenEffect, sun light %.2f %.2f %.2f for the shaders", sun.r, sun.g, sun.b))
    end, true, true)
end

return M
