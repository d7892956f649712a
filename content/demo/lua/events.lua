-- A small event hub: the framework raises application and network events through Events.SendEvent.
Events = { listeners = {} }

function Events.AddListener(name, fn)
    local list = Events.listeners[name] or {}
    list[#list + 1] = fn
    Events.listeners[name] = list
end

function Events.SendEvent(name, param)
    CS.Debug.Log("Events, " .. tostring(name) .. " " .. tostring(param))
    for _, fn in ipairs(Events.listeners[name] or {}) do
        fn(param)
    end
end

return Events
