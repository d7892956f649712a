/*
 * Parses a content manifest into a hash-indexed list and answers name queries and differences from
 * it. The constructor runs the text through ManifestReader, drops entries with unusable names or
 * no MD5, moves the rest to the front and builds the index that lookup probes; find and the
 * getters go through lookup. Entries, hashes and name list share one numbering, so they must
 * change together. Handles from find and DiffWith share ownership of the container and outlive
 * Dispose. ABManifestInterface prefers the engine's manifest when it holds one and otherwise asks
 * the parsed data.
 */
#include "resources/ABManifest.h"

#include <fmt/format.h>
#include <functional>

#include "core/OrluneLog.h"
#include "engine/bundle/assets.h"
#include "engine/bundle/naming.h"
#include "engine/json/json.h"
#include "engine/reflect/patch.h"
#include "resources/InPlaceJson.h"

namespace ABSystem {

namespace {

using engine::bundle::printable;

// Folds a 64-bit hash to 32 bits so that the high half still counts. Building the index and
// probing it must both use this function, or present names would not be found.
uint32_t name_hash(std::string_view name) {
    size_t h = std::hash<std::string_view>{}(name);
    return uint32_t(h ^ (uint64_t(h) >> 32));
}

// Reads the manifest straight from the parser's events into entries that view into the text,
// which is unescaped in place: manifests hold tens of thousands of entries and are read at every
// check. The reader does not recurse and the nesting is counted, so no text exhausts the stack.
//
// While not skipping, the depth tells the place: 1 the root object, 2 its "Infoes" array, 3 an
// entry. Every other container is skipped whole.
struct ManifestReader {
    // The order must match the names table in wrong_type, which is indexed by this value; none and
    // other have empty texts there because known() keeps them out.
    enum class Field { none, name, md5, size, hash, other };

    ABManifestContainer& out;
    std::string_view debugPath;
    std::string error;
    int depth = 0;            // containers open, skipped ones included
    int skipFrom = 0;         // depth of the container being skipped, 0 when none
    bool keyIsInfoes = false;  // the root object's current key
    Field field = Field::none;  // the entry's current key

    ManifestReader(ABManifestContainer& out, std::string_view debugPath) : out(out), debugPath(debugPath) {}

    // The handlers pass this false on as their own result. ParseManifestText looks at error first,
    // so this text takes precedence over the parser's message.
    bool fail(std::string_view what) {
        error = fmt::format("{}: {}", debugPath, what);
        return false;
    }
    bool known(Field f) const { return f != Field::none && f != Field::other; }
    bool wrong_type() {
        static constexpr const char* names[] = {"", "Name", "MD5", "Size", "Hash", ""};
        return fail(fmt::format("the manifest field {} has a value of the wrong type", names[int(field)]));
    }

    bool open(bool skip) {
        if (++depth > int(engine::json::max_depth))
            return fail(fmt::format("the manifest is nested deeper than {} levels", engine::json::max_depth));
        // Just the outermost skipped container is recorded. An object under an unknown entry field
        // opens at depth 4 and sets skipFrom to 4; an array inside it opens at 5 and changes
        // nothing, and skipping ends when depth 4 closes.
        if (skip && !skipFrom) skipFrom = depth;
        return true;
    }
    bool close() {
        if (skipFrom == depth) skipFrom = 0;
        --depth;
        return true;
    }
    bool StartObject() {
        if (skipFrom) return open(true);
        // The depth is still that of the parent, since open() has not counted this object yet.
        switch (depth) {
            case 0: return open(false);
            case 1:
                if (keyIsInfoes) return fail("the manifest field Infoes is not an array");
                return open(true);
            case 2:
                out.Infoes.emplace_back();
                field = Field::none;
                return open(false);
            default:
                if (known(field)) return wrong_type();
                return open(true);
        }
    }
    bool StartArray() {
        if (skipFrom) return open(true);
        if (depth == 1 && keyIsInfoes) return open(false);
        if (depth == 3 && known(field)) return wrong_type();
        return open(true);  // a root array, an array entry, an unknown field's array
    }
    bool EndObject() { return close(); }
    bool EndArray() { return close(); }

    bool Key(std::string_view k) {
        // Keys inside skipped containers must not touch the state, or a nested "Name" would
        // redirect the value that follows in the entry itself.
        if (skipFrom) return true;
        if (depth == 1) keyIsInfoes = k == "Infoes";
        if (depth == 3)
            field = k == "Name" ? Field::name : k == "MD5" ? Field::md5 : k == "Size" ? Field::size
                  : k == "Hash" ? Field::hash : Field::other;
        return true;
    }

    // Where a scalar may not stand; at 3, only an unknown field takes any scalar.
    bool scalar_allowed() {
        if (skipFrom || depth < 2) return true;  // a scalar root, or a root field such as "Infoes": null
        if (depth == 2) return fail("a manifest entry is not an object");
        return !known(field) || wrong_type();
    }
    bool Null() {
        if (!skipFrom && depth == 3) return true;  // any field: left at its default
        return scalar_allowed();
    }
    bool Uint64(uint64_t v) {
        if (!skipFrom && depth == 3 && field == Field::size) {
            out.Infoes.back().Size = v;
            return true;
        }
        return scalar_allowed();
    }
    // A Size of -1 or 1.5 arrives here and is refused as a wrong type, because known(Size) holds.
    bool Number() { return scalar_allowed(); }  // negative or not integral
    bool Bool(bool) { return scalar_allowed(); }
    bool String(std::string_view str) {
        if (!skipFrom && depth == 3) {
            auto& e = out.Infoes.back();
            switch (field) {
                case Field::name: e.Name = str; return true;
                case Field::md5: e.MD5 = str; return true;
                case Field::hash: e.Hash = str; return true;
                case Field::size:
                    return fail(fmt::format("the manifest field Size of {} is not a size", printable(e.Name)));
                default: return true;
            }
        }
        return scalar_allowed();
    }
};

// The input is copied first because parsing rewrites the text. The entries then point into
// out.text, so it must not be changed or moved afterwards.
void ParseManifestText(ABManifestContainer& out, std::string_view json, std::string_view debugPath) {
    out.text.assign(json);
    ManifestReader handler(out, debugPath);
    InPlaceJson reader(out.text);
    if (reader.Parse(handler)) return;
    if (!handler.error.empty()) throw ManifestError(handler.error);
    throw ManifestError(
        fmt::format("{}: the manifest is not valid JSON at offset {}: {}", debugPath, reader.offset(), reader.error()));
}

}  // namespace

ABManifestData::ABManifestData() {
    ENGINE_PATCH_CTOR();
    EmptyCtor();
}

ABManifestData::ABManifestData(std::string_view json, std::string_view debugPath) {
    ENGINE_PATCH_CTOR(json, debugPath);
    // Built in its final shared place from the start: moving the container later could relocate a
    // short text and leave the views dangling.
    auto store = std::make_shared<ABManifestContainer>();
    ParseManifestText(*store, json, debugPath);
    auto& all = store->Infoes;
    // Valid JSON without entries, such as a scalar or array root or a null "Infoes", gives an
    // empty manifest and no error.
    if (all.empty()) {
        EmptyCtor();
        return;
    }
    // The slot count is a power of two, so a mask can replace the modulo, and at least twice the
    // entry count: 100 entries get 256 slots. With half the table or more free, a probe always
    // meets a free slot and ends.
    size_t slots = 16;
    while (slots < all.size() * 2) slots <<= 1;
    index_.assign(slots, Slot{});
    hashes_.reserve(all.size());
    abList_.reserve(all.size());
    const size_t mask = slots - 1;
    size_t kept = 0;  // the kept entries are moved up in place, in order
    for (const auto& m : all) {
        if (m.Name.empty()) {
            OrluneLog::LogErrorFormat("{0}", "abmanifest中出现ABName为空的数据: " + printable(m.MD5));
            continue;
        }
        if (m.MD5.empty()) {
            OrluneLog::LogErrorFormat("{0}", "abmanifest中出现MD5为空的数据: " + printable(m.Name));
            continue;
        }
        if (auto problem = engine::bundle::content_name_problem(m.Name)) {
            OrluneLog::LogErrorFormat("abmanifest, refused the file name {0}: {1}", printable(m.Name), *problem);
            continue;
        }
        const uint32_t h = name_hash(m.Name);
        // Linear probing wraps at the table's end. A repeated name aborts the whole manifest,
        // whereas the unusable entries above are just logged and left out. The first kept entry is
        // stored as 1, since 0 marks a free slot.
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            Slot& slot = index_[s];
            if (!slot.entry) {
                slot = {h, uint32_t(kept + 1)};
                break;
            }
            if (slot.hash == h && all[slot.entry - 1].Name == m.Name)
                throw ManifestError(fmt::format("{}: the manifest names {} twice", debugPath, printable(m.Name)));
        }
        // kept never runs ahead of the entry being read, so this overwrites an entry already
        // handled or the entry itself.
        all[kept] = m;
        hashes_.push_back(h);
        abList_.push_back(m.Name);
        ++kept;
    }
    all.resize(kept);
    store_ = std::move(store);
}

void ABManifestData::EmptyCtor() {
    ENGINE_PATCH(&ABManifestData::EmptyCtor);
    store_.reset();
    abList_.clear();
    index_.clear();
    hashes_.clear();
}

// Takes the hash from the caller so that DiffWith can pass the one other has stored. The empty
// check comes first because a mask computed from size 0 would index outside the table.
int64_t ABManifestData::lookup(std::string_view name, uint32_t hash) const {
    if (index_.empty()) return -1;
    const size_t mask = index_.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const Slot& slot = index_[s];
        if (!slot.entry) return -1;
        if (slot.hash == hash && store_->Infoes[slot.entry - 1].Name == name) return slot.entry - 1;
    }
}

ABManifestMetaRef ABManifestData::find(std::string_view name) const {
    ENGINE_PATCH(&ABManifestData::find, name);
    auto i = lookup(name, name_hash(name));
    // The aliasing constructor points at one entry but shares ownership of the whole container, so
    // the entry's texts live as long as the handle.
    return i < 0 ? nullptr : ABManifestMetaRef(store_, &store_->Infoes[size_t(i)]);
}

std::vector<std::string> ABManifestData::GetAllAssetBundles() const {
    ENGINE_PATCH(&ABManifestData::GetAllAssetBundles);
    return {abList_.begin(), abList_.end()};
}

std::string ABManifestData::GetAssetBundleMD5(std::string_view name) const {
    ENGINE_PATCH(&ABManifestData::GetAssetBundleMD5, name);
    auto m = find(name);
    return m ? std::string(m->MD5) : std::string();
}

// 0 stands both for an absent name and for an entry without a Size; find tells the two apart.
uint64_t ABManifestData::GetAssetBundleSize(std::string_view name) const {
    ENGINE_PATCH(&ABManifestData::GetAssetBundleSize, name);
    auto m = find(name);
    return m ? m->Size : 0;
}

std::string ABManifestData::GetAssetBundleHash(std::string_view name) const {
    ENGINE_PATCH(&ABManifestData::GetAssetBundleHash, name);
    auto m = find(name);
    return m ? std::string(m->Hash) : std::string();
}

// The comparison is one-way: names that exist just in this manifest are not reported. An empty or
// disposed manifest finds nothing in lookup, so all of other's entries come back.
std::vector<ABManifestMetaRef> ABManifestData::DiffWith(const ABManifestData& other) const {
    ENGINE_PATCH(&ABManifestData::DiffWith, &other);
    std::vector<ABManifestMetaRef> out;
    if (!other.store_) return out;
    const auto& theirs = other.store_->Infoes;
    for (size_t i = 0; i < theirs.size(); ++i) {
        const ABManifestMeta& t = theirs[i];
        // hashes_ runs parallel to Infoes, so index i fits both.
        auto j = lookup(t.Name, other.hashes_[i]);
        if (j >= 0) {
            const ABManifestMeta& mine = store_->Infoes[size_t(j)];
            // One matching value is enough to count the file as unchanged.
            if (mine.MD5 == t.MD5 || mine.Hash == t.Hash) continue;
        }
        out.emplace_back(other.store_, &t);
    }
    return out;
}

void ABManifestData::Dispose() {
    ENGINE_PATCH(&ABManifestData::Dispose);
    store_.reset();
    abList_ = {};
    index_ = {};
    hashes_ = {};
}

}  // namespace ABSystem

ABSystem::ABManifestMetaRef engine::reflect::Traits<ABSystem::ABManifestMetaRef>::from_value(const Value& v) {
    if (v.is_none()) return nullptr;
    auto m = traits_of<ABSystem::ABManifestMeta>::from_value(v);
    struct Owned {
        std::string name, md5, hash;
        ABSystem::ABManifestMeta meta;
    };
    // The views are set after the strings have reached their final address; a short string keeps
    // its characters inside the object, so views taken before the move would dangle.
    auto o = std::make_shared<Owned>(Owned{std::string(m.Name), std::string(m.MD5), std::string(m.Hash), {}});
    o->meta = {o->name, o->md5, m.Size, o->hash};
    return ABSystem::ABManifestMetaRef(o, &o->meta);
}

namespace ABSystem {

ABManifestInterface::ABManifestInterface(engine::Ref<engine::AssetBundleManifest> manifest)
    : engine_(std::move(manifest)) {}

ABManifestInterface::ABManifestInterface(engine::Ref<ABManifestData> data) : data_(std::move(data)) {}

std::vector<std::string> ABManifestInterface::GetAllAssetBundles() const {
    if (engine_) return engine_->all_asset_bundles();
    return data_ ? data_->GetAllAssetBundles() : std::vector<std::string>{};
}

// The engine's manifest has one hash per bundle, which answers both this query and
// GetAssetBundleHash.
std::string ABManifestInterface::GetAssetBundleMD5(const std::string& name) const {
    if (engine_) return engine_->bundle_hash(name);
    return data_ ? data_->GetAssetBundleMD5(name) : std::string();
}

uint64_t ABManifestInterface::GetAssetBundleSize(const std::string& name) const {
    if (engine_) {
        OrluneLog::LogWarningFormat("ABManifestInterface.GetAssetBundleSize, the engine manifest has no sizes: {0}", name);
        return 0;
    }
    return data_ ? data_->GetAssetBundleSize(name) : 0;
}

std::string ABManifestInterface::GetAssetBundleHash(const std::string& name) const {
    if (engine_) return engine_->bundle_hash(name);
    return data_ ? data_->GetAssetBundleHash(name) : std::string();
}

}  // namespace ABSystem
