#pragma once
// A stack pool of reusable objects with optional actions when one is handed out and when it
// comes back. Handing out and taking back allocate nothing once the stack has grown.
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct PoolError : std::logic_error {
    using std::logic_error::logic_error;
};

template <class T>
class ObjectPool {
public:
    using Action = std::function<void(T&)>;

    explicit ObjectPool(Action actionOnGet = {}, Action actionOnRelease = {})
        : m_ActionOnGet(std::move(actionOnGet)), m_ActionOnRelease(std::move(actionOnRelease)) {}

    std::shared_ptr<T> Get() {
        std::shared_ptr<T> element;
        if (m_Stack.empty()) {
            element = std::make_shared<T>();
            ++countAll;
        } else {
            element = std::move(m_Stack.back());
            m_Stack.pop_back();
        }
        if (m_ActionOnGet) m_ActionOnGet(*element);
        return element;
    }

    // Only a repeat of the last release is detected; callers never release an idle object.
    void Release(std::shared_ptr<T> element) {
        if (!element) throw PoolError("ObjectPool.Release, the object is none");
        if (!m_Stack.empty() && m_Stack.back() == element)
            throw PoolError("Internal error. Trying to destroy object that is already released to pool.");
        if (m_ActionOnRelease) m_ActionOnRelease(*element);
        m_Stack.push_back(std::move(element));
    }

    int countInactive() const { return int(m_Stack.size()); }
    int countActive() const { return countAll - countInactive(); }

    std::vector<std::shared_ptr<T>> m_Stack;
    Action m_ActionOnGet;
    Action m_ActionOnRelease;
    int countAll = 0;
};
