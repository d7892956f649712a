#pragma once
// Registers the timeline tracks, clips, markers and components of story and battle sequences,
// and BattleTrackUtil; safe to call more than once.
void register_timeline_track_types();
