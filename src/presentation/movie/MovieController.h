#pragma once
// Plays a movie file on a UI image through the movie middleware's UI controller on the same
// object: the file comes from the bundle manager ("video/<name>.usm"), the volume from the sound
// service; the last frame may stay on screen, and a script callback runs at the movie's end.
#include <functional>
#include <string>

#include "engine/movie/movie.h"
#include "engine/object/component.h"

class MovieController : public engine::Behaviour {
    ENGINE_CLASS(MovieController)
public:
    using Callback = std::function<void()>;

    // ---- fields in declaration order ----
    std::string MoviePath;
    bool PauseAtLastFrame = false;
    engine::Ref<engine::movie::UiMovieController> _criMovieCtrl;
    engine::movie::Player* _criPlayer = nullptr;
    Callback _completeCallback;
    bool _loop = false;

    void Play(const std::string& shortPath, bool isLoop = false, Callback completeCallback = {},
              bool pauseAtLastFrame = false);
    void Stop();

    void start() override;
    void on_destroy() override;

private:
    void Init();
    void OnMovieStatusChange(engine::movie::Status status);
    // The player the status callback was added to, and its token there.
    engine::movie::Player* statusPlayer_ = nullptr;
    int statusToken_ = 0;
};

void register_movie_controller_types();
