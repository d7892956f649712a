#include "core/RtCoMgr.h"

#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"

RtCoMgr& RtCoMgr::_() {
    if (!_instance.get())
        _instance = engine::Ref<RtCoMgr>(new RtCoMgr());
    else if (!_instance->helper_.alive())
        _instance->MakeHelper();  // its object went with a world that was torn down (a new run in the process)
    return *_instance;
}

RtCoMgr::RtCoMgr() {
    ENGINE_PATCH_CTOR();
    MakeHelper();
}

void RtCoMgr::MakeHelper() {
    auto& world = engine::World::get();
    if (world.find(ObjectName)) return;
    auto go = engine::GameObject::create(ObjectName);
    helper_ = engine::Ref<RtCoHelper>(go->add_component<RtCoHelper>());
    helper_->SetDrive([this] { UpdateCo(); }, [this] { StopAll(); });
    world.dont_destroy_on_load(go.get());
}

RtCoMgr::~RtCoMgr() {
    // The helper may outlive a scheduler that is not the class-wide one.
    if (helper_.get()) helper_->SetDrive({}, {});
}

float RtCoMgr::GetDeltaTime() {
    ENGINE_PATCH(&RtCoMgr::GetDeltaTime);
    return engine::app().time().delta_time;
}
