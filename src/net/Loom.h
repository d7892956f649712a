#pragma once
// Carries work from socket threads to the main thread: a locked list of actions, run once each
// at the main thread's next pump, in the order handed over.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/object/object.h"

class Loom : public engine::Object {
    ENGINE_CLASS(Loom)

public:
    using Action = std::function<void()>;

    Loom();
    // Drops the actions still waiting (they may hold what in-flight callbacks share).
    ~Loom() override;

    // Any thread. Has no patch slot: a script must never run off the main thread.
    void SyncToMain(Action action);
    // Main thread: runs the batch handed over so far. Actions handed over meanwhile wait.
    void OnUpdate();

    // The list outlives the Loom for callbacks still in flight; what they append then is dropped.
    struct List {
        std::mutex lock;
        std::vector<Action> list;
    };
    const std::shared_ptr<List>& Shared() const { return _list; }
    // Actions handed over and not yet run.
    size_t Pending() const {
        std::lock_guard g(_list->lock);
        return _list->list.size();
    }

private:
    std::shared_ptr<List> _list;
    std::vector<Action> curRuns;
};
