-- A scene object's behaviour written as a table: the framework injects gameObject, transform,
-- the configured objects (ui.image, ui.title) and texts (texts.title), then forwards its callbacks here.
local HelloPanel = { ui = {}, texts = {} }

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
end

-- The entrance: the panel fades in while it slides up from below.
function HelloPanel:Enter()
    local image = self.gameObject:GetComponent("Image")
    local rt = self.transform
    local y = -200
    rt.anchoredPosition = CS.Vector2(0, y)
    CS.CUtil.DOTween_DOFadeImage(image, 1, 0.5, 0, OutQuad, nil)
    CS.DOTween.To(function() return y end, function(v)
        y = v
        rt.anchoredPosition = CS.Vector2(0, v)
    end, 0, 0.6):SetEase(OutQuad):SetTarget(self.gameObject):OnComplete(function()
        CS.Debug.Log("HelloPanel, in place")
    end)
end

function HelloPanel:OnDestroy()
    CS.Debug.Log("HelloPanel, destroyed")
end

return HelloPanel
