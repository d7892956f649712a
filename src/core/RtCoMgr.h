#pragma once
// The framework's scheduler, reached through RtCoMgr::_(); stepped by "[RtCo]".
#include "core/BaseCoMgr.h"
#include "core/RtCoHelper.h"

class RtCoMgr : public BaseCoMgr {
    ENGINE_CLASS(RtCoMgr)
public:
    static RtCoMgr& _();

    // Makes "[RtCo]" unless an active object of that name exists already.
    RtCoMgr();
    ~RtCoMgr() override;

    // The engine's scaled frame delta in seconds.
    float GetDeltaTime() override;

    static constexpr const char* ObjectName = "[RtCo]";

private:
    void MakeHelper();
    static inline engine::Ref<RtCoMgr> _instance{};
    engine::Ref<RtCoHelper> helper_;
};
