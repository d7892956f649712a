#pragma once
// A dictionary the engine's documents store as two parallel lists, "_keys" and "_values".
// Reading either list through the registry (saving, copying an instance) refreshes both from
// the dictionary; writing one (loading) rebuilds the dictionary from both, so the order in which
// a document gives them does not matter.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CUtil.h"
#include "engine/reflect/registry.h"

namespace serializable_detail {
template <class K>
struct KeyLess : std::less<K> {};
// Engine objects order by identity.
template <class T>
struct KeyLess<engine::Ref<T>> {
    bool operator()(const engine::Ref<T>& a, const engine::Ref<T>& b) const { return std::less<T*>()(a.get(), b.get()); }
};
}  // namespace serializable_detail

template <class K, class V>
class SerializableDictionary : public std::map<K, V, serializable_detail::KeyLess<K>> {
public:
    using Base = std::map<K, V, serializable_detail::KeyLess<K>>;
    using Base::Base;
    virtual ~SerializableDictionary() = default;

    // The engine is about to store the object.
    virtual void OnBeforeSerialize() {
        _keys.clear();
        _values.clear();
        _keys.reserve(this->size());
        _values.reserve(this->size());
        for (auto& [k, v] : *this) {
            _keys.push_back(k);
            _values.push_back(v);
        }
    }

    // The engine has just restored the lists. Pairs whose key is none or destroyed are dropped,
    // and so are the extra entries of the longer list; a repeated key throws.
    virtual void OnAfterDeserialize() {
        this->clear();
        size_t n = std::min(_keys.size(), _values.size());
        for (size_t i = 0; i < n; ++i) {
            if (!CUtil::CheckObj(_keys[i])) continue;
            if (!this->emplace(_keys[i], _values[i]).second)
                throw std::invalid_argument("SerializableDictionary.OnAfterDeserialize, an item with the same key has already been added");
        }
    }

    std::vector<K> _keys;
    std::vector<V> _values;

    // Describes this instantiation for documents under the given class name.
    static void Register(const std::string& name) {
        engine::reflect::Class<SerializableDictionary>(name)
            .no_patch()
            .template property<&SerializableDictionary::stored_keys, &SerializableDictionary::restore_keys>("_keys", true)
            .template property<&SerializableDictionary::stored_values, &SerializableDictionary::restore_values>("_values",
                                                                                                           true);
    }

private:
    std::vector<K> stored_keys() {
        OnBeforeSerialize();
        return _keys;
    }
    std::vector<V> stored_values() {
        OnBeforeSerialize();
        return _values;
    }
    void restore_keys(std::vector<K> keys) {
        _keys = std::move(keys);
        OnAfterDeserialize();
    }
    void restore_values(std::vector<V> values) {
        _values = std::move(values);
        OnAfterDeserialize();
    }
};

template <class K, class V>
struct engine::reflect::is_value_type<SerializableDictionary<K, V>> : std::true_type {};
