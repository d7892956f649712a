-- The demo street, run in street mode. genMap lays the map out: the three layers with their
-- grids, a few structures snapped onto the 64-unit grid, and the character, who walks along
-- the street while the map follows him. Then the map is the player's to drag: each time it
-- comes to rest its position is logged; after the second rest the next release glides the map
-- to its lower corner (its right end in view), which reports its arrival, and the demo quits a second later.
StreetUtil = {}
local M = StreetUtil

local LINEAR = 1
local STEPS_PER_SECOND = 50 -- the engine's fixed step is 0.02 s
local QUIT_AFTER_SECONDS = 15 -- in case nobody drags

-- layer, footprint in cells, where it is put down (snapped by UpdatePos), grid colour
local STRUCTURES = {
    {"wall", 4, 3, 230, 900, {0.75, 0.4, 0.3, 0.9}},
    {"wall", 3, 4, 820, 930, {0.85, 0.7, 0.4, 0.9}},
    {"land", 2, 2, 560, 420, {0.3, 0.5, 0.8, 0.8}},
    {"ground", 3, 2, 1100, 37, {0.6, 0.35, 0.6, 0.9}},
    {"ground", 1, 1, 1330, 300, {0.95, 0.9, 0.3, 0.9}},
}

local street, drag, mapRect
local steps, still, rests = 0, 0, 0
local lastPos, moved, quitAt

local function fmt(v)
    return string.format("(%.1f, %.1f)", v.x, v.y)
end

local function layerOf(name)
    if name == "wall" then return street.wall end
    if name == "land" then return street.land end
    return street.ground
end

local function startDragging()
    street.positionFollow:UpdatePos() -- one last time: the walk's last step came after this frame's follow
    street:EnableFollow(false)
    -- The map may show anything between its right edge at the screen's and its left edge there.
    drag:SetCorner(750 - street.groundSize.x, 0, 0, 0, 0, 0)
    lastPos = mapRect.anchoredPosition
    CS.Debug.Log("street, the map is free to drag at " .. fmt(lastPos))
end

function M.genMap()
    local root = CS.GameStart.Instance.gameObject
    street = root:GetComponentInChildren("Street")
    drag = root:GetComponentInChildren("DragMap")
    mapRect = street.transform
    street:UpdateMapSize()
    street:AddCanvas()
    local made = {}
    for i, s in ipairs(STRUCTURES) do
        local structure = street:CreateStructure(layerOf(s[1]), "demo/" .. s[1])
        structure.collision = CS.Vector2Int(s[2], s[3])
        structure.transform.localPosition = CS.Vector3(s[4], s[5], 0)
        made[i] = structure
    end
    street:UpdatePos()
    for i, s in ipairs(STRUCTURES) do
        local c = s[6]
        made[i].grid.color = CS.Color(c[1], c[2], c[3], c[4])
        CS.Debug.Log(string.format("street, %s structure %d x %d at %s", s[1], s[2], s[3],
            fmt(made[i].transform.localPosition)))
    end
    CS.Debug.Log("street, map laid out with " .. #made .. " structures")

    street:CreateSD()
    local character = street.ground:Find("sd/zhujue")
    if character == nil then
        startDragging()
        return
    end
    local skeleton = character:GetComponent("SpineAnimationMono")
    skeleton:Play("walk", 0, true)
    character.localPosition = CS.Vector3(200, 224, 0)
    street.positionFollow.target = character
    street.positionFollow:UpdatePos()
    CS.Debug.Log("street, the character walks from " .. fmt(character.localPosition) .. ", the map at " ..
        fmt(mapRect.anchoredPosition))
    CS.CUtil.DOTween_DOAnchorMove(character, CS.Vector2(1000, 224), 1.5, 0, LINEAR):OnComplete(function()
        skeleton:Play("idle", 0, true)
        CS.Debug.Log("street, the character stopped at " .. fmt(character.localPosition) .. ", the map at " ..
            fmt(mapRect.anchoredPosition))
        startDragging()
    end)
end

-- Every fixed step: logs the map's position each time it comes to rest after a move.
function M.tick()
    steps = steps + 1
    if steps == quitAt or steps == QUIT_AFTER_SECONDS * STEPS_PER_SECOND then
        CS.Debug.Log("street, done")
        CS.Application.Quit()
        return
    end
    if lastPos == nil then return end
    local pos = mapRect.anchoredPosition
    if pos.x ~= lastPos.x or pos.y ~= lastPos.y then
        lastPos, moved, still = pos, true, 0
        return
    end
    still = still + 1
    if still < 10 or not moved then return end
    moved = false
    rests = rests + 1
    CS.Debug.Log("street, the map came to rest at " .. fmt(pos))
    if rests == 2 then
        drag:SetDragEnd(-1, function()
            CS.Debug.Log("street, the map glided to its corner at " .. fmt(mapRect.anchoredPosition))
            quitAt = steps + STEPS_PER_SECOND
        end)
    end
end

return M
