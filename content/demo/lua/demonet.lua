-- The demo's conversation with the game server, when the run command started one: connect,
-- trade key-exchange values, then one request whose reply is logged. Without a server it does
-- nothing. The request is a demo.Hello message (proto/demonet.proto, packed as the descriptor
-- set proto/demonet.pb); the server echoes it, and the reply's enums are read by name.
local pb = require("pb")

local DemoNet = {}

local KEY_EXCHANGE = 1
local HELLO = 2
local SCHEMA = "proto/demonet.pb"

local publicKey = 0

net = net or {}

local function loadSchema()
    if pb.type("demo.Hello") then return true end
    local asset = CS.AssetBundleManager.Instance:LoadTextAsset(SCHEMA)
    if not asset then
        CS.Debug.LogError("demonet, no schema " .. SCHEMA)
        return false
    end
    local ok, offset = pb.load(asset.bytes)
    if not ok then
        CS.Debug.LogError(string.format("demonet, schema %s broken at byte %d", SCHEMA, offset))
    end
    return ok
end

local function sendHello()
    if not loadSchema() then return end
    local body = pb.encode("demo.Hello", {
        greeting = "HELLO",
        text = "hello from the demo",
        moods = { "HAPPY", "CURIOUS" },
        client_key = publicKey,
    })
    CS.NetMgr._:SendProto(HELLO, body)
end

function net.parseMsg(opId, body)
    if opId == KEY_EXCHANGE then
        CS.NetMgr._:RefreshEncryptKey(tonumber(body))
        CS.Debug.Log("demonet, key exchanged")
        sendHello()
    elseif opId == HELLO then
        CS.NetWaitPanel.View(false)
        local reply = pb.decode("demo.Hello", body)
        CS.Debug.Log(string.format("demonet, reply %d: %s \"%s\" (%s)", opId, reply.greeting, reply.text,
            table.concat(reply.moods, ", ")))
    else
        CS.Debug.Log(string.format("demonet, reply %d: %d bytes", opId, #body))
    end
end

function net.ping() end
function net.netWait(waiting) CS.NetWaitPanel.View(waiting) end

function DemoNet.start()
    local port = tonumber(os.getenv("ORL_DEMO_GAME_SERVER_PORT") or "")
    if not port then return end
    Events.AddListener("ConnectCpl", function(publicValue)
        if publicValue == 0 then
            CS.NetWaitPanel.View(false)
            CS.Debug.LogWarning("demonet, could not connect")
            return
        end
        publicKey = publicValue
        CS.NetMgr._:SendProto(KEY_EXCHANGE, tostring(publicValue))
    end)
    CS.Debug.Log("demonet, connecting to port " .. port)
    CS.NetWaitPanel.View(true)  -- until the server's reply
    CS.NetMgr._:Connect("127.0.0.1", port)
end

return DemoNet
