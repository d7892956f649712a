/*
 * Routes an image's sprite through its group's atlas. Both awake and SetImage store the name, ask
 * the atlas for the texture and receive the page and rectangle in OnGetTexture, which builds a new
 * sprite over that part of the page. The atlas calls back before its add returns, so the fields
 * OnGetTexture reads must be set before the call.
 */
#include "ui/atlas/DynamicImage.h"

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/ui/ui.h"

namespace DOzare {

void DynamicImage::awake() {
    ENGINE_PATCH(&DynamicImage::awake);
    Image::awake();
    auto* s = sprite.get();
    // A packed sprite is left alone, and a default sprite already present means an atlas sprite
    // was set up earlier.
    if (!s || s->packed() || m_DefaultSprite) return;
    auto* tex = s->texture();
    // A page already: this image was made from the atlas.
    if (!tex || tex->name().find("DynamicAtlas") != std::string::npos) return;
    if (!m_Atlas) m_Atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas(m_GroupName);
    // Stored before the add because OnGetTexture takes pivot, scale and border from it.
    m_DefaultSprite = sprite;
    m_SpriteName = tex->name();
    m_Atlas->AddTexture(tex, [this](engine::Texture2D* t, engine::Rect r) { OnGetTexture(t, r); }, game_object());
}

void DynamicImage::SetImage(const std::string& name) {
    ENGINE_PATCH(&DynamicImage::SetImage, name);
    if (m_SpriteName == name) return;
    if (!m_Atlas) m_Atlas = DynamicAtlasMgr::Instance().GetDynamicAtlas(m_GroupName);
    m_SpriteName = name;
    m_Atlas->AddTexture(name, [this](engine::Texture2D* t, engine::Rect r) { OnGetTexture(t, r); }, game_object());
}

void DynamicImage::RemoveImage() {
    ENGINE_PATCH(&DynamicImage::RemoveImage);
    // The name is a texture's own name after awake and a bundle path after SetImage; the atlas
    // resolves both to the same kind of key.
    if (m_Atlas && !m_SpriteName.empty()) m_Atlas->RemoveTexture(m_SpriteName);
}

void DynamicImage::OnGetTexture(engine::Texture2D* texture, engine::Rect rect) {
    // A failed add leaves the image as it was.
    if (!texture || destroyed()) return;
    engine::Vector2 pivot{0.5f, 0.5f};
    float ppu = 100;
    engine::Vector4 border;
    if (m_DefaultSprite) {
        // The engine reports the pivot in pixels of the sprite's rect; a new sprite takes a fraction.
        auto from = m_DefaultSprite->rect();
        auto px = m_DefaultSprite->pivot();
        // A 200 x 100 sprite with its pivot at pixel (100, 25) gives (0.5, 0.25). A side of zero
        // length falls back to the middle instead of dividing by zero.
        pivot = {from.width > 0 ? px.x / from.width : 0.5f, from.height > 0 ? px.y / from.height : 0.5f};
        ppu = m_DefaultSprite->pixels_per_unit();
        border = m_DefaultSprite->border();
    }
    auto made = engine::Sprite::create(engine::Ref<engine::Texture2D>(texture), rect, pivot, ppu, border);
    if (!made) return;
    made->set_name(m_SpriteName);
    // With no sprite to start from, the first one made becomes the model for later ones.
    if (!m_DefaultSprite) m_DefaultSprite = made;
    set_sprite(made.get());
}

void register_dynamic_atlas_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // The UI types come first because DynamicImage is registered with engine::Image as its base.
    engine::register_ui_types();
    using engine::reflect::Class;
    Class<DynamicAtlasSize>::make("DOzare.DynamicAtlasSize")
        .value("Size_1024", DynamicAtlasSize::Size_1024)
        .value("Size_256", DynamicAtlasSize::Size_256);
    // The scripts reach the image by reflection only.
    Class<DynamicImage>::make<engine::Image>("DOzare.DynamicImage")
        .exported(false)
        .field<&DynamicImage::m_AtlasGroup>("m_AtlasGroup", true)
        .field<&DynamicImage::m_GroupName>("m_GroupName", true)
        .readonly_field<&DynamicImage::m_SpriteName>("m_SpriteName")
        .method<&DynamicImage::SetImage>("SetImage")
        .method<&DynamicImage::RemoveImage>("RemoveImage")
        .method<&DynamicImage::awake>("Awake");
}

}  // namespace DOzare
