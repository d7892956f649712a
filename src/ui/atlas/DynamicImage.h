#pragma once
// An image that moves its sprite into its group's runtime atlas when it is created and can show
// further textures of the group by bundle path.
#include <memory>
#include <string>

#include "engine/ui/image.h"
#include "ui/atlas/DynamicAtlas.h"

namespace DOzare {

enum class DynamicAtlasSize : int32_t { Size_1024 = 1024, Size_256 = 256 };

class DynamicImage : public engine::Image {
    ENGINE_CLASS(DynamicImage)
public:
    // ---- fields in declaration order ----
    DynamicAtlasSize m_AtlasGroup = DynamicAtlasSize::Size_1024;  // not read: pages are 1024 x 1024
    std::string m_GroupName;
    std::shared_ptr<DynamicAtlas> m_Atlas;
    // The sprite whose pivot, pixels per unit and border later atlas sprites copy.
    engine::Ref<engine::Sprite> m_DefaultSprite;
    std::string m_SpriteName;

    void SetImage(const std::string& name);
    // Asks the atlas to drop the texture shown; it goes once none of its users is alive.
    void RemoveImage();

    void awake() override;

private:
    void OnGetTexture(engine::Texture2D* texture, engine::Rect rect);
};

// Registers the runtime atlas's script-facing classes; safe to call more than once.
void register_dynamic_atlas_types();

}  // namespace DOzare
