/*
 * Turns a text script into a list of events sorted by frame, then replays it into the input state
 * one frame at a time. Parsing expands taps and drags into plain down, move and up events and
 * checks each finger's sequence, so replay can work without reporting errors. Replay keeps a
 * cursor into the list and the set of touches currently held, both carried from call to call. It
 * must therefore be called with rising frame numbers, and an instance plays its script once.
 */
#include "engine/app/scripted_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "engine/log/log.h"

namespace engine {

namespace {

// The words are views into the line and live only as long as its text. A carriage return counts as
// a blank, so files with Windows line ends parse the same.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be used up: "12px" is refused although it starts with a number. Infinity and
// NaN, which from_chars accepts for floating types, are refused as well.
template <class T>
bool number(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(out);
    return true;
}

}  // namespace

std::optional<ScriptedInput> ScriptedInput::parse(std::string_view text, std::string& error) {
    using Kind = ScriptedInputEvent::Kind;
    std::vector<ScriptedInputEvent> events;
    int line_no = 0;
    // Captures line_no by reference, so the message names whichever line is current when it is
    // called.
    auto bad = [&](const std::string& why) {
        error = fmt::format("line {}: {}", line_no, why);
        return std::nullopt;
    };
    size_t pos = 0;
    // Setting pos one past the line end finishes the loop after a last line without a newline. A
    // text that does end in one gives an extra empty line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // Comments are cut before splitting, so they may follow an event; blank and comment lines
        // still count in the numbering.
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto w = words_of(line);
        if (w.empty()) continue;
        long frame = 0;
        if (!number(w[0], frame) || frame < 0) return bad(fmt::format("'{}' is not a frame number", clip_for_log(w[0])));
        if (w.size() < 2) return bad("an event needs a kind: down, move, up, tap, drag or wheel");
        std::string_view kind = w[1];
        // Reads two words without a bounds check, so each caller tests the word count first.
        auto point = [&](size_t at, Vector2& out) {
            return number(w[at], out.x) && number(w[at + 1], out.y);
        };
        ScriptedInputEvent e;
        e.frame = frame;
        e.line = line_no;
        if (kind == "down" || kind == "move" || kind == "up") {
            if (w.size() != 4 && w.size() != 5) return bad(fmt::format("{} needs <x> <y> [finger]", kind));
            if (!point(2, e.position)) return bad("the point needs two numbers");
            if (w.size() == 5 && (!number(w[4], e.finger) || e.finger < 0))
                return bad(fmt::format("'{}' is not a finger number", clip_for_log(w[4])));
            e.kind = kind == "down" ? Kind::down : kind == "move" ? Kind::move : Kind::up;
            events.push_back(e);
        } else if (kind == "tap") {
            if (w.size() != 4) return bad("tap needs <x> <y>");
            if (!point(2, e.position)) return bad("the point needs two numbers");
            e.kind = Kind::down;
            events.push_back(e);
            // The up gets a frame of its own because a finger may have one event per frame: a tap
            // at frame 7 goes down in 7 and up in 8.
            e.kind = Kind::up;
            e.frame = frame + 1;
            events.push_back(e);
        } else if (kind == "drag") {
            Vector2 from{}, to{};
            int frames = 0;
            if (w.size() != 7) return bad("drag needs <x1> <y1> <x2> <y2> <frames>");
            if (!point(2, from) || !point(4, to)) return bad("the points need two numbers each");
            if (!number(w[6], frames) || frames < 1) return bad("drag needs at least 1 frame");
            e.kind = Kind::down;
            e.position = from;
            events.push_back(e);
            // A drag from x 10 to x 110 over 4 frames, starting at frame 5, goes down at 10 in
            // frame 5, moves to 35, 60, 85 and 110 in frames 6 to 9, and lifts at 110 in frame 10.
            for (int i = 1; i <= frames; ++i) {
                float t = float(i) / float(frames);
                e.kind = Kind::move;
                e.frame = frame + i;
                e.position = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
                events.push_back(e);
            }
            e.kind = Kind::up;
            e.frame = frame + frames + 1;
            e.position = to;
            events.push_back(e);
        } else if (kind == "wheel") {
            if (w.size() != 3 || !number(w[2], e.wheel)) return bad("wheel needs <dy>");
            e.kind = Kind::wheel;
            events.push_back(e);
        } else {
            return bad(fmt::format("unknown event '{}' (down, move, up, tap, drag or wheel)", clip_for_log(kind)));
        }
    }
    // Lines may come in any frame order, and expanded taps and drags can overlap later lines. The
    // stable sort keeps text order within a frame.
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
    // The fingers must add up, frame by frame.
    std::set<int> down;
    // Frame and finger pairs already used. A tap at frame 10 also occupies frame 11, so the same
    // finger can tap again from frame 12 at the earliest.
    std::set<std::pair<long, int>> seen;
    for (auto& e : events) {
        // Points the error message at the line the event came from, since the reading loop has
        // left line_no at the end of the text.
        line_no = e.line;
        if (e.kind == Kind::wheel) continue;
        if (!seen.emplace(e.frame, e.finger).second)
            return bad(fmt::format("finger {} has two events in frame {}", e.finger, e.frame));
        // A down needs a lifted finger, a move or up a held one. A finger still down at the end of
        // the script is accepted.
        bool held = down.count(e.finger) != 0;
        if (e.kind == Kind::down && held) return bad(fmt::format("finger {} is already down in frame {}", e.finger, e.frame));
        if (e.kind != Kind::down && !held) return bad(fmt::format("finger {} is not down in frame {}", e.finger, e.frame));
        if (e.kind == Kind::down) down.insert(e.finger);
        if (e.kind == Kind::up) down.erase(e.finger);
    }
    ScriptedInput out;
    out.events_ = std::move(events);
    return out;
}

std::optional<ScriptedInput> ScriptedInput::load(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An empty file is no error: it leaves the stream good and parses to a script without events.
    if (!in) {
        error = "cannot be read";
        return std::nullopt;
    }
    return parse(text.str(), error);
}

void ScriptedInput::apply(long frame, Input& input) {
    using Kind = ScriptedInputEvent::Kind;
    // An ended touch was reported in the previous call, so it goes now; the remaining ones count
    // as stationary until an event of this frame says otherwise.
    std::erase_if(held_, [](const Touch& t) { return t.phase == TouchPhase::ended; });
    for (auto& t : held_) t.phase = TouchPhase::stationary;
    while (next_ < events_.size() && events_[next_].frame < frame) ++next_;  // frames already gone
    for (; next_ < events_.size() && events_[next_].frame == frame; ++next_) {
        auto& e = events_[next_];
        if (e.kind == Kind::wheel) {
            // Sets rather than adds, so the last of several wheel events in one frame counts.
            input.set_mouse_scroll_delta({0, e.wheel});
            continue;
        }
        // When frames were skipped, the finger's down may have been skipped too; a move or up that
        // finds no held touch is then ignored.
        auto it = std::find_if(held_.begin(), held_.end(), [&](const Touch& t) { return t.finger_id == e.finger; });
        if (e.kind == Kind::down) {
            held_.push_back({e.finger, e.position, TouchPhase::began});
        } else if (it != held_.end()) {
            it->position = e.position;
            it->phase = e.kind == Kind::up ? TouchPhase::ended : TouchPhase::moved;
        }
    }
    // With no finger held, the touches and mouse position already in the input are left alone.
    if (held_.empty()) return;
    input.set_touches(held_);
    // The mouse follows the finger held longest, the same first touch that the input's mouse
    // simulation reads, and stays at that point after the finger lifts.
    input.set_mouse_position(held_.front().position);
}

}  // namespace engine
