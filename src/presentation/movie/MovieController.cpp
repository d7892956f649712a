/*
 * Plays one movie at a time through the UI movie controller on the same object. A path set
 * beforehand goes through start and a script's request through Play; both call Init, which finds
 * the player and hooks its status callback. Play stores the flags and the completion callback that
 * OnMovieStatusChange reads when the player reports the end. The player belongs to the controller
 * component, so the pointer kept here is used only beside a check of that component.
 */
#include "presentation/movie/MovieController.h"

#include <stdexcept>
#include <utility>

#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "presentation/sound/SoundManager.h"
#include "resources/AssetBundleManager.h"

void MovieController::Init() {
    // Done only once both are known: a controller or player found missing is looked for again
    // at the next play.
    if (_criMovieCtrl.alive() && _criPlayer) return;
    _criMovieCtrl = game_object()->get_component<engine::movie::UiMovieController>();
    if (!_criMovieCtrl) return;
    _criPlayer = &_criMovieCtrl->player();
    // The address kept from last time is only compared, never followed. Finding the same player
    // again would otherwise leave two callbacks on it.
    if (statusPlayer_ == _criPlayer) _criPlayer->remove_status_callback(statusToken_);
    statusToken_ = _criPlayer->add_status_callback([this](engine::movie::Status s) { OnMovieStatusChange(s); });
    statusPlayer_ = _criPlayer;
}

void MovieController::start() {
    ENGINE_PATCH(&MovieController::start);
    Init();
    if (MoviePath.empty()) return;
    if (!_criMovieCtrl.alive())
        throw std::runtime_error("MovieController, MoviePath \"" + MoviePath +
                                 "\" is set but the object has no UiMovieController");
    Play(MoviePath, _criMovieCtrl->loop, {}, PauseAtLastFrame);
}

void MovieController::Play(const std::string& shortPath, bool isLoop, Callback completeCallback, bool pauseAtLastFrame) {
    ENGINE_PATCH(&MovieController::Play, shortPath, isLoop, completeCallback, pauseAtLastFrame);
    Init();
    if (!_criMovieCtrl.alive() || !_criPlayer) return;
    // Anything this stop reports while it runs still meets the previous movie's callback and loop
    // flag, since both are replaced further down.
    _criMovieCtrl->stop();
    _completeCallback = std::move(completeCallback);
    auto* abm = AssetBundleManager::Instance.live();
    if (!abm) throw std::runtime_error("MovieController.Play, the bundle manager does not exist");
    const std::string path = abm->GetBinPath("video/" + shortPath, ".usm");
    float volume = 1;
    if (auto* sound = SoundManager::get_Instance(); sound && !sound->destroyed()) volume = sound->get_MainVolume();
    _criPlayer->set_volume(volume);
    _criPlayer->set_file(path);
    _criPlayer->set_loop(isLoop);
    _loop = isLoop;
    _criMovieCtrl->play();
    // Overwritten by each play: a script call that leaves the argument out turns off a true set on
    // the field.
    PauseAtLastFrame = pauseAtLastFrame;
}

void MovieController::Stop() {
    ENGINE_PATCH(&MovieController::Stop);
    if (_criMovieCtrl.alive() && _criPlayer) _criMovieCtrl->stop();
}

void MovieController::OnMovieStatusChange(engine::movie::Status status) {
    if (status != engine::movie::Status::play_end) return;
    // A looping movie, or one held on its last frame, is not stopped here, yet the callback below
    // still runs for it.
    if (!PauseAtLastFrame && !_loop) Stop();
    // Taken before it runs: a callback that plays the next movie stores that movie's callback.
    if (auto callback = std::exchange(_completeCallback, nullptr)) callback();
}

void MovieController::on_destroy() {
    ENGINE_PATCH(&MovieController::on_destroy);
    if (_criMovieCtrl && _criPlayer) _criPlayer->dispose();
    _criPlayer = nullptr;
}

namespace {
using MC = MovieController;
// A pointer to Play carries no default arguments, so each shorter script call needs a function
// that fills in the rest.
void Play_1(MC* m, std::string p) { m->Play(p); }
void Play_2(MC* m, std::string p, bool loop) { m->Play(p, loop); }
void Play_3(MC* m, std::string p, bool loop, MC::Callback cb) { m->Play(p, loop, std::move(cb)); }
}  // namespace

void register_movie_controller_types() {
    static bool done = false;
    if (done) return;
    // Set before the other registrations run, so one that leads back here returns at once.
    done = true;
    engine::movie::register_movie_types();
    register_sound_types();
    using engine::reflect::Class;
    Class<MC>::make<engine::Behaviour>("MovieController")
        .field<&MC::MoviePath>("MoviePath", true)
        .field<&MC::PauseAtLastFrame>("PauseAtLastFrame", true)
        .method<&MC::Play>("Play")
        .method<&Play_1, &MC::Play>("Play")
        .method<&Play_2, &MC::Play>("Play")
        .method<&Play_3, &MC::Play>("Play")
        .method<&MC::Stop>("Stop")
        .method<&MC::start>("Start")
        .method<&MC::on_destroy>("OnDestroy");
}
