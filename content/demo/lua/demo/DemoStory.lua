-- The story scene's behaviour: each line the director pauses on (typed out whole, waiting for a
-- tap on the continue button) is logged as the player sees it.
local DemoStory = { ui = {} }

local function shown(label)
    -- The typewriter pads a line with line breaks to its full height.
    local text = label:GetComponent("RichText").text:gsub("\n+$", "")
    return (text:gsub("\n", " "))
end

function DemoStory:Start()
    self.director = self.gameObject:GetComponent("PlayableDirector")
    self.waiting = false
end

function DemoStory:Update()
    local paused = self.director.state == CS.PlayState.Paused
    if paused and not self.waiting then
        local ui = self.ui
        if ui.aside.activeInHierarchy then
            CS.Debug.Log("Story, aside: " .. shown(ui.aside))
        elseif ui.talk.activeInHierarchy then
            CS.Debug.Log("Story, " .. shown(ui.name) .. ": " .. shown(ui.talk))
        elseif ui.otherTalk.activeInHierarchy then
            CS.Debug.Log("Story, " .. shown(ui.otherName) .. ": " .. shown(ui.otherTalk))
        end
    end
    self.waiting = paused
end

return DemoStory
