// Font assets in bundles: a small JSON document (".font") naming a font file and its fallbacks.
//
//   {"file": {"asset": "fonts/Title.ttf"},        a font file of the content (.ttf .otf .ttc),
//                                                  or {"system": "DejaVu Sans"}
//    "index": 0,                                  the face of a collection; optional
//    "bold": {"asset": "fonts/Title-Bold.ttf"},   optional, the same forms; else bold is synthetic
//    "fallbacks": [{"asset": "fonts/cjk.font"},   other font assets, tried in order,
//                  {"system": "WenQuanYi Micro Hei"}]}   or system fonts
//
// System names: "DejaVu Sans", "DejaVu Sans Bold", "WenQuanYi Micro Hei". A loaded font asset is
// kept in the reference caches under its name.
#include <rapidjson/document.h>

#include "engine/json/json.h"
#include "engine/scene/document.h"
#include "engine/text/face.h"
#include "engine/text/text.h"

namespace engine::text {

namespace {

struct Source {
    std::string system;  // a file path for a system font
    Ref<FontFile> file;
    Ref<Font> font;      // a fallback that is a font asset
    std::string label;   // for errors
};

bool read_source(const rapidjson::Value& v, bool allow_font, Source& out, std::string& why) {
    if (!v.IsObject()) {
        why = "a font source must be {\"asset\": path} or {\"system\": name}";
        return false;
    }
    if (auto s = v.FindMember("system"); s != v.MemberEnd() && s->value.IsString()) {
        out.label = s->value.GetString();
        out.system = Font::system_font_path(out.label);
        if (out.system.empty()) why = "no system font named \"" + out.label + "\"";
        return !out.system.empty();
    }
    if (auto a = v.FindMember("asset"); a != v.MemberEnd() && a->value.IsString()) {
        out.label = a->value.GetString();
        if (allow_font)
            if (auto f = resolve_asset(out.label, reflect::class_info<Font>())) {
                out.font = Ref<Font>(static_cast<Font*>(f.get()));
                return true;
            }
        if (auto f = resolve_asset(out.label, reflect::class_info<FontFile>())) {
            out.file = Ref<FontFile>(static_cast<FontFile*>(f.get()));
            return true;
        }
        why = "the font asset \"" + out.label + "\" is not loaded";
        return false;
    }
    why = "a font source must be {\"asset\": path} or {\"system\": name}";
    return false;
}

std::shared_ptr<const Face> open_source(const Source& s, int index, std::string& why) {
    std::string error;
    auto face = s.file ? Face::open_memory(s.file->bytes, s.label, index, error) : Face::open(s.system, index, error);
    if (!face) why = "the font file \"" + s.label + "\" does not load (" + error + ")";
    return face;
}

}  // namespace

Ref<Font> Font::from_document(std::string_view json_text, const std::string& name, std::string& why) {
    rapidjson::Document doc;
    if (auto parsed = json::parse(doc, json_text); !parsed) {
        why = "not JSON (" + parsed.describe() + ")";
        return {};
    }
    const rapidjson::Value& root = doc;
    if (!root.IsObject() || !root.HasMember("file")) {
        why = "a font asset needs a \"file\"";
        return {};
    }
    int index = 0;
    if (auto i = root.FindMember("index"); i != root.MemberEnd()) {
        if (!i->value.IsInt() || i->value.GetInt() < 0) {
            why = "\"index\" must be a whole number from 0";
            return {};
        }
        index = i->value.GetInt();
    }
    auto font = make_object<Font>();
    font->set_name(name);
    Source file;
    if (!read_source(root["file"], false, file, why) || !(font->regular_ = open_source(file, index, why))) return {};
    font->path_ = file.label;
    font->loaded_ = true;
    if (auto b = root.FindMember("bold"); b != root.MemberEnd()) {
        Source bold;
        if (!read_source(b->value, false, bold, why) || !(font->bold_ = open_source(bold, 0, why))) return {};
    }
    if (auto f = root.FindMember("fallbacks"); f != root.MemberEnd()) {
        if (!f->value.IsArray()) {
            why = "\"fallbacks\" must be a list";
            return {};
        }
        for (auto& item : f->value.GetArray()) {
            Source s;
            if (!read_source(item, true, s, why)) return {};
            if (s.font) {
                font->fallbacks.push_back(s.font);
                continue;
            }
            auto fb = make_object<Font>();
            if (!(fb->regular_ = open_source(s, 0, why))) return {};
            fb->path_ = s.label;
            fb->loaded_ = true;
            font->fallbacks.push_back(fb);
        }
    }
    reference_caches().fonts[name] = font;
    return font;
}

}  // namespace engine::text
