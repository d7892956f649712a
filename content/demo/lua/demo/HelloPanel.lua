-- A scene object's behaviour written as a table: the framework injects gameObject, transform,
-- the configured objects (ui.*) and texts (texts.title), then forwards its callbacks here.
-- The panel's button, its sound toggle and the items of its list log what the player taps
-- and holds; the button also rolls the score up.
local HelloPanel = { ui = {}, texts = {} }
local ItemIcons = require("demo/ItemIcons")
local PanelTabs = require("demo/PanelTabs")

local OutQuad = 6

function HelloPanel:Awake()
    CS.Debug.Log("HelloPanel, awake on " .. self.gameObject.name .. " with " .. self.ui.image.name)
end

function HelloPanel:Start()
    local title = CS.LangMgr.Get(self.texts.title)
    CS.Debug.Log("HelloPanel, title: " .. title)
    local label = self.ui.title:GetComponent("RichText")
    label.text = '<color=#FFD24A>' .. title .. '</color> <link="about">ⓘ</link>'
    self:Enter()

    -- Every click list the panel listens to, emptied again when it goes.
    self.clickLists = {}
    local function listen(button, fn)
        local list = button:GetComponent("Button").onClick
        list:AddListener(fn)
        table.insert(self.clickLists, list)
    end

    -- The start button repeats while held; a press that repeated is no click. Each start adds
    -- 100 to the score, which rolls up to it.
    self.starts = 0
    local score = self.ui.score:GetComponent("NumChange")
    local start = self.ui.button:GetComponent("LongPressListener")
    start.onClick:AddListener(function()
        self.starts = self.starts + 1
        CS.Debug.Log("HelloPanel, start pressed (" .. self.starts .. ")")
        -- Started once: the button stays pressable but shows grey.
        if self.starts == 1 then
            self.ui.button:SetUIGray(true)
            CS.Debug.Log("HelloPanel, start button greyed")
        end
        score:PlayAddNum(self.starts * 100)
        CS.Debug.Log("HelloPanel, score rolls to " .. score.targetNum)
    end)
    start.onLongPress:AddListener(function()
        CS.Debug.Log("HelloPanel, start held (" .. start.triggerCount .. ")")
    end)
    table.insert(self.clickLists, start.onClick)
    table.insert(self.clickLists, start.onLongPress)

    -- The sound switch is a toggle: it reports its new state.
    local changed = self.ui.toggle:GetComponent("Toggle").onValueChanged
    changed:AddListener(function(on)
        CS.Debug.Log("HelloPanel, sound " .. (on and "on" or "off"))
    end)
    table.insert(self.clickLists, changed)

    -- The list shows 20 entries on the few items that fit: an item that scrolls out is taken
    -- by the entry coming in. A drag pages the list to a line.
    local list = self.ui.list:GetComponent("LuaScrollRect")
    local content, count, pool = list.content, 20, list.row + 1
    list:Init(pool)
    content.sizeDelta = CS.Vector2(content.sizeDelta.x, list.size.y * count)
    list:CalcLimit()
    local shown, icon = {}, nil
    local function refresh()
        local line = math.max(0, math.min(math.floor(content.anchoredPosition.y / list.size.y), count - pool))
        for i = 0, pool - 1 do
            local entry = line + (i - line) % pool
            if shown[i] ~= entry then
                shown[i] = entry
                local item = content:GetChild(i)
                item.anchoredPosition = list:GetPos(entry)
                item.gameObject.name = "Item" .. (entry + 1)
                item:GetChild(0):GetComponent("RichText").text = "Item " .. (entry + 1)
                icon = ItemIcons.show(item, entry)
            end
        end
    end
    refresh()
    local moved = list.scrollRect.onValueChanged
    moved:AddListener(refresh)
    table.insert(self.clickLists, moved)
    list.OnGear = function(line) CS.Debug.Log("HelloPanel, list at line " .. line) end
    self.list = list
    -- The game's dispose: nothing of the panel may stay with the controls when the state closes.
    -- (A host without the demo's event hub, such as a test's, has no dispose to tell.)
    if Events and Events.AddListener then Events.AddListener("GameDispose", function() self:Release() end) end
    for i = 0, pool - 1 do
        local item = content:GetChild(i)
        item.gameObject:SetActive(true)
        listen(item, function()
            CS.Debug.Log(string.format("HelloPanel, item tapped: %s (on item %d of %d)", item.gameObject.name, i + 1, pool))
        end)
    end
    CS.Debug.Log("HelloPanel, item icons on " .. icon.sprite.texture.name)
    self.tabs = PanelTabs.start(self)
end

function HelloPanel:Update()
    if self.tabs then PanelTabs.update(self.tabs) end
end

-- The entrance: the panel fades in while it slides up from below.
function HelloPanel:Enter()
    local image = self.gameObject:GetComponent("Image")
    local rt = self.transform
    rt.anchoredPosition = CS.Vector2(0, -200)
    CS.CUtil.DOTween_DOFadeImage(image, 1, 0.5, 0, OutQuad, nil)
    CS.CUtil.DOTween_DOAnchorMove(rt, CS.Vector2(0, 0), 0.6, 0, OutQuad):OnComplete(function()
        CS.Debug.Log("HelloPanel, in place")
    end)
end

-- Empties every list the panel listens to, so no script function of it stays with the controls.
function HelloPanel:Release()
    if self.released then return end
    self.released = true
    for _, list in ipairs(self.clickLists or {}) do list:RemoveAllListeners() end
    if CS.CUtil.CheckObj(self.list) then self.list.OnGear = nil end
    if self.tabs then PanelTabs.release(self.tabs) end
end

function HelloPanel:OnDestroy()
    self:Release()
    CS.Debug.Log("HelloPanel, destroyed")
end

return HelloPanel
