/*
 * Keeps the state of a headless web view and passes close requests and page messages to its
 * handlers; once closed or destroyed it accepts neither.
 */
#include "engine/webview/web_view.h"

#include <algorithm>

#include "engine/scene/world.h"

namespace engine {

void WebView::show(bool fade, bool slide, float duration) {
    visible_ = true;
    show_fade_ = fade;
    show_slide_ = slide;
    show_duration_ = duration;
}

void WebView::on_destroy() {
    // The handlers die with these locals, after the members are already empty, so code run by
    // releasing their captures finds no handler set.
    auto close = std::move(on_should_close);
    auto message = std::move(on_message);
    on_should_close = nullptr;
    on_message = nullptr;
}

bool WebView::request_close() {
    if (closed_ || destroyed()) return false;
    if (on_should_close && !on_should_close()) return false;
    closed_ = true;
    visible_ = false;
    World::get().destroy(this);
    return true;
}

bool WebView::post_message(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos || closed_ || destroyed()) return false;
    WebViewMessage m;
    m.scheme = url.substr(0, sep);
    if (std::find(schemes_.begin(), schemes_.end(), m.scheme) == schemes_.end()) return false;
    auto rest = url.substr(sep + 3);
    m.path = rest.substr(0, rest.find('?'));
    m.raw = url;
    if (on_message) on_message(m);
    return true;
}

}  // namespace engine
