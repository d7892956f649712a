-- A scene object's behaviour written as a table: the framework injects gameObject, transform,
-- the configured objects (ui.image) and texts (texts.title), then forwards its callbacks here.
local HelloPanel = { ui = {}, texts = {} }

function HelloPanel:Awake()
    CS.Debug.Log("HelloPanel, awake on " .. self.gameObject.name .. " with " .. self.ui.image.name)
end

function HelloPanel:Start()
    CS.Debug.Log("HelloPanel, title: " .. CS.LangMgr.Get(self.texts.title))
end

function HelloPanel:OnDestroy()
    CS.Debug.Log("HelloPanel, destroyed")
end

return HelloPanel
