// The general members of CUtil: objects, layers, texts and numbers, paths and files, device.
#include "core/CUtil.h"
#include "core/Utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/json/json.h"
#include "engine/reflect/patch.h"
#include "engine/scene/world.h"
#include "engine/webview/web_view.h"

using engine::GameObject;
using engine::Transform;
using engine::reflect::Value;

namespace {

// ---- UTF-8 and UTF-16 ----

// The next code point of s from i (advanced); a byte that starts no valid sequence reads as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length: 0xE4 >> 4 is 14, so three bytes. Continuation bytes
    // and bytes from 0xF8 up match no case and give 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A failure consumes one byte only, so reading resumes at the next possible lead byte and
    // callers' loops always advance. A three-byte sequence cut after two bytes therefore yields
    // two U+FFFD.
    if (len == 0 || i + size_t(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((c >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may encode, indexed by length. It rejects overlong
    // forms: C0 80 would decode to 0, below the 0x80 that two bytes need.
    static constexpr char32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_of[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += size_t(len);
    return cp;
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper bits 0x3D and lower bits 0x200 give D83D DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}


// A lone surrogate (a cut pair) becomes U+FFFD.
std::string to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high surrogate directly followed by a low one forms a pair, and the extra ++i
        // then skips the low half. The bounds test comes before s[i + 1] is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it. The casts matter because
// std::isspace is undefined for negative char values.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Needs a live go; the callers check that first. The queue holds plain pointers and children are
// read after fn has run on their parent, so fn must not destroy objects of the tree.
void visit_breadth_first(GameObject* go, const std::function<void(GameObject*)>& fn) {
    std::deque<GameObject*> queue{go};
    while (!queue.empty()) {
        GameObject* g = queue.front();
        queue.pop_front();
        fn(g);
        for (auto& c : g->transform()->children()) queue.push_back(c.get());
    }
}

// Matches names[level] against the children of node, depth first with backtracking: if two active
// children are called "a" and only the second has a "b", "a/b" is still found. The start node's
// own name is not compared.
bool find_chain(Transform* node, const std::vector<std::string_view>& names, size_t level, Transform*& found) {
    if (level == names.size()) {
        found = node;
        return true;
    }
    for (auto& c : node->children()) {
        if (!c->active_in_hierarchy() || c->name() != names[level]) continue;
        if (find_chain(c->transform(), names, level + 1, found)) return true;
    }
    return false;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("CUtil.ReadFileText, NOT found file " + path);
    std::stringstream ss;
    // Streaming an empty file sets the fail bit of ss, not of in, so an empty file passes the test
    // below and reads as an empty text.
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("CUtil.ReadFileText, cannot read file " + path);
    return ss.str();
}

// Text of a file in UTF-16 or UTF-32 (by its byte-order mark) as UTF-8.
std::string decode_wide(std::string_view bytes, int unit, bool big_endian) {
    std::string out;
    auto unit_at = [&](size_t i) {
        uint32_t v = 0;
        for (int k = 0; k < unit; ++k) {
            // The most significant byte is taken first: index k for big endian, counted from the
            // end of the unit for little endian. The bytes 41 00 read as little endian give
            // 0x0041.
            auto b = static_cast<unsigned char>(bytes[i + size_t(big_endian ? k : unit - 1 - k)]);
            v = (v << 8) | b;
        }
        return v;
    };
    if (unit == 4) {
        // Bytes left over after the last whole unit are dropped, here and in the 16-bit loop.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t cp = unit_at(i);
            append_utf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
        }
        return out;
    }
    // The 16-bit units are gathered before the conversion because to_utf8 must see both halves of
    // a surrogate pair together.
    std::u16string units;
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) units += char16_t(unit_at(i));
    return to_utf8(units);
}

// Needs at least one argument, since C++ has no arrays of length zero.
template <class... A>
std::string fmt_text(std::string_view f, const A&... args) {
    const FormatArg list[] = {FormatArg(args)...};
    return CompositeFormat(f, list);
}

std::vector<FormatArg> format_args(const std::vector<Value>& args) {
    std::vector<FormatArg> out;
    out.reserve(args.size());
    for (auto& a : args) out.emplace_back(a);
    return out;
}

// The WebView state of one OpenUrlInWebView call.
struct WebViewState {
    // May be dead, when the caller gave no object. The message handler tells by it whether carrier
    // was made for the view or belongs to the caller.
    engine::Ref<GameObject> attachedObj;
    engine::Ref<GameObject> carrier;
    engine::Ref<engine::WebView> view;
};

}  // namespace

// ---- scene objects and components ----

GameObject* CUtil::CreateGameObject(const std::string& name, const std::vector<std::string>& types) {
    ENGINE_PATCH_STATIC(static_cast<GameObject* (*)(const std::string&, const std::vector<std::string>&)>(
                            &CUtil::CreateGameObject),
                        name, types);
    // A RectTransform takes the place of the plain transform, so it is made with the object.
    bool rect = std::find(types.begin(), types.end(), "RectTransform") != types.end();
    auto go = GameObject::create(name, rect);
    go->set_active(false);
    // An unknown type is reported by the engine and skipped.
    for (auto& t : types)
        if (t != "RectTransform") go->add_component(t);
    go->set_active(true);
    return go.get();
}

bool CUtil::CheckObj(const Value& v) {
    ENGINE_PATCH_STATIC(static_cast<bool (*)(const Value&)>(&CUtil::CheckObj), v);
    if (v.is_none()) return false;
    // A value can still hold a reference to an object that has been destroyed, so not being none
    // is not enough. Plain values such as 0 or false count as present.
    if (auto o = v.get_if<engine::Ref<engine::Object>>()) return o->alive();
    return true;
}

void CUtil::Destroy(GameObject* go) {
    ENGINE_PATCH_STATIC(&CUtil::Destroy, go);
    if (!CheckObj(go)) return;
    // The new name, the detachment and the layer change all come before engine::destroy, so from
    // here on a search by the old name or through the old parent no longer meets the object.
    go->set_name("_ignore_" + go->name() + "_" + FormatArg(float(engine::app().time().time)).to_text());
    // Inactive only through its parent: detaching would wake it, so it goes inactive itself.
    if (!go->active_in_hierarchy()) go->set_active(false);
    go->transform()->set_parent(nullptr, true);
    // No layer named "Hide": the layers stay (there is no layer to move to).
    if (int hide = GameObject::name_to_layer("Hide"); hide >= 0) SetLayer(go, hide, -1);
    engine::destroy(go);
}

void CUtil::ClearChild(Transform* t) {
    ENGINE_PATCH_STATIC(static_cast<void (*)(Transform*)>(&CUtil::ClearChild), t);
    if (!CheckObj(t) || !engine::app().is_playing()) return;
    // Destroy detaches each child at once, which shifts the children behind it. Counting down
    // leaves the lower indexes valid; counting up over three children would skip the second one.
    for (int i = t->child_count() - 1; i >= 0; --i) Destroy(t->child(i)->game_object());
}

void CUtil::MoveSubObj(Transform* trans, Transform* newParent) {
    ENGINE_PATCH_STATIC(&CUtil::MoveSubObj, trans, newParent);
    if (!CheckObj(trans) || !CheckObj(newParent)) return;
    // Walking from the last child and putting each one first keeps the order: A, B, C arrive as C,
    // then B C, then A B C, ahead of the children newParent already had.
    for (int i = trans->child_count() - 1; i >= 0; --i) {
        Transform* c = trans->child(i)->transform();
        c->set_parent(newParent, false);
        c->set_as_first_sibling();
    }
    // The emptied trans itself goes too, but only while the app is playing; otherwise it stays
    // behind without children.
    if (engine::app().is_playing()) engine::destroy(trans->game_object());
}

Transform* CUtil::FindActive(Transform* node, const std::string& path) {
    ENGINE_PATCH_STATIC(&CUtil::FindActive, node, path);
    if (!CheckObj(node)) return nullptr;
    std::vector<std::string_view> names;
    std::string_view rest = path;
    while (true) {
        auto slash = rest.find('/');
        // Without a further slash, the length npos takes the whole rest as the last name. Empty
        // parts are kept: "a//b" asks for a child with an empty name between the two.
        names.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    Transform* found = nullptr;
    return find_chain(node, names, 0, found) ? found : nullptr;
}

std::string CUtil::GetGameObjectPath(GameObject* go) {
    ENGINE_PATCH_STATIC(&CUtil::GetGameObjectPath, go);
    if (!CheckObj(go)) return {};
    std::string path = go->name();
    // Each ancestor's name goes in front, up to the root, so the result has the form
    // "root/panel/button" without a leading slash. Inactive objects count as well.
    for (Transform* p = go->transform()->parent(); p; p = p->parent()) path = p->game_object()->name() + "/" + path;
    return path;
}

// ---- layers and parenting ----

void CUtil::SetLayer(GameObject* go, int layer, int exceptLayer) {
    ENGINE_PATCH_STATIC(&CUtil::SetLayer, go, layer, exceptLayer);
    if (!CheckObj(go)) return;
    // An object in exceptLayer keeps its layer, yet the walk goes on into its children, which
    // still change.
    visit_breadth_first(go, [&](GameObject* g) {
        if (g->layer() != exceptLayer) g->set_layer(layer);
    });
}

void CUtil::SetLayerByName(GameObject* go, const std::string& layerName, const std::string& exceptLayerName) {
    ENGINE_PATCH_STATIC(&CUtil::SetLayerByName, go, layerName, exceptLayerName);
    // An empty name means no exception and is not looked up; -1 equals no object's layer, as in
    // the other calls of SetLayer that pass it.
    int except = exceptLayerName.empty() ? -1 : GameObject::name_to_layer(exceptLayerName);
    SetLayer(go, GameObject::name_to_layer(layerName), except);
}

void CUtil::ChangeLayer(GameObject* go, const std::string& sourceLayer, const std::string& targetLayer) {
    ENGINE_PATCH_STATIC(&CUtil::ChangeLayer, go, sourceLayer, targetLayer);
    if (!CheckObj(go)) return;
    int from = GameObject::name_to_layer(sourceLayer);
    int to = GameObject::name_to_layer(targetLayer);
    visit_breadth_first(go, [&](GameObject* g) {
        if (g->layer() == from) g->set_layer(to);
    });
}

void CUtil::HideLayer(GameObject* go, int layer, bool hide) {
    ENGINE_PATCH_STATIC(&CUtil::HideLayer, go, layer, hide);
    if (!CheckObj(go)) return;
    constexpr std::string_view suffix = "_hide";
    visit_breadth_first(go, [&](GameObject* g) {
        if ((g->layer() & layer) == 0) return;
        std::string name = GameObject::layer_to_name(g->layer());
        // Layers are paired by name: hiding takes "UI" to "UI_hide", showing takes it back. When
        // showing, a name without the suffix, or consisting of nothing else, is left alone, and so
        // is an object whose counterpart layer does not exist.
        std::string wanted;
        if (hide)
            wanted = name + std::string(suffix);
        else if (name.size() > suffix.size() && name.ends_with(suffix))
            wanted = name.substr(0, name.size() - suffix.size());
        else
            return;
        if (int l = GameObject::name_to_layer(wanted); l >= 0) g->set_layer(l);
    });
}

void CUtil::SetParentAndSameLayer(GameObject* go, GameObject* parent, const std::string& exceptLayerName) {
    ENGINE_PATCH_STATIC(&CUtil::SetParentAndSameLayer, go, parent, exceptLayerName);
    if (!CheckObj(go) || !CheckObj(parent)) return;
    go->transform()->set_parent(parent->transform(), true);
    // The layer of parent spreads over the whole subtree of go, except for objects that are
    // already in the excepted layer.
    SetLayer(go, parent->layer(), GameObject::name_to_layer(exceptLayerName));
}

void CUtil::SetParent(GameObject* go, GameObject* parent) {
    ENGINE_PATCH_STATIC(&CUtil::SetParent, go, parent);
    if (!CheckObj(go) || !CheckObj(parent)) return;
    go->transform()->set_parent(parent->transform(), true);
}

void CUtil::SetAsParentLayer(GameObject* go) {
    ENGINE_PATCH_STATIC(static_cast<void (*)(GameObject*)>(&CUtil::SetAsParentLayer), go);
    // An object at the root has no parent to take a layer from and stays as it is.
    if (!CheckObj(go) || !go->transform()->parent()) return;
    SetLayer(go, go->transform()->parent()->game_object()->layer(), -1);
}

// ---- text and numbers ----

int CUtil::GetStringLength(const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::GetStringLength, text);
    // Characters beyond U+FFFF count as two, so U+1F600 has length 2 here although it takes four
    // bytes in UTF-8.
    return int(to_utf16(text).size());
}

int CUtil::GetLenghToString(const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::GetLenghToString, text);
    int width = 0;
    // A display width: ASCII counts 1 and any other unit 2, so "a中" gives 3. A character made of a
    // surrogate pair counts 4.
    for (char16_t u : to_utf16(text)) width += u < 0x80 ? 1 : 2;
    return width;
}

int CUtil::GetFirstIndexOf(const std::string& text, const std::string& part) {
    ENGINE_PATCH_STATIC(&CUtil::GetFirstIndexOf, text, part);
    // An empty text answers -1 even for an empty part, which in any other text is found at 0.
    if (text.empty()) return -1;
    auto t = to_utf16(text);
    // Both sides are converted so that the position counts 16-bit units and fits Substring: in
    // "中a" the "a" is at 1, not at its byte offset 3.
    auto pos = t.find(to_utf16(part));
    return pos == std::u16string::npos ? -1 : int(pos);
}

int CUtil::GetLastIndexOf(const std::string& text, const std::string& part) {
    ENGINE_PATCH_STATIC(&CUtil::GetLastIndexOf, text, part);
    if (text.empty()) return -1;
    auto t = to_utf16(text);
    // An empty part is found at the end, so the answer is then the length of the text.
    auto pos = t.rfind(to_utf16(part));
    return pos == std::u16string::npos ? -1 : int(pos);
}

std::string CUtil::Substring(const std::string& text, int start, int length) {
    ENGINE_PATCH_STATIC(&CUtil::Substring, text, start, length);
    if (text.empty()) return {};
    auto t = to_utf16(text);
    // The signs are tested first, so the casts are exact, and adding as size_t avoids an int
    // overflow. A start equal to the length is allowed with length 0. An empty text has already
    // returned, whatever the range.
    if (start < 0 || length < 0 || size_t(start) + size_t(length) > t.size())
        throw std::out_of_range(fmt_text("CUtil.Substring, start {0} and length {1} lie outside a text of length {2}",
                                         start, length, t.size()));
    // A range that cuts through a surrogate pair leaves half of it, which to_utf8 turns into
    // U+FFFD.
    return to_utf8(std::u16string_view(t).substr(size_t(start), size_t(length)));
}

std::string CUtil::FormatText(const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::FormatText, text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Turns a backslash followed by n or r into the real control character, while a quote
        // gains a backslash. Other escapes such as \t, and a backslash at the very end, pass
        // unchanged. Working on bytes is enough because these ASCII values never occur inside a
        // multi-byte UTF-8 sequence.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out += text[++i] == 'n' ? '\n' : '\r';
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

std::string CUtil::FormatString(const std::string& format, const std::vector<Value>& args) {
    ENGINE_PATCH_STATIC(&CUtil::FormatString, format, args);
    auto list = format_args(args);
    return CompositeFormat(format, list);
}

std::string CUtil::FormatStringCustom(const std::string& format, const std::vector<Value>& args) {
    ENGINE_PATCH_STATIC(&CUtil::FormatStringCustom, format, args);
    auto list = format_args(args);
    return CompositeFormat(format, list, &customFormater);
}

// The result is UTF-8 again: the text goes to GB2312 and back, which leaves "?" wherever a
// character has no GB2312 form.
std::string CUtil::UTF8ToGB2312(const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::UTF8ToGB2312, text);
    struct Converter {
        iconv_t cd;
        Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {
            if (cd == iconv_t(-1)) throw std::runtime_error(std::string("CUtil.UTF8ToGB2312, no converter to ") + to);
        }
        // Runs only for a converter that was opened, because a constructor that throws leaves no
        // object to destroy. If decode fails to open, encode is still closed.
        ~Converter() { iconv_close(cd); }
        // Converts one unit; false when the target lacks it.
        bool convert(std::string_view in, std::string& out) {
            char buf[16];
            char* src = const_cast<char*>(in.data());
            size_t src_left = in.size();
            char* dst = buf;
            size_t dst_left = sizeof buf;
            // Resets the descriptor to its initial state, so that a unit that failed before cannot
            // affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Output is appended only after the whole unit was converted, so a failure leaves out
            // untouched and the caller adds its "?" cleanly.
            if (iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1) || src_left != 0) return false;
            out.append(buf, sizeof buf - dst_left);
            return true;
        }
    };
    Converter encode("GB2312", "UTF-8"), decode("UTF-8", "GB2312");
    std::string gb;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        // Going one character at a time confines a failure to that character. An invalid byte
        // comes back as U+FFFD with i one further and becomes a single "?".
        char32_t cp = next_code_point(text, i);
        std::string_view unit(text.data() + start, i - start);
        // A character GB2312 lacks comes back as "?", as the encoding's replacement does.
        if (cp == 0xFFFD || !encode.convert(unit, gb)) gb += '?';
    }
    std::string out;
    for (size_t i = 0; i < gb.size();) {
        // In GB2312 a byte from 0xA1 up leads a two-byte character, as in D6 D0 for "中"; anything
        // lower, including the "?" put in above, stands alone.
        size_t n = static_cast<unsigned char>(gb[i]) >= 0xA1 && i + 1 < gb.size() ? 2 : 1;
        if (!decode.convert(std::string_view(gb.data() + i, n), out)) out += '?';
        i += n;
    }
    return out;
}

namespace {

// Being noreturn, it lets ParseInt and ParseFloat end with this call instead of a return value.
[[noreturn]] void cannot_convert(const char* who, const Value& v, const char* to) {
    throw std::invalid_argument(fmt_text("{0}, cannot convert {1} to {2}", who, v.describe(), to));
}

}  // namespace

int CUtil::ParseInt(const Value& value) {
    ENGINE_PATCH_STATIC(&CUtil::ParseInt, value);
    if (value.is_none()) return 0;
    if (auto b = value.get_if<bool>()) return *b ? 1 : 0;
    // The test is written as a negated range so that NaN, for which every comparison is false,
    // also throws. Doubles arrive here already rounded: 2147483647.4 is accepted, 2147483647.5 is
    // not.
    auto in_range = [&](double d) {
        if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
            throw std::out_of_range(fmt_text("CUtil.ParseInt, {0} lies outside the 32-bit integers", value.describe()));
        return int(d);
    };
    if (auto i = value.get_if<int64_t>()) return in_range(double(*i));
    // The nearest integer, halves to the even neighbour.
    if (auto d = value.get_if<double>()) return in_range(std::nearbyint(*d));
    if (auto s = value.get_if<std::string>()) {
        std::string_view t = trim_blanks(*s);
        // std::from_chars accepts a minus sign but no plus sign, so the plus is removed
        // beforehand.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        int out = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        if (ec == std::errc::result_out_of_range)
            throw std::out_of_range(fmt_text("CUtil.ParseInt, {0} lies outside the 32-bit integers", *s));
        // The whole trimmed text has to be used up: "12a" stops early and throws. A blank text
        // throws as well, whereas none gives 0.
        if (t.empty() || ec != std::errc() || end != t.data() + t.size())
            throw std::invalid_argument(fmt_text("CUtil.ParseInt, \"{0}\" is not an integer", *s));
        return out;
    }
    cannot_convert("CUtil.ParseInt", value, "an integer");
}

float CUtil::ParseFloat(const Value& value) {
    ENGINE_PATCH_STATIC(&CUtil::ParseFloat, value);
    if (value.is_none()) return 0;
    if (auto b = value.get_if<bool>()) return *b ? 1.0f : 0.0f;
    if (value.is_number()) return float(value.as_number());
    if (auto s = value.get_if<std::string>()) {
        std::string_view t = trim_blanks(*s);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        float out = 0;
        // std::from_chars ignores the locale, so the decimal separator is a point on every device.
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        if (ec == std::errc::result_out_of_range)
            throw std::out_of_range(fmt_text("CUtil.ParseFloat, {0} lies outside the 32-bit floats", *s));
        if (t.empty() || ec != std::errc() || end != t.data() + t.size())
            throw std::invalid_argument(fmt_text("CUtil.ParseFloat, \"{0}\" is not a number", *s));
        return out;
    }
    cannot_convert("CUtil.ParseFloat", value, "a number");
}

bool CUtil::IsEqual(float a, float b, float tolerance) {
    ENGINE_PATCH_STATIC(&CUtil::IsEqual, a, b, tolerance);
    // The bound is inclusive, so a tolerance of 0 asks for exact equality. NaN equals nothing, and
    // two equal infinities also fail because their difference is NaN.
    return std::fabs(a - b) <= tolerance;
}

engine::Color CUtil::FormatColor(const std::string& hex) {
    ENGINE_PATCH_STATIC(&CUtil::FormatColor, hex);
    if (hex.size() < 6) return engine::Color::white();
    // A pair that is not entirely hexadecimal makes its channel 0 rather than failing the whole
    // colour.
    auto pair = [&](size_t at) -> float {
        std::string_view p = trim_blanks(std::string_view(hex).substr(at, 2));
        unsigned v = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v, 16);
        if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return 0;
        return float(v) / 255.0f;
    };
    // "FF8000" gives 1, 128 / 255 (about 0.502), 0 and alpha 1. Alpha is read only from eight
    // characters up; a seventh alone is ignored.
    return {pair(0), pair(2), pair(4), hex.size() > 7 ? pair(6) : 1.0f};
}

// ---- paths and files ----

std::string CUtil::FormatPath(const std::string& path) {
    ENGINE_PATCH_STATIC(&CUtil::FormatPath, path);
    std::string out = path;
    for (auto& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string CUtil::PathTrimEnd(const std::string& path) {
    ENGINE_PATCH_STATIC(&CUtil::PathTrimEnd, path);
    // The separator and its alternative are both "/" on the target.
    auto end = path.find_last_not_of('/');
    // "a/b//" becomes "a/b". A path of nothing but slashes becomes empty, so the root "/" does not
    // survive.
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string CUtil::ReadFileText(const std::string& path) {
    ENGINE_PATCH_STATIC(&CUtil::ReadFileText, path);
    std::string bytes = read_all(path);
    std::string_view b = bytes;
    // substr stops at the end of the text, so a file shorter than the mark simply compares
    // unequal.
    auto starts = [&](std::string_view bom) { return b.substr(0, bom.size()) == bom; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) return std::string(b.substr(3));
    // The 32-bit marks must be tested before the 16-bit ones, because FF FE 00 00 begins with FF
    // FE. The sv literals carry their length and so keep the zero bytes. A file without any mark
    // is returned byte for byte.
    if (starts("\xFF\xFE\x00\x00"sv)) return decode_wide(b.substr(4), 4, false);
    if (starts("\x00\x00\xFE\xFF"sv)) return decode_wide(b.substr(4), 4, true);
    if (starts("\xFF\xFE"sv)) return decode_wide(b.substr(2), 2, false);
    if (starts("\xFE\xFF"sv)) return decode_wide(b.substr(2), 2, true);
    return bytes;
}

void CUtil::WriteFileText(const std::string& path, const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::WriteFileText, path, text);
    // Opening already discards the old content, so a write that fails later does not bring it
    // back. Binary mode keeps line ends as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("CUtil.WriteFileText, cannot write file " + path);
    out << text;
    // Flushing here brings out errors of the buffered write while they can still be thrown; the
    // stream's destructor would swallow them.
    if (!out.flush()) throw std::runtime_error("CUtil.WriteFileText, cannot write file " + path);
}

bool CUtil::IsJsonValid(const std::string& path, std::string& errorMessage) {
    ENGINE_PATCH_STATIC(&CUtil::IsJsonValid, path, errorMessage);
    // Collects the reason from every failing branch. errorMessage is written only at the end, so
    // on success it keeps what the caller had in it.
    std::string failure;
    try {
        std::string text = ReadFileText(path);
        rapidjson::Document doc;
        if (auto parsed = engine::json::parse(doc, text); !parsed)
            failure = fmt_text("{0} (offset {1})", parsed.message, parsed.offset);
        else if (!doc.IsObject())
            failure = "the text is not a JSON object";
        else
            return true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Logging has its own guard: if it throws, the reason still reaches errorMessage and the
    // answer is still false.
    try {
        OrluneLog::LogErrorFormat("json文件格式有误: {0}", failure);
    } catch (...) {
    }
    errorMessage = failure;
    return false;
}

void CUtil::OpenFile(const std::string& path, bool folder) {
    ENGINE_PATCH_STATIC(&CUtil::OpenFile, path, folder);
    // Nothing to open on the device.
}

// ---- device and platform ----

std::string CUtil::GetDeviceUID() {
    ENGINE_PATCH_STATIC(&CUtil::GetDeviceUID);
    return engine::app().device_unique_identifier();
}

std::string CUtil::CopyTextToClipboard(const std::string& text) {
    ENGINE_PATCH_STATIC(&CUtil::CopyTextToClipboard, text);
    engine::app().set_clipboard(text);
    return text;
}

void CUtil::OpenUrl(const std::string& url) {
    ENGINE_PATCH_STATIC(&CUtil::OpenUrl, url);
    engine::app().open_url(url);
}

void CUtil::ChangeScreenSize(int width, int height, bool fullScreen) {
    ENGINE_PATCH_STATIC(&CUtil::ChangeScreenSize, width, height, fullScreen);
    // The headless screen has a size only; full screen is the device's only mode.
    engine::app().screen().set_size(width, height);
}

void CUtil::OpenUrlInWebView(const std::string& url, GameObject* attachedObj) {
    ENGINE_PATCH_STATIC(&CUtil::OpenUrlInWebView, url, attachedObj);
    auto state = std::make_shared<WebViewState>();
    state->attachedObj = engine::Ref<GameObject>(attachedObj);
    // The view sits on the caller's object when that is alive, else on an object made just for it.
    state->carrier = CheckObj(attachedObj) ? state->attachedObj : GameObject::create(WebViewObjectName);
    auto* view = state->carrier->add_component<engine::WebView>();
    state->view = engine::Ref<engine::WebView>(view);
    auto& screen = engine::app().screen();
    view->set_frame({0, 0, float(screen.width()), float(screen.height())});
    view->add_url_scheme(WebViewScheme);
    view->load(url);
    view->show_toolbar(true, false, true);
    view->show(false, false, 0.4f);
    // The view's handlers own the state; the view drops them when it is destroyed.
    view->on_should_close = [state] {
        state->view.reset();
        return true;
    };
    view->on_message = [state](const engine::WebViewMessage& m) {
        // Destroying the view drops its handlers, and with them the captured state. This copy
        // keeps the state alive until the handler has finished.
        auto s = state;
        if (m.path != "closeWebview") return;
        // Only an object made for the view is destroyed here; a living attachedObj stays and loses
        // just the view. If the caller's object has died in the meantime, carrier is the same dead
        // object and is skipped.
        if (!CheckObj(s->attachedObj) && CheckObj(s->carrier)) Destroy(s->carrier.get());
        if (s->view.alive()) engine::destroy(s->view.get());
        s->view.reset();
    };
}
