// Timeline assets, their loading, the graph's nodes and the signal receiver.
#include "engine/timeline/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/json/json.h"
#include "engine/log/log.h"
#include "engine/reflect/registry.h"
#include "engine/scene/document.h"

namespace engine {

// ---- graph nodes ----

Playable PlayableGraph::add(std::unique_ptr<PlayableBehaviour> owned, PlayableBehaviour* shared, int input_count) {
    Node n;
    // The raw pointer is taken before the move on the next line, which leaves owned empty. Moving
    // a unique_ptr keeps its pointee in place, so the pointer stays right when nodes_ grows. With
    // shared, the graph owns nothing and the behaviour must outlive the graph's use of it.
    n.behaviour = owned ? owned.get() : shared;
    n.owned = std::move(owned);
    // The inputs of every node lie in one flat vector, and a node's slots are the run from
    // first_input on. If 3 slots exist and input_count is 2, the node gets first_input 3 and slots
    // 3 and 4. Slots are only appended here, so earlier runs keep their place.
    n.first_input = uint32_t(inputs_.size());
    // A negative count becomes 0; cast directly, it would wrap to a huge unsigned number.
    n.input_count = uint32_t(std::max(input_count, 0));
    inputs_.resize(inputs_.size() + n.input_count);
    nodes_.push_back(std::move(n));
    Playable p(this, uint32_t(nodes_.size() - 1));
    // The hook runs once the node is stored, so the behaviour can already use its handle. The node
    // has no sources connected yet, and the handle holds an index, so it survives nodes_ growing.
    if (auto* b = p.behaviour()) b->on_playable_create(p);
    return p;
}

// Does nothing for a foreign or invalid mixer or an input out of range. An invalid or foreign
// source is not ignored: it empties the slot but still sets the weight.
void PlayableGraph::connect(Playable mixer, int input, Playable source, float weight) {
    if (!mixer.valid() || &mixer.graph() != this || input < 0 || input >= mixer.input_count()) return;
    auto& in = inputs_[nodes_[mixer.index()].first_input + uint32_t(input)];
    in.source = source.valid() && &source.graph() == this ? source.index() : UINT32_MAX;
    in.weight = weight;
}

// A default handle has no graph and fails here, and the accessors below then fall back to 0, null
// or an empty handle.
bool Playable::valid() const noexcept { return graph_ && index_ < graph_->nodes_.size(); }
int Playable::input_count() const noexcept { return valid() ? int(graph_->nodes_[index_].input_count) : 0; }
Playable Playable::input(int i) const noexcept {
    if (i < 0 || i >= input_count()) return {};
    uint32_t s = graph_->inputs_[graph_->nodes_[index_].first_input + uint32_t(i)].source;
    // UINT32_MAX marks a slot with nothing connected; it becomes an invalid handle, not an index.
    return s == UINT32_MAX ? Playable() : Playable(graph_, s);
}
float Playable::input_weight(int i) const noexcept {
    if (i < 0 || i >= input_count()) return 0;
    return graph_->inputs_[graph_->nodes_[index_].first_input + uint32_t(i)].weight;
}
void Playable::set_input_weight(int i, float w) noexcept {
    if (i < 0 || i >= input_count()) return;
    graph_->inputs_[graph_->nodes_[index_].first_input + uint32_t(i)].weight = w;
}
double Playable::time() const noexcept { return valid() ? graph_->nodes_[index_].time : 0; }
void Playable::set_time(double t) noexcept {
    if (valid()) graph_->nodes_[index_].time = t;
}
double Playable::duration() const noexcept { return valid() ? graph_->nodes_[index_].duration : 0; }
void Playable::set_duration(double d) noexcept {
    if (valid()) graph_->nodes_[index_].duration = d;
}
PlayableBehaviour* Playable::behaviour() const noexcept { return valid() ? graph_->nodes_[index_].behaviour : nullptr; }

Playable PlayableAsset::create_playable(PlayableGraph& graph, GameObject*) { return graph.create_empty(0); }
// Each playable made from this asset points at the same behaviour object, so state kept in the
// asset is common to them all.
Playable BasicPlayableBehaviour::create_playable(PlayableGraph& graph, GameObject*) { return graph.create_shared(this, 0); }

Playable TrackAsset::create_track_mixer(PlayableGraph& graph, GameObject*, int input_count) {
    return graph.create_empty(input_count);
}

bool TrackAsset::muted_in_tree() const noexcept {
    for (auto* t = this; t; t = t->parent)
        if (t->muted) return true;
    return false;
}

std::string TrackAsset::path() const {
    std::string out = name();
    // Names are put in front while walking up: "C" becomes "B/C", then "A/B/C". find_track reads
    // paths of this form.
    for (auto* t = parent; t; t = t->parent) out = t->name() + "/" + out;
    return out;
}

float TimelineClip::weight_at(double t) const noexcept {
    if (t < start || t > end()) return 0;
    double w = 1;
    // The test for a positive ease also keeps a zero ease from dividing by zero.
    if (ease_in > 0 && t - start < ease_in) w = std::min(w, (t - start) / ease_in);
    if (ease_out > 0 && end() - t < ease_out) w = std::min(w, (end() - t) / ease_out);
    // Inside the clip the weight stays above 0, so its first moment still counts as inside.
    return std::max(float(w), 1e-6f);
}

namespace {

// Recursion, not a work list: the director asks every tick, and this allocates nothing. The
// parse's depth limit bounds it.
double tracks_end(const std::vector<Ref<TrackAsset>>& tracks) noexcept {
    // Starts from 0, so an empty list ends at 0. Muted tracks count too: muting does not shorten
    // the timeline.
    double d = 0;
    for (auto& t : tracks) {
        for (auto& c : t->clips) d = std::max(d, c->end());
        for (auto& m : t->markers) d = std::max(d, m->time);
        d = std::max(d, tracks_end(t->children));
    }
    return d;
}

}  // namespace

double TimelineAsset::duration() const noexcept {
    // A positive fixed length wins even when clips run past it.
    if (fixed_duration > 0) return fixed_duration;
    double d = tracks_end(root_tracks);
    for (auto& m : markers) d = std::max(d, m->time);
    return d;
}

std::vector<TrackAsset*> TimelineAsset::output_tracks() const {
    std::vector<TrackAsset*> out;
    // A stack stands in for recursion. Roots and children are pushed in reverse so the first one
    // is popped first: for roots A (children B, C) and D, the order out is A, B, C, D. A track
    // without output is left out, but its children are still visited.
    std::vector<TrackAsset*> todo;
    for (auto it = root_tracks.rbegin(); it != root_tracks.rend(); ++it) todo.push_back(it->get());
    while (!todo.empty()) {
        auto* t = todo.back();
        todo.pop_back();
        if (t->has_output()) out.push_back(t);
        for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) todo.push_back(it->get());
    }
    return out;
}

TrackAsset* TimelineAsset::find_track(std::string_view path) const {
    const std::vector<Ref<TrackAsset>>* level = &root_tracks;
    TrackAsset* found = nullptr;
    while (true) {
        size_t slash = path.find('/');
        // Without a slash the position is npos, and substr then takes the whole rest as the last
        // name.
        std::string_view part = path.substr(0, slash);
        found = nullptr;
        for (auto& t : *level)
            if (t->name() == part) {
                // The first of several siblings with the same name wins, and the search never
                // comes back to try the others' children.
                found = t.get();
                break;
            }
        if (!found || slash == std::string_view::npos) return found;
        level = &found->children;
        path.remove_prefix(slash + 1);
    }
}

// ---- signals ----

Ref<SignalAsset> SignalAsset::named(std::string_view name) {
    // The map holds a Ref to each signal, so the same name gives the same object for the rest of
    // the run. Receivers rely on this when they compare signals by pointer. std::less<> lets find
    // take the string_view without building a string.
    static std::map<std::string, Ref<SignalAsset>, std::less<>> all;
    auto it = all.find(name);
    if (it != all.end()) return it->second;
    auto s = make_object<SignalAsset>();
    s->set_name(std::string(name));
    all.emplace(std::string(name), s);
    return s;
}

void SignalReaction::set_persistent_calls(std::vector<PersistentCall> calls) {
    // Made on first use; until then, and after clear(), a null persistent_ means no wired calls.
    if (!persistent_) persistent_ = make_object<UIEventVoid>();
    persistent_->set_persistent_calls(std::move(calls));
}

const std::vector<PersistentCall>& SignalReaction::persistent_calls() const {
    // The method returns a reference, so the empty case needs a list that outlives the call.
    static const std::vector<PersistentCall> none;
    return persistent_ ? persistent_->persistent_calls() : none;
}

void SignalReaction::invoke() const {
    if (persistent_) persistent_->invoke();
    // Indexes, not iterators: a reaction may add another.
    for (size_t i = 0; i < fns_.size(); ++i) {
        // Copied out because add() from within the call may reallocate fns_ and move the function
        // that is running. The size is read again each round, so a reaction added to this same
        // object runs in this pass too.
        auto fn = fns_[i];
        if (fn) fn();
    }
}

// Finds or creates the entry. The reference points into a vector, so it holds only until another
// signal is added or one is removed.
SignalReaction& SignalReceiver::reaction(const Ref<SignalAsset>& signal) {
    for (auto& [s, r] : reactions_)
        if (s == signal) return r;
    reactions_.emplace_back(signal, SignalReaction());
    return reactions_.back().second;
}

const SignalReaction* SignalReceiver::find(const SignalAsset* signal) const {
    for (auto& [s, r] : reactions_)
        if (s.get() == signal) return &r;
    return nullptr;
}

void SignalReceiver::remove(const SignalAsset* signal) {
    std::erase_if(reactions_, [&](auto& e) { return e.first.get() == signal; });
}

// Reactions that have only functions added by code are omitted, since those have no form a
// document could store.
std::vector<SignalReactionEntry> SignalReceiver::events() const {
    std::vector<SignalReactionEntry> out;
    for (auto& [s, r] : reactions_)
        if (!r.persistent_calls().empty()) out.push_back({s->name(), r.persistent_calls()});
    return out;
}

void SignalReceiver::set_events(std::vector<SignalReactionEntry> entries) {
    // Signals that entries does not name keep their reactions. If a call is refused with an
    // exception, the entries before it stay applied.
    for (auto& e : entries) reaction(SignalAsset::named(e.signal)).set_persistent_calls(std::move(e.calls));
}

void SignalReceiver::on_notify(Playable, Marker& notification, PlayableDirector&) {
    auto* emitter = dynamic_cast<SignalEmitter*>(&notification);
    // Other marker kinds, emitters without a signal and disabled receivers are passed over
    // silently.
    if (!emitter || !emitter->asset || !enabled()) return;
    if (auto* r = find(emitter->asset.get())) {
        // Since a copy runs, a function added to the receiver's own reaction meanwhile waits for
        // the next notification.
        SignalReaction copy = *r;  // the reaction may remove itself
        copy.invoke();
    }
}

Object* ExposedReference::resolve(const PlayableDirector* resolver) const {
    if (!resolver || exposed_name.empty()) return nullptr;
    Object* o = resolver->get_reference_value(exposed_name);
    return o && !o->destroyed() ? o : nullptr;
}

// ---- kinds ----

namespace {

// Each factory type gets its own map, so a track kind and a clip kind may share a name. The map is
// built on first use, so kinds can be registered during static initialization in any order.
template <class F>
std::unordered_map<std::string, F>& kinds() {
    static std::unordered_map<std::string, F> m;
    return m;
}

}  // namespace

// Registering a name again replaces the earlier factory; the same holds for clips and markers.
void register_track_kind(std::string type, TrackFactory make) { kinds<TrackFactory>()[std::move(type)] = make; }
void register_clip_kind(std::string type, ClipFactory make) { kinds<ClipFactory>()[std::move(type)] = make; }
void register_marker_kind(std::string type, MarkerFactory make) { kinds<MarkerFactory>()[std::move(type)] = make; }

// ---- loading ----

namespace {

using Json = rapidjson::Value;

// Carries the context of one parse. Problems come in two grades: fail() throws and ends the whole
// parse, while skip() logs and the caller drops just that element by returning an empty Ref. The
// where strings grow into a path to the element as the methods nest.
struct Load {
    std::string origin;
    bool resolve_assets;
    TimelineAsset* timeline;

    struct Bad : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw Bad(fmt::format("{}: {}: {}", origin, where, what));
    }
    // Left out of the timeline, with a line that says what and why.
    void skip(const std::string& where, const std::string& what) const {
        log_error(fmt::format("{}: {}: {}; left out", origin, where, what));
    }

    // The view points into the JSON document and must not outlive it.
    static std::string_view str(const Json& j) { return {j.GetString(), j.GetStringLength()}; }

    std::string_view type_of(const Json& j, const std::string& where) const {
        auto t = j.FindMember("type");
        if (t == j.MemberEnd() || !t->value.IsString()) fail(where, "needs a \"type\" string");
        return str(t->value);
    }

    double number(const Json& j, const char* key, double def, const std::string& where) const {
        // Only a missing key gives the default; a key present with null is an error.
        auto it = j.FindMember(key);
        if (it == j.MemberEnd()) return def;
        if (!it->value.IsNumber()) fail(where, fmt::format("\"{}\" must be a number", key));
        return it->value.GetDouble();
    }

    void fields(Object& target, const Json& j, const std::string& where) const {
        auto f = j.FindMember("fields");
        if (f == j.MemberEnd()) return;
        try {
            // Turned into Bad so that parse has one exception type to catch. The message goes on
            // as it is, since origin and path were already handed over.
            fill_fields(target, f->value, origin, where + ".fields", resolve_assets);
        } catch (const DocumentError& e) {
            throw Bad(e.what());
        }
    }

    template <class F>
    auto make(std::string_view type) const {
        auto& m = kinds<F>();
        auto it = m.find(std::string(type));
        // An unknown type gives an empty Ref of the factory's return type; the decltype only names
        // that type and calls nothing.
        return it == m.end() ? decltype(it->second())() : it->second();
    }

    Ref<Marker> marker(const Json& j, const std::string& where, TrackAsset* parent) const {
        if (!j.IsObject()) fail(where, "a marker must be a JSON object");
        auto type = type_of(j, where);
        auto m = make<MarkerFactory>(type);
        if (!m) {
            skip(where, fmt::format("unknown marker kind '{}'", clip_for_log(type)));
            return {};
        }
        m->time = number(j, "time", 0, where);
        // Written as a negated >= so that NaN would be refused as well.
        if (!(m->time >= 0)) fail(where, "\"time\" must not be negative");
        m->parent_track = parent;
        fields(*m, j, where);
        return m;
    }

    void markers(const Json& j, std::vector<Ref<Marker>>& out, const std::string& where, TrackAsset* parent) const {
        auto it = j.FindMember("markers");
        if (it == j.MemberEnd()) return;
        if (!it->value.IsArray()) fail(where, "\"markers\" must be an array");
        for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i)
            if (auto m = marker(it->value[i], fmt::format("{}.markers[{}]", where, i), parent)) out.push_back(std::move(m));
        // Stable, so markers at the same time keep their document order.
        std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->time < b->time; });
    }

    Ref<TimelineClip> clip(const Json& j, const std::string& where, TrackAsset* track) const {
        if (!j.IsObject()) fail(where, "a clip must be a JSON object");
        auto type = type_of(j, where);
        auto c = make_object<TimelineClip>();
        c->start = number(j, "start", 0, where);
        if (auto n = j.FindMember("displayName"); n != j.MemberEnd()) {
            if (!n->value.IsString()) fail(where, "\"displayName\" must be a string");
            c->display_name = std::string(str(n->value));
        }
        std::string named = c->display_name.empty() ? where : fmt::format("{} '{}'", where, clip_for_log(c->display_name));
        bool has_end = j.HasMember("end"), has_duration = j.HasMember("duration");
        // Equal flags mean both keys or neither, and both cases are refused.
        if (has_end == has_duration) fail(named, "a clip needs one of \"end\" and \"duration\"");
        // An "end" of 5 with a "start" of 2 gives 3. The subtraction may go negative, which is
        // checked below.
        c->duration = has_end ? number(j, "end", 0, where) - c->start : number(j, "duration", 0, where);
        c->clip_in = number(j, "clipIn", 0, where);
        c->time_scale = number(j, "timeScale", 1, where);
        c->ease_in = number(j, "easeIn", 0, where);
        c->ease_out = number(j, "easeOut", 0, where);
        if (!(c->start >= 0)) fail(named, "\"start\" must not be negative");
        if (!(c->duration >= 0)) {
            // Only this clip is dropped, whereas a negative start above rejects the document. A
            // negative "duration" lands here too.
            skip(named, "it ends before it starts");
            return {};
        }
        if (!(c->clip_in >= 0) || !(c->time_scale > 0) || !(c->ease_in >= 0) || !(c->ease_out >= 0))
            fail(named, "\"clipIn\", \"easeIn\" and \"easeOut\" must not be negative, \"timeScale\" must be positive");
        // Looked up after the checks, so bad numbers fail the parse even in a clip of unknown
        // kind.
        c->asset = make<ClipFactory>(type);
        if (!c->asset) {
            skip(named, fmt::format("unknown clip kind '{}'", clip_for_log(type)));
            return {};
        }
        c->asset->set_name(c->display_name);
        c->parent_track = track;
        // The document's "fields" go to the asset; the clip's own values were read above.
        fields(*c->asset, j, named);
        return c;
    }

    // Depth first without recursion into the C++ stack beyond the parse's depth limit.
    Ref<TrackAsset> track(const Json& j, const std::string& where, TrackAsset* parent) const {
        if (!j.IsObject()) fail(where, "a track must be a JSON object");
        auto type = type_of(j, where);
        auto t = make<TrackFactory>(type);
        std::string name;
        if (auto n = j.FindMember("name"); n != j.MemberEnd()) {
            if (!n->value.IsString()) fail(where, "\"name\" must be a string");
            name = std::string(str(n->value));
        }
        std::string named = fmt::format("{} '{}'", where, clip_for_log(name));
        // Tested only after the name is read, so the log line can carry it. The clips, markers and
        // children of such a track go with it, unread and unchecked.
        if (!t) {
            skip(named, fmt::format("unknown track kind '{}'", clip_for_log(type)));
            return {};
        }
        t->set_name(name);
        t->parent = parent;
        t->timeline = timeline;
        if (auto m = j.FindMember("muted"); m != j.MemberEnd()) {
            if (!m->value.IsBool()) fail(named, "\"muted\" must be a bool");
            t->muted = m->value.GetBool();
        }
        fields(*t, j, named);
        if (auto cs = j.FindMember("clips"); cs != j.MemberEnd()) {
            if (!cs->value.IsArray()) fail(named, "\"clips\" must be an array");
            // Clips stay in document order, unlike markers, which are sorted by time.
            for (rapidjson::SizeType i = 0; i < cs->value.Size(); ++i)
                if (auto c = clip(cs->value[i], fmt::format("{}.clips[{}]", named, i), t.get())) t->clips.push_back(std::move(c));
        }
        markers(j, t->markers, named, t.get());
        tracks(j, "children", t->children, named, t.get());
        return t;
    }

    // Serves the top-level "tracks" with an empty where and each track's "children". Together with
    // track() it recurses down the tree.
    void tracks(const Json& j, const char* key, std::vector<Ref<TrackAsset>>& out, const std::string& where, TrackAsset* parent) const {
        auto it = j.FindMember(key);
        if (it == j.MemberEnd()) return;
        if (!it->value.IsArray()) fail(where.empty() ? "top" : where, fmt::format("\"{}\" must be an array", key));
        for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
            // The index is the one in the document, even when earlier elements were left out:
            // "tracks[0]" at the top, "tracks[0] 'A'.children[1]" below it.
            std::string at = where.empty() ? fmt::format("{}[{}]", key, i) : fmt::format("{}.{}[{}]", where, key, i);
            if (auto t = track(it->value[i], at, parent)) out.push_back(std::move(t));
        }
    }
};

}  // namespace

Ref<TimelineAsset> TimelineAsset::parse(std::string_view text, std::string_view origin, std::string* error, bool resolve_assets) {
    rapidjson::Document doc;
    if (auto r = json::parse(doc, text); !r) {
        if (error) *error = fmt::format("{}: not valid JSON: {}", origin, r.describe());
        return {};
    }
    auto tl = make_object<TimelineAsset>();
    tl->set_name(std::string(origin));
    // Load holds a plain pointer to the timeline, which tl keeps alive throughout.
    Load load{std::string(origin), resolve_assets, tl.get()};
    try {
        if (!doc.IsObject()) load.fail("top", "a timeline must be a JSON object");
        tl->fixed_duration = load.number(doc, "duration", 0, "top");
        if (!(tl->fixed_duration >= 0)) load.fail("top", "\"duration\" must not be negative");
        load.tracks(doc, "tracks", tl->root_tracks, "", nullptr);
        load.markers(doc, tl->markers, "top", nullptr);
    } catch (const Load::Bad& e) {
        // The partly filled timeline is dropped with tl. Elements that were merely left out do not
        // come here: they are only logged, and *error stays untouched.
        if (error) *error = e.what();
        return {};
    }
    return tl;
}

// ---- events ----

int DirectorEvent::add(Fn fn) {
    // Ids count up from 1 and are not reused, so removing a stale id does nothing.
    fns_.emplace_back(next_, std::move(fn));
    return next_++;
}

void DirectorEvent::remove(int id) {
    std::erase_if(fns_, [&](auto& e) { return e.first == id; });
}

void DirectorEvent::invoke(PlayableDirector& d) {
    // A copy: listeners may add or remove listeners.
    auto copy = fns_;
    // A listener removed during this round is still called in it; one added waits for the next.
    for (auto& [id, fn] : copy)
        if (fn) fn(d);
}

}  // namespace engine
