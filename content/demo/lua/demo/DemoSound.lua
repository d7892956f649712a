-- The demo's sound: the sound service loads the configuration "demo" and the cue sheets "ui"
-- (the button's click) and "bgm" (the looping theme), then plays the theme.
local DemoSound = {}

-- The service asks for its sounds while it is made.
SoundManager = {
    loadAllSound = function()
        CS.SoundManager.Instance:LoadAllSound("demo", { ui = "ui", bgm = "bgm" })
    end,
}

function DemoSound.start()
    CS.SoundManager.Init()
    -- Waits for the cue sheets, which finish loading at the next frame.
    CS.SoundManager.Instance:PlayBGM("bgm", "theme", 1, true)
    CS.Debug.Log("DemoSound, theme asked for")
end

return DemoSound
