/*
 * Looks up, orders and steers the clips of a director's timeline. The lookups and listings go
 * through each_clip, so they share one track-then-clip order and give an empty result when there
 * is no director or asset. Play and ProtectBattleClip work with the clips' excuted flag: Play
 * clears it before starting, and the stop listener relies on it to run just the steps not yet
 * done. The lookups change nothing, except that Next may also move the director's time.
 */
#include "presentation/timeline/BattleTrackUtil.h"

#include <algorithm>

#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"
#include "presentation/timeline/BattleClips.h"

using engine::PlayableDirector;
using engine::Ref;
using engine::TimelineClip;

namespace {

// Every clip of every output track, in the asset's order of tracks and then of clips.
template <class F>
void each_clip(PlayableDirector* director, F&& f) {
    if (!director || !director->playable_asset) return;
    for (auto* track : director->playable_asset->output_tracks())
        for (auto& c : track->clips) f(*track, c);
}

// What a lookup returns: the first clip for which pred holds.
template <class P>
Ref<TimelineClip> first_clip(PlayableDirector* director, P&& pred) {
    Ref<TimelineClip> found;
    each_clip(director, [&](engine::TrackAsset&, const Ref<TimelineClip>& c) {
        if (!found && pred(*c)) found = c;
    });
    return found;
}

}  // namespace

Ref<TimelineClip> BattleTrackUtil::GetClip(PlayableDirector* director, const std::string& name) {
    ENGINE_PATCH_STATIC(static_cast<Ref<TimelineClip> (*)(PlayableDirector*, const std::string&)>(&BattleTrackUtil::GetClip),
                        director, name);
    return first_clip(director, [&](const TimelineClip& c) { return c.display_name == name; });
}

Ref<TimelineClip> BattleTrackUtil::GetClip(PlayableDirector* director, engine::PlayableAsset* asset) {
    ENGINE_PATCH_STATIC(static_cast<Ref<TimelineClip> (*)(PlayableDirector*, engine::PlayableAsset*)>(&BattleTrackUtil::GetClip),
                        director, asset);
    // Without this, a null asset would match the first clip that has no asset.
    if (!asset) return {};
    return first_clip(director, [&](const TimelineClip& c) { return c.asset.get() == asset; });
}

void BattleTrackUtil::Play(PlayableDirector* director, float time) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::Play, director, time);
    if (!director) return;
    // Flags are cleared before play, or scripted steps that acted in an earlier run would skip
    // themselves. Clips on muted tracks are cleared too.
    each_clip(director, [](engine::TrackAsset&, const Ref<TimelineClip>& c) {
        if (auto* b = dynamic_cast<BattleBaseClip*>(c->asset.get())) b->excuted = false;
    });
    director->set_time(double(time));
    director->play();
}

Ref<TimelineClip> BattleTrackUtil::FindBattleClip(PlayableDirector* director, const std::string& name) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::FindBattleClip, director, name);
    return first_clip(director, [&](const TimelineClip& c) {
        auto* b = dynamic_cast<BattleClip*>(c.asset.get());
        return b && b->func == name;
    });
}

std::vector<Ref<TimelineClip>> BattleTrackUtil::GetSortedClip(PlayableDirector* director) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::GetSortedClip, director);
    std::vector<Ref<TimelineClip>> out;
    each_clip(director, [&](engine::TrackAsset&, const Ref<TimelineClip>& c) { out.push_back(c); });
    // By start; clips that start together keep the order of their tracks and places.
    std::stable_sort(out.begin(), out.end(), [](const Ref<TimelineClip>& p, const Ref<TimelineClip>& q) { return p->start < q->start; });
    return out;
}

std::vector<Ref<BattleClip>> BattleTrackUtil::GetSortedBattleClip(PlayableDirector* director) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::GetSortedBattleClip, director);
    std::vector<Ref<BattleClip>> out;
    // Filtering after the sort keeps the time order among the clips that remain.
    for (auto& c : GetSortedClip(director))
        if (auto* b = dynamic_cast<BattleClip*>(c->asset.get())) out.emplace_back(b);
    return out;
}

std::vector<Ref<BattleBaseClip>> BattleTrackUtil::GetSortedBattleBaseClip(PlayableDirector* director) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::GetSortedBattleBaseClip, director);
    std::vector<Ref<BattleBaseClip>> out;
    for (auto& c : GetSortedClip(director))
        if (auto* b = dynamic_cast<BattleBaseClip*>(c->asset.get())) out.emplace_back(b);
    return out;
}

void BattleTrackUtil::ProtectBattleClip(PlayableDirector* director) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::ProtectBattleClip, director);
    if (!director) return;
    // Steps already done skip themselves, so what the stop left out reaches the scripts once.
    director->stopped.add([](PlayableDirector& d) {
        // Run in start order, so the scripts get the missed steps in timeline order. The list is
        // built when the director stops, not when the listener is added, and each call of
        // ProtectBattleClip adds one more listener.
        for (auto& b : GetSortedBattleClip(&d)) b->Execute(&d);
    });
}

Ref<TimelineClip> BattleTrackUtil::FindNext(PlayableDirector* director, const std::string& name) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::FindNext, director, name);
    if (!director) return {};
    const double now = director->time();
    Ref<TimelineClip> best;
    each_clip(director, [&](engine::TrackAsset&, const Ref<TimelineClip>& c) {
        // An empty name accepts every clip. The start must be strictly later than now, so a clip
        // starting at this moment is not next; of equal starts the first in track order wins.
        if (!name.empty() && c->display_name != name) return;
        if (c->start > now && (!best || c->start < best->start)) best = c;
    });
    return best;
}

Ref<TimelineClip> BattleTrackUtil::Next(PlayableDirector* director, BattleClip* battleClip) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::Next, director, battleClip);
    if (!director || !battleClip) return {};
    Ref<TimelineClip> ref = FindBattleClip(director, battleClip->func);
    if (!ref) return {};
    const double now = director->time();
    Ref<TimelineClip> next;
    bool covered = false;
    each_clip(director, [&](engine::TrackAsset& track, const Ref<TimelineClip>& c) {
        // Muted tracks neither offer a next clip nor cover the present time, and the reference
        // clip itself does not count as covering.
        if (track.muted_in_tree() || c == ref) return;
        if (c->start > ref->start && (!next || c->start < next->start)) next = c;
        if (c->start <= now && now <= c->end()) covered = true;
    });
    // Time moves only across a gap. With the reference at 2, the next clip from 5 to 6 and the
    // time at 3, the director goes to about 4.99; if another unmuted clip spans 3, both ends
    // included, time stays and the clip at 5 is still returned.
    if (!covered && next) {
        OrluneLog::LogFormat("final next clip {0}, {1}", ref->display_name, next->display_name);
        // Just before the next clip, so that it is entered by playing and acts.
        director->set_time(next->start - double(0.01f));
    }
    return next;
}

void BattleTrackUtil::MuteTrack(PlayableDirector* director, const std::string& trackNamePath, bool mute) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::MuteTrack, director, trackNamePath, mute);
    if (!director || !director->playable_asset) return;
    if (auto* t = director->playable_asset->find_track(trackNamePath)) t->muted = mute;
}

void BattleTrackUtil::MuteAllTrack(PlayableDirector* director, bool mute) {
    ENGINE_PATCH_STATIC(&BattleTrackUtil::MuteAllTrack, director, mute);
    if (!director || !director->playable_asset) return;
    // Only the root tracks' own flags are written, so a flag set by MuteTrack on a nested track
    // stays as it was.
    for (auto& t : director->playable_asset->root_tracks) t->muted = mute;
}
