#pragma once
// A dictionary the engine's documents store as two parallel lists, "_keys" and "_values".
// Reading either list through the registry (saving, copying an instance) refreshes both from
// the dictionary; writing one (loading) rebuilds the dictionary from both, so the order in which
// a document gives them does not matter.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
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

// A dictionary that enumerates its pairs in the order they were added, so a stored form does
// not depend on where objects happen to lie in memory.
template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    iterator find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? end() : begin() + std::ptrdiff_t(it->second);
    }
    const_iterator find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? end() : begin() + std::ptrdiff_t(it->second);
    }
    size_t count(const K& key) const { return index_.count(key); }
    bool contains(const K& key) const { return index_.count(key) != 0; }
    V& at(const K& key) { return const_cast<V&>(std::as_const(*this).at(key)); }
    const V& at(const K& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) throw std::out_of_range("SerializableDictionary, the key is not present");
        return items_[it->second].second;
    }
    V& operator[](const K& key) { return emplace(key, V()).first->second; }

    // A present key keeps its value; the result says whether the pair was added.
    std::pair<iterator, bool> emplace(const K& key, V value) {
        auto [it, added] = index_.try_emplace(key, items_.size());
        if (added) items_.emplace_back(key, std::move(value));
        return {begin() + std::ptrdiff_t(it->second), added};
    }
    std::pair<iterator, bool> insert(value_type pair) { return emplace(pair.first, std::move(pair.second)); }
    size_t erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return 0;
        const size_t at = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + std::ptrdiff_t(at));
        for (auto& [k, i] : index_)
            if (i > at) --i;
        return 1;
    }

private:
    std::vector<value_type> items_;
    std::map<K, size_t, KeyLess<K>> index_;
};
}  // namespace serializable_detail

template <class K, class V>
class SerializableDictionary : public serializable_detail::OrderedMap<K, V> {
public:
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
