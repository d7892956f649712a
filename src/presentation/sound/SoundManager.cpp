/*
 * Runs the game's sound for the scripts: one source for background music, one for story voice and
 * a growing list of reusable sources for other sounds. Creation sets the shared instance, lets the
 * scripts load their cue sheets, then builds the two voice pools and their sources. The public
 * play calls pick a source, renew its fader, scale the volume and meet in Play, which checks the
 * cue, fills in the source and starts it. An end callback waits in a routine kept per source id,
 * so a new play on that source cancels the old wait. The last part registers the class for the
 * scripts.
 */
#include "presentation/sound/SoundManager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/OrluneLog.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"
#include "resources/AssetBundleManager.h"
#include "script/GameLuaEnv.h"

namespace {

namespace audio = engine::audio;

// Seconds from the scripts to the middleware's whole milliseconds, cut toward zero. In float, as
// the scripts' numbers arrive: 0.01 s is 10 ms, not 9.
int64_t WholeMs(float seconds) { return int64_t(seconds * 1000.0f); }

// Any other status counts as busy, so PlayCustomSound passes over that source and takes or makes
// another one.
bool IsFree(const engine::AudioSource& s) {
    auto st = s.status();
    return st == audio::Status::stopped || st == audio::Status::ended;
}

}  // namespace

// ---- creation ----

void SoundManager::Init() {
    ENGINE_PATCH_STATIC(&SoundManager::Init);
    auto go = engine::GameObject::create("SoundManager");
    // The creation step runs inside add_component; a failure there has taken the object down.
    go->add_component<SoundManager>();
}

// Builds the service in a fixed order: instance, script loading, voice pools, sources, analyzer. A
// throw at any step inside the try undoes the instance, destroys the object and passes the error
// on to the caller.
void SoundManager::awake() {
    ENGINE_PATCH(&SoundManager::awake);
    // The object outlives scene changes, so music and the pending end routines it runs are not cut
    // off by a scene load.
    engine::World::get().dont_destroy_on_load(game_object());
    // The scripts reach the instance while they load the sounds, so it is set first; a creation
    // that fails gives the service back to the instance before it and leaves nothing half made.
    auto previous = _instance;
    _instance = this;
    try {
        // hasInstance is tested first, so Instance() is not called when there is no script host.
        if (!GameLuaEnv::hasInstance || !GameLuaEnv::Instance().HasState())
            throw std::runtime_error("SoundManager, no script host to ask for SoundManager.loadAllSound");
        {
            // The inner block drops the script function handle as soon as the call is over, before
            // the audio objects are made.
            auto load = GameLuaEnv::Instance().luaEnv->function("SoundManager.loadAllSound");
            if (!load) throw std::runtime_error("SoundManager, the script function SoundManager.loadAllSound is missing");
            load->call_into({}, {});
        }
        auto& sys = audio::System::get();
        // Each pool has a single voice, so music and story voice do not compete with each other
        // for one. Time stretch is attached to both because Play sets a stretch ratio on every
        // player it starts.
        _bgmPool = {.voices = 1, .max_channels = 2, .max_sampling_rate = 64000, .streaming = true, .id = BgmPoolId};
        _voicePool = {.voices = 1, .max_channels = 2, .max_sampling_rate = 64000, .streaming = true, .id = VoicePoolId};
        sys.create_voice_pool(_bgmPool);
        sys.attach_time_stretch(BgmPoolId);
        sys.create_voice_pool(_voicePool);
        sys.attach_time_stretch(VoicePoolId);
        _atomSourceBGM = AddSourceWithFader();
        // The pool with this id has to exist by now, which is why both pools are created before
        // the sources.
        _atomSourceBGM->player().set_voice_pool_identifier(BgmPoolId);
        _atomSourceStoryVoice = AddSourceWithFader();
        _atomSourceStoryVoice->player().set_voice_pool_identifier(VoicePoolId);
        levelData_StoryVoice.assign(audio::spectrum_bands, 0.0f);
        // The analyzer listens to the story voice player alone, so GetStoryVoiceLevel is not
        // disturbed by music or other sounds.
        analyzer_StoryVoice = engine::make_object<audio::OutputAnalyzer>();
        analyzer_StoryVoice->attach(_atomSourceStoryVoice->player());
    } catch (...) {
        // The script call above may have put another instance in place; in that case it is left
        // alone and only this object goes.
        if (_instance.get() == this) _instance = previous;
        engine::destroy(game_object());
        throw;
    }
}

// A missing instance is logged, not thrown, so the caller still has to check the result.
SoundManager* SoundManager::get_Instance() {
    ENGINE_PATCH_STATIC(&SoundManager::get_Instance);
    if (!_instance.alive()) engine::log_error("SoundManager _instance 没有准备好");
    return _instance.get();
}

// Gives each new source a fader at once, so the play calls can detach and attach it without asking
// whether one is there.
SoundManager::Source* SoundManager::AddSourceWithFader() {
    auto* s = game_object()->add_component<engine::AudioSource>();
    s->player().attach_fader();
    return s;
}

// Takes a map from cue sheet name to file stem. An entry with stem "abc" gives the short path
// "sound/abc", used for both the .acb and the .awb file. Throws before anything is registered when
// the bundle manager does not exist.
void SoundManager::LoadAllSound(const std::string& acfName, const std::map<std::string, std::string>& soundData) {
    ENGINE_PATCH(&SoundManager::LoadAllSound, acfName, soundData);
    auto* abm = AssetBundleManager::Instance.live();
    if (!abm) throw std::runtime_error("SoundManager.LoadAllSound, the bundle manager does not exist");
    auto& sys = audio::System::get();
    const std::string acf = abm->GetBinPath("sound/" + acfName, ".acf");
    // The configuration is registered before the bus setting is chosen and before any cue sheet is
    // added.
    sys.register_config(acf);
    _criAtom = game_object()->add_component<engine::AudioMain>();
    _criAtom->config_file = acf;
    _criAtom->set_dsp_bus_setting("DspBusSetting_0");
    for (auto& [sheet, stem] : soundData) {
        const std::string shortPath = "sound/" + stem;
        sys.add_cue_sheet(sheet, abm->GetBinPath(shortPath, ".acb"), abm->GetBinPath(shortPath, ".awb"));
    }
}

void SoundManager::UnloadCueSheet(const std::string& name) {
    ENGINE_PATCH(&SoundManager::UnloadCueSheet, name);
    audio::System::get().remove_cue_sheet(name);
}

// ---- playing ----

SoundManager::Source* SoundManager::Play(Source* source, const std::string& cueSheet, const std::string& cueName,
                                         float volume, bool loop, bool stopCurrent, float startTime, float fadeInTime,
                                         Callback overCallback, float delayTime) {
    // Shared end of all play calls and not registered for the scripts. The three checks come
    // before the source is changed, so a refused play returns null and leaves the source's cue,
    // volume and end routine as they were.
    auto& sys = audio::System::get();
    if (sys.cue_sheets_loading()) {
        OrluneLog::LogErrorFormat("SoundManager.Play, 音效资源未加载完成");
        return nullptr;
    }
    const audio::CueSheet* sheet = sys.find_cue_sheet(cueSheet);
    if (!sheet) {
        OrluneLog::LogErrorFormat("SoundManager.Play, NOT find cueSheet named {0}", cueSheet);
        return nullptr;
    }
    if (!sheet->find_cue(cueName)) {
        OrluneLog::LogErrorFormat("SoundManager.Play, NOT find cue named {0} int cueSheet {1}", cueName, cueSheet);
        return nullptr;
    }
    // Must come before the cue fields are overwritten, so that the stop applies to the old sound.
    if (stopCurrent) source->stop();
    source->cue_sheet = cueSheet;
    source->cue_name = cueName;
    source->set_volume(volume);
    source->loop = loop;
    source->start_time_ms = WholeMs(startTime);
    auto& player = source->player();
    // The delay stays a float in milliseconds, unlike the start and fade times, which are cut to
    // whole ones: 0.0005 s is a delay of 0.5 but a fade of 0.
    player.set_pre_delay_time(delayTime * 1000.0f);
    player.set_fade_in_time(int(WholeMs(fadeInTime)));
    // The ratio is a length factor, so it is the inverse of the speed: speed 2 gives 0.5 and speed
    // 0.5 gives 2. set_Speed keeps the divisor at 0.5 or more.
    player.set_time_stretch_ratio(1.0f / _speed);
    source->play();
    const int32_t key = source->instance_id();
    // Runs even when this play has no callback; otherwise the callback of the source's previous
    // play would fire at the end of this one.
    StopEndRoutine(key);
    if (overCallback) _playEndCoroutines[key] = engine::start_routine(*this, WaitSoundEnd(source, std::move(overCallback)));
    return source;
}

// Waits, one step at a time, for the source to reach the ended status. The stopped status does not
// finish the wait; such a routine stays until the source is played again, is destroyed, or the
// routine is cancelled. Source and callback are taken by value because the routine outlives the
// call to Play.
engine::Routine SoundManager::WaitSoundEnd(SourceRef source, Callback callback) {
    // Read up front, since the source may be destroyed during the wait and its map entry must
    // still be found afterwards.
    const int32_t key = source ? source->instance_id() : 0;
    while (source.alive() && source->status() != audio::Status::ended) co_yield nullptr;
    // This play's entry goes before the callback runs: a play the callback chains on the same
    // source keeps the entry it makes.
    _playEndCoroutines.erase(key);
    // A destroyed source also ends the loop, but then the callback is dropped without being
    // called.
    if (source.alive()) callback();
}

// Cancels the wait for one source id without running its callback. An id with no entry is ignored,
// so callers need not check first.
void SoundManager::StopEndRoutine(int32_t key) {
    auto it = _playEndCoroutines.find(key);
    if (it == _playEndCoroutines.end()) return;
    engine::stop_routine(it->second);
    _playEndCoroutines.erase(it);
}

// Returns at once; the work is done in a routine so that music asked for while cue sheets are
// still loading starts later instead of being refused by Play.
void SoundManager::PlayBGM(const std::string& cueSheet, const std::string& cueName, float volume, bool loop,
                           bool stopCurrent, float startTime, float fadeInTime) {
    ENGINE_PATCH(&SoundManager::PlayBGM, cueSheet, cueName, volume, loop, stopCurrent, startTime, fadeInTime);
    engine::start_routine(*this, PlayBGMCoroutine(cueSheet, cueName, volume, loop, stopCurrent, startTime, fadeInTime));
}

// The strings are taken by value because the caller's references may be gone by the time the wait
// is over.
engine::Routine SoundManager::PlayBGMCoroutine(std::string cueSheet, std::string cueName, float volume, bool loop,
                                               bool stopCurrent, float startTime, float fadeInTime) {
    while (audio::System::get().cue_sheets_loading()) co_yield nullptr;
    // Looked up after the wait, not before it, because the music source may have been destroyed in
    // the meantime.
    auto* bgm = _atomSourceBGM.live();
    if (!bgm) co_return;
    // Asking for the cue that is already set does not restart it, and the volume, loop and time
    // arguments are then ignored.
    if (bgm->cue_sheet != cueSheet || bgm->cue_name != cueName) {
        // The fader is renewed before Play, so the fade-in time that Play sets reaches the player
        // with its new fader in place.
        bgm->player().detach_fader();
        bgm->player().attach_fader();
        Play(bgm, cueSheet, cueName, volume * get_RealBgmVolume(), loop, stopCurrent, startTime, fadeInTime, {}, 0);
    }
    // Also reached when the cue is unchanged, so playing the same music again resumes it after
    // PauseBGM(true).
    bgm->pause(false);
}

void SoundManager::StopBGM(float fadeOutTime) {
    ENGINE_PATCH(&SoundManager::StopBGM, fadeOutTime);
    auto* bgm = _atomSourceBGM.live();
    if (!bgm) return;
    // Has to be set before the stop it is meant for; 1.5 s becomes 1500 ms.
    bgm->player().set_fade_out_time(int(WholeMs(fadeOutTime)));
    bgm->stop();
    // Forgetting the cue lets the next PlayBGM with the same names start it again; with the names
    // kept, that call would only lift the pause.
    bgm->cue_name.clear();
    bgm->cue_sheet.clear();
}

void SoundManager::PauseBGM(bool isPaused) {
    ENGINE_PATCH(&SoundManager::PauseBGM, isPaused);
    if (auto* bgm = _atomSourceBGM.live()) bgm->pause(isPaused);
}

SoundManager::Source* SoundManager::PlayCustomSound(const std::string& cueSheet, const std::string& cueName,
                                                    float volume, bool loop, float startTime, float fadeInTime,
                                                    Callback overCallback, float delayTime) {
    ENGINE_PATCH(&SoundManager::PlayCustomSound, cueSheet, cueName, volume, loop, startTime, fadeInTime, overCallback,
                 delayTime);
    // Reuses the first live source that is free and adds a new one only when all are busy. The
    // list has no upper limit, and destroyed entries stay in it and are skipped until Clear.
    Source* source = nullptr;
    for (auto& s : _criAtomSourceList)
        if (s.alive() && IsFree(*s)) {
            source = s.get();
            break;
        }
    if (!source) {
        source = AddSourceWithFader();
        _criAtomSourceList.emplace_back(source);
    }
    source->player().detach_fader();
    source->player().attach_fader();
    // The caller's volume is scaled by the sound and main volumes: 0.5 with sound 0.8 and main 0.5
    // plays at 0.2. No stop of a current sound is asked for, because the source is free.
    return Play(source, cueSheet, cueName, volume * get_RealSoundVolume(), loop, false, startTime, fadeInTime,
                std::move(overCallback), delayTime);
}

SoundManager::Source* SoundManager::PlayStoryVoice(const std::string& cueSheet, const std::string& cueName,
                                                   float volume, bool loop, float startTime, float fadeInTime,
                                                   Callback overCallback) {
    ENGINE_PATCH(&SoundManager::PlayStoryVoice, cueSheet, cueName, volume, loop, startTime, fadeInTime, overCallback);
    // There is one voice source, so a new line replaces the one being spoken: Play is told to stop
    // the current sound, and that also cancels the earlier line's callback.
    auto* voice = _atomSourceStoryVoice.live();
    if (!voice) return nullptr;
    voice->player().detach_fader();
    voice->player().attach_fader();
    return Play(voice, cueSheet, cueName, volume * get_RealVoiceVolume(), loop, true, startTime, fadeInTime,
                std::move(overCallback), 0);
}

void SoundManager::StopStoryVoice() {
    ENGINE_PATCH(&SoundManager::StopStoryVoice);
    if (auto* voice = _atomSourceStoryVoice.live()) voice->stop();
}

// Adds up the absolute levels of all spectrum bands. The result is a sum and not an average, so
// bands of 0.1, 0.2 and 0.3 give 0.6. It is 0 whenever the voice is not playing or the analyzer is
// gone.
float SoundManager::GetStoryVoiceLevel() {
    ENGINE_PATCH(&SoundManager::GetStoryVoiceLevel);
    auto* voice = _atomSourceStoryVoice.live();
    if (!voice || voice->status() != audio::Status::playing || !analyzer_StoryVoice) return 0;
    // The buffer is a field the scripts can reach, so its size is restored before the analyzer
    // fills it.
    levelData_StoryVoice.resize(audio::spectrum_bands);
    analyzer_StoryVoice->spectrum_levels(levelData_StoryVoice);
    float sum = 0;
    for (float v : levelData_StoryVoice) sum += std::abs(v);
    return sum;
}

// ---- stopping ----

void SoundManager::StopSound(Source* criAtomSource, float fadeOutTime) {
    ENGINE_PATCH(&SoundManager::StopSound, criAtomSource, fadeOutTime);
    // Scripts can hold on to a source longer than it lives, so null and destroyed ones are
    // ignored.
    if (!criAtomSource || criAtomSource->destroyed()) return;
    criAtomSource->player().set_fade_out_time(int(WholeMs(fadeOutTime)));
    criAtomSource->stop();
}

// Stops every listed source set to this cue, not just the first. Music and story voice are not in
// the list and are left alone.
void SoundManager::StopSoundByName(const std::string& cueSheet, const std::string& cueName, float fadeOutTime) {
    ENGINE_PATCH(&SoundManager::StopSoundByName, cueSheet, cueName, fadeOutTime);
    for (auto& s : _criAtomSourceList)
        if (s.alive() && s->cue_sheet == cueSheet && s->cue_name == cueName) StopSound(s.get(), fadeOutTime);
}

// Covers only the sources made by PlayCustomSound; music and story voice have their own stop
// calls.
void SoundManager::StopAllSound() {
    ENGINE_PATCH(&SoundManager::StopAllSound);
    for (auto& s : _criAtomSourceList)
        if (s.alive()) s->stop();
}

// Cancels only the callback; the sound itself plays on.
void SoundManager::StopEndCallbackCoroutine(Source* atomSource) {
    ENGINE_PATCH(&SoundManager::StopEndCallbackCoroutine, atomSource);
    if (!atomSource || atomSource->destroyed()) return;
    StopEndRoutine(atomSource->instance_id());
}

// Forgets the listed sources and cancels all waiting callbacks, those of the story voice included.
// No source is stopped here, and one dropped from the list is no longer reached by StopAllSound,
// StopSoundByName or the volume setters.
void SoundManager::Clear() {
    ENGINE_PATCH(&SoundManager::Clear);
    _criAtomSourceList.clear();
    for (auto& [key, routine] : _playEndCoroutines) engine::stop_routine(routine);
    _playEndCoroutines.clear();
}

// ---- volumes and speed ----

float SoundManager::get_MainVolume() const {
    ENGINE_PATCH(&SoundManager::get_MainVolume);
    return _mainVolume;
}

void SoundManager::set_MainVolume(float v) {
    ENGINE_PATCH(&SoundManager::set_MainVolume, v);
    // Stored before the sources are updated, because the getters below multiply by this field.
    // Values outside 0 to 1 are clamped, so 1.5 becomes 1.
    _mainVolume = std::clamp(v, 0.0f, 1.0f);
    if (auto* bgm = _atomSourceBGM.live()) bgm->set_volume(get_RealBgmVolume());
    if (auto* voice = _atomSourceStoryVoice.live()) voice->set_volume(get_RealVoiceVolume());
    for (auto& s : _criAtomSourceList)
        if (s.alive()) s->set_volume(get_RealSoundVolume());
}

float SoundManager::get_BgmVolume() const {
    ENGINE_PATCH(&SoundManager::get_BgmVolume);
    return _bgmVolume;
}

void SoundManager::set_BgmVolume(float v) {
    ENGINE_PATCH(&SoundManager::set_BgmVolume, v);
    _bgmVolume = std::clamp(v, 0.0f, 1.0f);
    if (auto* bgm = _atomSourceBGM.live()) bgm->set_volume(get_RealBgmVolume());
}

float SoundManager::get_SoundVolume() const {
    ENGINE_PATCH(&SoundManager::get_SoundVolume);
    return _soundVolume;
}

void SoundManager::set_SoundVolume(float v) {
    ENGINE_PATCH(&SoundManager::set_SoundVolume, v);
    _soundVolume = std::clamp(v, 0.0f, 1.0f);
    for (auto& s : _criAtomSourceList)
        if (s.alive()) s->set_volume(get_RealSoundVolume());
}

float SoundManager::get_VoiceVolume() const {
    ENGINE_PATCH(&SoundManager::get_VoiceVolume);
    return _voiceVolume;
}

void SoundManager::set_VoiceVolume(float v) {
    ENGINE_PATCH(&SoundManager::set_VoiceVolume, v);
    _voiceVolume = std::clamp(v, 0.0f, 1.0f);
    if (auto* voice = _atomSourceStoryVoice.live()) voice->set_volume(get_RealVoiceVolume());
}

float SoundManager::get_Speed() const {
    ENGINE_PATCH(&SoundManager::get_Speed);
    return _speed;
}

void SoundManager::set_Speed(float v) {
    ENGINE_PATCH(&SoundManager::set_Speed, v);
    // The range keeps the stretch ratio in Play between 0.25 and 2 and rules out a division by
    // zero. Nothing is sent to the players here; the value is read at the next Play.
    _speed = std::clamp(v, 0.5f, 4.0f);
}

float SoundManager::get_RealBgmVolume() const {
    ENGINE_PATCH(&SoundManager::get_RealBgmVolume);
    // Music is held at 0.8 of its nominal volume: with both settings at 1 it plays at 0.8, and
    // with main at 0.5 at 0.4.
    return _bgmVolume * _mainVolume * 0.8f;
}

float SoundManager::get_RealSoundVolume() const {
    ENGINE_PATCH(&SoundManager::get_RealSoundVolume);
    return _soundVolume * _mainVolume;
}

float SoundManager::get_RealVoiceVolume() const {
    ENGINE_PATCH(&SoundManager::get_RealVoiceVolume);
    return _voiceVolume * _mainVolume;
}

// ---- application events ----

void SoundManager::on_application_focus(bool focus) {
    ENGINE_PATCH(&SoundManager::on_application_focus, focus);
    // The flag is inverted because losing focus means pausing. Only the music is affected.
    if (auto* bgm = _atomSourceBGM.live()) bgm->pause(!focus);
}

void SoundManager::on_application_pause(bool pause) {
    ENGINE_PATCH(&SoundManager::on_application_pause, pause);
    if (!audio::System::get().cue_sheets_loading()) return;
    if (auto* bgm = _atomSourceBGM.live()) bgm->pause(pause);
}

void SoundManager::on_destroy() {
    ENGINE_PATCH(&SoundManager::on_destroy);
    // The analyzer is null when creation failed before it was made. It is detached before the
    // reference is dropped, and the null then makes GetStoryVoiceLevel return 0.
    if (analyzer_StoryVoice) {
        analyzer_StoryVoice->detach();
        analyzer_StoryVoice = nullptr;
    }
}

// ---- registry ----

namespace {
// Overloads for the arguments the scripts may leave out.
using SM = SoundManager;
using Str = std::string;
using Cb = SM::Callback;
// A method pointer does not carry default arguments, so each shorter call needs a function of its
// own. The number in a name is how many arguments the script passes; the rest take the defaults of
// the method's declaration. A change to a parameter list must be repeated here.
void PlayBGM_2(SM* m, Str s, Str c) { m->PlayBGM(s, c); }
void PlayBGM_3(SM* m, Str s, Str c, float v) { m->PlayBGM(s, c, v); }
void PlayBGM_4(SM* m, Str s, Str c, float v, bool l) { m->PlayBGM(s, c, v, l); }
void PlayBGM_5(SM* m, Str s, Str c, float v, bool l, bool sc) { m->PlayBGM(s, c, v, l, sc); }
void PlayBGM_6(SM* m, Str s, Str c, float v, bool l, bool sc, float st) { m->PlayBGM(s, c, v, l, sc, st); }
void StopBGM_0(SM* m) { m->StopBGM(); }
SM::Source* Custom_2(SM* m, Str s, Str c) { return m->PlayCustomSound(s, c); }
SM::Source* Custom_3(SM* m, Str s, Str c, float v) { return m->PlayCustomSound(s, c, v); }
SM::Source* Custom_4(SM* m, Str s, Str c, float v, bool l) { return m->PlayCustomSound(s, c, v, l); }
SM::Source* Custom_5(SM* m, Str s, Str c, float v, bool l, float st) { return m->PlayCustomSound(s, c, v, l, st); }
SM::Source* Custom_6(SM* m, Str s, Str c, float v, bool l, float st, float fi) {
    return m->PlayCustomSound(s, c, v, l, st, fi);
}
// The longest short form: only the delay is left to its default.
SM::Source* Custom_7(SM* m, Str s, Str c, float v, bool l, float st, float fi, Cb cb) {
    return m->PlayCustomSound(s, c, v, l, st, fi, std::move(cb));
}
// The voice forms stop at six arguments, since the seventh, the callback, already makes the full
// call.
SM::Source* Voice_2(SM* m, Str s, Str c) { return m->PlayStoryVoice(s, c); }
SM::Source* Voice_3(SM* m, Str s, Str c, float v) { return m->PlayStoryVoice(s, c, v); }
SM::Source* Voice_4(SM* m, Str s, Str c, float v, bool l) { return m->PlayStoryVoice(s, c, v, l); }
SM::Source* Voice_5(SM* m, Str s, Str c, float v, bool l, float st) { return m->PlayStoryVoice(s, c, v, l, st); }
SM::Source* Voice_6(SM* m, Str s, Str c, float v, bool l, float st, float fi) {
    return m->PlayStoryVoice(s, c, v, l, st, fi);
}
void StopSound_1(SM* m, SM::Source* s) { m->StopSound(s); }
void StopSoundByName_2(SM* m, Str s, Str c) { m->StopSoundByName(s, c); }
}  // namespace

// Runs once; the flag is set before the work, so a repeated or nested call returns without
// registering the types again.
void register_sound_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // Comes first because the fields and methods registered below hand audio sources to the
    // scripts.
    engine::register_audio_source_type();
    using engine::reflect::Class;
    // The forms of one method share a single script name, the full one listed first and the
    // shorter ones after it. A new short form needs both its function above and its line here. The
    // three Real volumes have no setter, as they are computed from the stored ones.
    Class<SM>::make<engine::Behaviour>("SoundManager")
        .static_method<&SM::Init>("Init")
        .static_property<&SM::get_Instance>("Instance")
        .field<&SM::_atomSourceBGM>("_atomSourceBGM")
        .field<&SM::_atomSourceStoryVoice>("_atomSourceStoryVoice")
        .field<&SM::analyzer_StoryVoice>("analyzer_StoryVoice")
        .field<&SM::levelData_StoryVoice>("levelData_StoryVoice")
        .method<&SM::LoadAllSound>("LoadAllSound")
        .method<&SM::UnloadCueSheet>("UnloadCueSheet")
        .method<&SM::PlayBGM>("PlayBGM")
        .method<&PlayBGM_2, &SM::PlayBGM>("PlayBGM")
        .method<&PlayBGM_3, &SM::PlayBGM>("PlayBGM")
        .method<&PlayBGM_4, &SM::PlayBGM>("PlayBGM")
        .method<&PlayBGM_5, &SM::PlayBGM>("PlayBGM")
        .method<&PlayBGM_6, &SM::PlayBGM>("PlayBGM")
        .method<&SM::StopBGM>("StopBGM")
        .method<&StopBGM_0, &SM::StopBGM>("StopBGM")
        .method<&SM::PauseBGM>("PauseBGM")
        .method<&SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_2, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_3, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_4, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_5, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_6, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&Custom_7, &SM::PlayCustomSound>("PlayCustomSound")
        .method<&SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&Voice_2, &SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&Voice_3, &SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&Voice_4, &SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&Voice_5, &SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&Voice_6, &SM::PlayStoryVoice>("PlayStoryVoice")
        .method<&SM::StopStoryVoice>("StopStoryVoice")
        .method<&SM::GetStoryVoiceLevel>("GetStoryVoiceLevel")
        .method<&SM::StopSound>("StopSound")
        .method<&StopSound_1, &SM::StopSound>("StopSound")
        .method<&SM::StopSoundByName>("StopSoundByName")
        .method<&StopSoundByName_2, &SM::StopSoundByName>("StopSoundByName")
        .method<&SM::StopAllSound>("StopAllSound")
        .method<&SM::StopEndCallbackCoroutine>("StopEndCallbackCoroutine")
        .method<&SM::Clear>("Clear")
        .property<&SM::get_MainVolume, &SM::set_MainVolume>("MainVolume")
        .property<&SM::get_BgmVolume, &SM::set_BgmVolume>("BgmVolume")
        .property<&SM::get_SoundVolume, &SM::set_SoundVolume>("SoundVolume")
        .property<&SM::get_VoiceVolume, &SM::set_VoiceVolume>("VoiceVolume")
        .property<&SM::get_Speed, &SM::set_Speed>("Speed")
        .property<&SM::get_RealBgmVolume>("RealBgmVolume")
        .property<&SM::get_RealSoundVolume>("RealSoundVolume")
        .property<&SM::get_RealVoiceVolume>("RealVoiceVolume")
        .method<&SM::awake>("Awake")
        .method<&SM::on_application_focus>("OnApplicationFocus")
        .method<&SM::on_application_pause>("OnApplicationPause")
        .method<&SM::on_destroy>("OnDestroy");
}
