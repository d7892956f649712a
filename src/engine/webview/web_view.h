#pragma once
// A minimal in-app web view: headless, it records what it was asked (frame, URL, toolbar,
// showing) and lets the player or a test act as the page and the user: a close request and
// page messages sent as "<scheme>://<path>?<args>".
#include <functional>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/component.h"

namespace engine {

struct WebViewMessage {
    std::string scheme;
    std::string path;
    std::string raw;  // the whole message URL
};

class WebView : public Behaviour {
public:
    void set_frame(Rect r) { frame_ = r; }
    Rect frame() const { return frame_; }
    void load(const std::string& url) { loaded_urls_.push_back(url); }
    const std::vector<std::string>& loaded_urls() const { return loaded_urls_; }

    struct Toolbar {
        bool shown = false;
        bool on_top = true;
        bool animated = false;
        bool adjust_inset = false;
    };
    void show_toolbar(bool on_top, bool animated, bool adjust_inset) { toolbar_ = {true, on_top, animated, adjust_inset}; }
    const Toolbar& toolbar() const { return toolbar_; }

    // fade: fade in; edge: slide in from an edge (none here); duration of the transition.
    void show(bool fade, bool slide, float duration);
    bool visible() const { return visible_; }
    bool show_fade() const { return show_fade_; }
    bool show_slide() const { return show_slide_; }
    float show_duration() const { return show_duration_; }

    // Only messages of an added scheme reach on_message.
    void add_url_scheme(std::string scheme) { schemes_.push_back(std::move(scheme)); }

    // Asked when the view wants to close; true lets it close. No handler lets it close.
    std::function<bool()> on_should_close;
    std::function<void(const WebViewMessage&)> on_message;

    // The user's close request: when allowed the view hides and its component is destroyed.
    bool request_close();
    // The page's message; false when its scheme is not one the view listens to.
    bool post_message(const std::string& url);
    bool closed() const { return closed_; }

    // Drops the handlers, which may hold references back to this view.
    void on_destroy() override;

private:
    Rect frame_{};
    std::vector<std::string> loaded_urls_;
    Toolbar toolbar_;
    bool visible_ = false;
    bool show_fade_ = false;
    bool show_slide_ = false;
    float show_duration_ = 0;
    bool closed_ = false;
    std::vector<std::string> schemes_;
};

}  // namespace engine
