#pragma once
// Class-wide pools of lists, one per element type; a list is emptied when it comes back.
#include <vector>

#include "core/ObjectPool.h"

template <class T>
class ListPool {
public:
    using List = std::vector<T>;

    static std::shared_ptr<List> Get() { return s_ListPool.Get(); }
    static void Release(std::shared_ptr<List> list) { s_ListPool.Release(std::move(list)); }
    static int countAll() { return s_ListPool.countAll; }
    static int countActive() { return s_ListPool.countActive(); }
    static int countInactive() { return s_ListPool.countInactive(); }

private:
    static inline ObjectPool<List> s_ListPool{{}, [](List& l) { l.clear(); }};
};
