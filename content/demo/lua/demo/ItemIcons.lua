-- The list items' icons, drawn from the runtime atlas: each item gets an icon image of the
-- "hello" group, and every texture it shows is copied to the group's page once, however many
-- items show it.
local M = {}

local paths = { "ui/icons/Star.png", "ui/icons/Moon.png" }

-- The item's icon, made on first use at the item's left.
local function icon_of(item)
    local found = item:Find("Icon")
    if found ~= nil then
        return found:GetComponent("DOzare.DynamicImage")
    end
    local go = CS.CUtil.CreateGameObject("Icon", { "RectTransform" })
    go.layer = item.gameObject.layer
    go.transform:SetParent(item, false)
    local img = go:AddComponent("DOzare.DynamicImage")
    img.m_GroupName = "hello"
    img.raycastTarget = false
    img:SetUISize(48, 48)
    img:SetUIPos(-190, 0)
    return img
end

-- Shows entry's icon (entries count from 0) on the item; the icon it showed before stays in the
-- atlas while other items use it.
function M.show(item, entry)
    local img = icon_of(item)
    img:SetImage(paths[entry % #paths + 1])
    return img
end

return M
