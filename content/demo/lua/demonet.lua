-- The demo's conversation with the game server, when the run command started one: connect,
-- trade key-exchange values, then one request whose reply is logged. Without a server it does
-- nothing.
local DemoNet = {}

local KEY_EXCHANGE = 1
local HELLO = 2

net = net or {}

function net.parseMsg(opId, body)
    if opId == KEY_EXCHANGE then
        CS.NetMgr._:RefreshEncryptKey(tonumber(body))
        CS.Debug.Log("demonet, key exchanged")
        CS.NetMgr._:SendProto(HELLO, "hello from the demo")
    else
        CS.Debug.Log(string.format("demonet, reply %d: %s", opId, body))
    end
end

function net.ping() end
function net.netWait(waiting) end

function DemoNet.start()
    local port = tonumber(os.getenv("ORL_DEMO_GAME_SERVER_PORT") or "")
    if not port then return end
    Events.AddListener("ConnectCpl", function(publicValue)
        if publicValue == 0 then
            CS.Debug.LogWarning("demonet, could not connect")
            return
        end
        CS.NetMgr._:SendProto(KEY_EXCHANGE, tostring(publicValue))
    end)
    CS.Debug.Log("demonet, connecting to port " .. port)
    CS.NetMgr._:Connect("127.0.0.1", port)
end

return DemoNet
