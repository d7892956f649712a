#pragma once
// The state of the game connection.
#include <cstdint>
#include <string_view>

enum class NetState : int32_t {
    None = 0,
    Connecting = 1,
    Connected = 2,
    ForceQuit = 3,
    Err_OnConnect = 4,
    Err_BeginConnect = 5,
    Err_OnRead = 6,
    Err_BeginWrite = 7,
    Err_OnSend = 8,
    ReadZero = 9,
    Req_Life_Max = 10,
};

// The value's name as the log lines print it.
std::string_view NetStateName(NetState state);
