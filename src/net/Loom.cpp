/*
 * Hands actions from other threads to the main thread: SyncToMain appends under the lock, and
 * OnUpdate swaps the batch out and runs it unlocked, so an action may itself call SyncToMain.
 */
#include "net/Loom.h"

#include "engine/reflect/patch.h"

Loom::Loom() : _list(std::make_shared<List>()) { ENGINE_PATCH_CTOR(); }

Loom::~Loom() {
    // Declared outside the locked block so the actions are destroyed after the unlock; a captured
    // object's destructor may need the same lock.
    std::vector<Action> dropped;
    {
        std::lock_guard g(_list->lock);
        dropped.swap(_list->list);
    }
}

void Loom::SyncToMain(Action action) {
    std::lock_guard g(_list->lock);
    _list->list.push_back(std::move(action));
}

void Loom::OnUpdate() {
    ENGINE_PATCH(&Loom::OnUpdate);
    {
        std::lock_guard g(_list->lock);
        if (_list->list.empty()) return;
        curRuns.clear();
        curRuns.swap(_list->list);
    }
    for (size_t i = 0; i < curRuns.size(); ++i) {
        try {
            // Moved out so that its captures are released right after it runs, not at the end of
            // the batch.
            auto action = std::move(curRuns[i]);
            action();
        } catch (...) {
            // The error ends this pump, but the actions behind it run at the next one, first.
            std::lock_guard g(_list->lock);
            _list->list.insert(_list->list.begin(), std::make_move_iterator(curRuns.begin() + long(i) + 1),
                               std::make_move_iterator(curRuns.end()));
            curRuns.clear();
            throw;
        }
    }
    curRuns.clear();
}
