-- The panel's tab bar: tab 1 shows the list, tab 2 a picture that zooms with two fingers or
-- the wheel. The bar clones its second tab from the first; every switch is logged and scales
-- the view it shows in.
local M = {}

local OutQuad = 6
local titles = { "List", "Picture" }

function M.start(panel)
    local views = { panel.ui.list, panel.ui.picture }
    local zoom = panel.ui.picture:GetComponent("ScaleByTwoFingers")
    zoom:SetTarget(panel.ui.picture.transform:Find("Map"))
    zoom:SetScaleRange(1, 2)
    zoom:Setscale(1)
    local group = panel.ui.tabs:GetComponent("LuaToggleGroup")
    local tabs = { zoom = zoom, scale = 1, group = group }
    local function show(i)
        CS.Debug.Log("HelloPanel, tab " .. i .. ": " .. titles[i])
        for k, view in ipairs(views) do view:SetActive(k == i) end
        local t = views[i].transform
        t.localScale = CS.Vector3(0.9, 0.9, 1)
        CS.CUtil.DOTween_DOScale(t, CS.Vector3(1, 1, 1), 0.25, 0, OutQuad, nil)
        return true
    end
    group:Init(show, 1, #titles, nil, titles, function(i, toggle)
        toggle.gameObject.name = "Tab" .. titles[i]
    end)
    return tabs
end

-- Takes the bar's switch handler back, so the bar holds no script function.
function M.release(tabs)
    if CS.CUtil.CheckObj(tabs.group) then tabs.group:RemoveListener() end
end

-- Logs the picture's zoom when it changed.
function M.update(tabs)
    local s = tabs.zoom.scale
    if math.abs(s - tabs.scale) > 1e-4 and tabs.zoom.isActiveAndEnabled then
        tabs.scale = s
        CS.Debug.Log(string.format("HelloPanel, picture zoom %.1f", s))
    end
end

return M
