#pragma once
// The scripts' control of battle timelines: (re)start with every battle clip ready to act again,
// find clips by display name, script step or asset, list them in time order, run the scripted
// steps a stopped director skipped, jump to the next clip, mute tracks.
#include <string>
#include <vector>

#include "engine/timeline/timeline.h"

class BattleClip;
class BattleBaseClip;

class BattleTrackUtil {
public:
    static engine::Ref<engine::TimelineClip> GetClip(engine::PlayableDirector* director, const std::string& name);
    static engine::Ref<engine::TimelineClip> GetClip(engine::PlayableDirector* director, engine::PlayableAsset* asset);
    static void Play(engine::PlayableDirector* director, float time);
    static engine::Ref<engine::TimelineClip> FindBattleClip(engine::PlayableDirector* director, const std::string& name);
    static std::vector<engine::Ref<engine::TimelineClip>> GetSortedClip(engine::PlayableDirector* director);
    static std::vector<engine::Ref<BattleClip>> GetSortedBattleClip(engine::PlayableDirector* director);
    static std::vector<engine::Ref<BattleBaseClip>> GetSortedBattleBaseClip(engine::PlayableDirector* director);
    static void ProtectBattleClip(engine::PlayableDirector* director);
    static engine::Ref<engine::TimelineClip> FindNext(engine::PlayableDirector* director, const std::string& name);
    static engine::Ref<engine::TimelineClip> Next(engine::PlayableDirector* director, BattleClip* battleClip);
    static void MuteTrack(engine::PlayableDirector* director, const std::string& trackNamePath, bool mute);
    static void MuteAllTrack(engine::PlayableDirector* director, bool mute);
};
