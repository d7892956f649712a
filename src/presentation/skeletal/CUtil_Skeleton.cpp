// CUtil's skeleton spawning: skeletons made from skeleton-data assets of the bundles.
#include <cctype>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "engine/ui/canvas.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "resources/AssetBundleManager.h"

using engine::Ref;

namespace {

// Used when the caller names no skin; a skeleton without this skin falls through to the later
// choices in choose_skin.
constexpr const char* kDefaultSkin = "ClothesA";
constexpr std::string_view kDataSuffix = "_SkeletonData";

// Packed asset names are lower case, so the suffix is matched in any case.
std::string object_name(const engine::SkeletonDataAsset& asset) {
    std::string name = asset.name();
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string suffix = lower(std::string(kDataSuffix));
    // Lowering keeps the length, so a position found in the lowered copy is valid in the name
    // itself. "Hero_SkeletonData" matches at 4 and loses 13 characters, leaving "Hero". The loop
    // removes further occurrences too, wherever they stand.
    for (size_t at; (at = lower(name).find(suffix)) != std::string::npos;) name.erase(at, suffix.size());
    return name;
}

// The skin asked for (or "ClothesA"), else the default skin, else the first one.
const engine::skeleton::Skin* choose_skin(const engine::skeleton::SkeletonData& data, const std::string& skinName) {
    // A skin that was asked for but does not exist is passed over without a message. The result is
    // null only when the data has no skin at all.
    if (auto* s = data.find_skin(skinName.empty() ? kDefaultSkin : skinName)) return s;
    if (auto* s = data.default_skin()) return s;
    return data.skins().empty() ? nullptr : data.skins().front().get();
}

// An empty result stands for no manager, a failed load, or an asset without data, so callers need
// one test before they dereference data().
Ref<engine::SkeletonDataAsset> load_data(const std::string& path) {
    auto* mgr = AssetBundleManager::Instance.get();
    if (!mgr) return {};
    auto asset = mgr->LoadSkeletonDataAsset(path);
    return asset && asset->data() ? asset : Ref<engine::SkeletonDataAsset>();
}

// Scale and position are written after parenting, so they hold relative to the new parent.
void place_under(engine::GameObject* go, engine::GameObject* parent, float scale) {
    CUtil::SetParentAndSameLayer(go, parent, "");
    go->transform()->set_local_scale({scale, scale, scale});
    go->transform()->set_local_position({0, 0, 0});
}

void register_use(engine::GameObject* go, const std::string& path) {
    if (auto* mgr = AssetBundleManager::Instance.get()) mgr->AddObjInstance(go, path, true);
}

}  // namespace

// Spawns a skeleton drawn in the world. Asset, loop flag and skin name go onto the component
// before initialize, which builds the skeleton from them. Returns null, with an error logged, when
// the data cannot be loaded; no object has been created by then.
SpineAnimationMono* CUtil::InstantiateSkeletonAnimation(engine::GameObject* parent, const std::string& spinePath,
                                                        const std::string& skinName) {
    ENGINE_PATCH_STATIC(&CUtil::InstantiateSkeletonAnimation, parent, spinePath, skinName);
    auto asset = load_data(spinePath);
    if (!asset) {
        engine::log_error(Format("nil spine path {0}", engine::clip_for_log(spinePath)));
        return nullptr;
    }
    auto* go = CreateGameObject(object_name(*asset), {"RectTransform", "SkeletonAnimation"});
    place_under(go, parent, 1);
    auto* anim = go->get_component<engine::SkeletonAnimation>();
    anim->skeleton_data_asset = asset;
    const auto* skin = choose_skin(*asset->data(), skinName);
    anim->loop = true;
    if (skin) anim->initial_skin_name = skin->name();
    anim->initialize(false);
    if (auto* sk = anim->skeleton()) {
        // Sets the chosen skin itself, which may be null, where initial_skin_name could only pass
        // on a name.
        sk->set_skin(skin);
        sk->update_world_transform();
        anim->update_by(0);  // the mesh shows the skin at once
    }
    register_use(go, spinePath);
    auto* mono = AddOnlyComponent<SpineAnimationMono>(go);
    // Asks for the state at once so that a bound component has its handlers on it before the
    // caller plays anything.
    mono->LiveState();
    return mono;
}

// The UI counterpart, with a scale and an optional pivot bone. It also returns null before
// creating anything if the data does not load, but a missing pivot bone is only logged and the
// skeleton is still returned.
SpineAnimationMono* CUtil::InstantiateSkeletonGraphic(engine::GameObject* parent, const std::string& spinePath,
                                                      const std::string& skinName, const std::string& pivotBoneName,
                                                      float scale) {
    ENGINE_PATCH_STATIC(&CUtil::InstantiateSkeletonGraphic, parent, spinePath, skinName, pivotBoneName, scale);
    auto asset = load_data(spinePath);
    if (!asset) {
        OrluneLog::LogErrorFormat("CUtil.InstantiateSkeletonGraphic, load skeletonData fail, path {0}",
                                  engine::clip_for_log(spinePath));
        return nullptr;
    }
    auto* go = CreateGameObject(object_name(*asset), {"RectTransform", "SkeletonGraphic"});
    place_under(go, parent, scale);
    auto* g = go->get_component<engine::SkeletonGraphic>();
    g->skeleton_data_asset = asset;
    // Skeleton units are drawn at the canvas's pixels per unit, the unit bone offsets are given in.
    const engine::Canvas* canvas = g->canvas();
    // GetBoneLocalOffset starts from the same 100 when it finds no canvas; the two have to agree,
    // or the pivot offset would not fit the drawn size.
    g->mesh_scale = canvas ? canvas->reference_pixels_per_unit : 100.0f;
    // Before the graphic has its skeleton: it binds now and takes the state's notifications once
    // the state is made.
    auto* mono = AddOnlyComponent<SpineAnimationMono>(go);
    const auto* skin = choose_skin(*asset->data(), skinName);
    g->loop = true;
    if (skin) g->initial_skin_name = skin->name();
    g->initialize(false);
    if (auto* sk = g->skeleton()) {
        sk->set_skin(skin);
        sk->update_world_transform();
        g->update_by(0);
        // Needs the updated mesh, so it follows update_by(0).
        g->match_rect_transform_with_bounds();
    }
    mono->LiveState();
    if (!pivotBoneName.empty()) {
        auto* sk = g->skeleton();
        if (sk && sk->find_bone(pivotBoneName)) {
            // The offset runs from the pivot to "root", which moves the skeleton so that the pivot
            // lands where the root would have been. At scale 1 and 100 pixels per unit, a pivot at
            // (0.5, 2) and a root at (0, 0) give (-50, -200). It reads the local scale, so
            // place_under has to come first.
            engine::Vector2 offset = mono->GetBoneLocalOffset(pivotBoneName, "root");
            go->transform()->set_local_position({offset.x, offset.y, 0});
        } else {
            OrluneLog::LogErrorFormat("CUtil.InstantiateSkeletonGraphic, NOT find bone {0} at spine {1}",
                                      engine::clip_for_log(pivotBoneName), engine::clip_for_log(spinePath));
        }
    }
    register_use(go, spinePath);
    return mono;
}

engine::RawImage* CUtil::InstantiateSkeletonGraphicRawImage(SpineAnimationMono* spineMono, engine::Transform* parentTrans,
                                                            const std::string& customMaterial, bool instatiateMaterial,
                                                            engine::Camera* targetCamera) {
    ENGINE_PATCH_STATIC(&CUtil::InstantiateSkeletonGraphicRawImage, spineMono, parentTrans, customMaterial,
                        instatiateMaterial, targetCamera);
    // Works for UI skeletons only: one drawn in the world has no SkeletonGraphic and yields null.
    if (!CheckObj(spineMono) || !spineMono->get_SkeletonGraphic()) return nullptr;
    auto* rt = AddOnlyComponent<engine::SkeletonGraphicRenderTexture>(spineMono->game_object());
    if (targetCamera) rt->target_camera = Ref<engine::Camera>(targetCamera);
    engine::RawImage* img = rt->raw_image();
    // Without a parent the image goes under the skeleton's own object.
    img->transform()->set_parent(parentTrans ? parentTrans : spineMono->transform(), true);
    if (customMaterial.empty()) return img;
    // Named like the file: the name without folders and extension.
    std::string file = customMaterial.substr(customMaterial.find_last_of('/') + 1);
    // "ui/fx/Glow.mat" becomes "Glow". A path without a slash is kept whole, since npos + 1 wraps
    // round to 0.
    if (auto dot = file.find_last_of('.'); dot != std::string::npos) file.erase(dot);
    // A repeated call with the same material stops here and neither loads nor copies it again.
    if (img->material() && img->material()->name() == file) return img;
    auto* mgr = AssetBundleManager::Instance.get();
    if (!mgr) return img;
    auto mat = mgr->LoadMaterial(customMaterial);
    // With instatiateMaterial the image gets a copy, so changes made to it do not reach the loaded
    // material. If loading fails, the image keeps the material it has.
    if (mat) img->set_material(instatiateMaterial ? engine::Material::copy(*mat).get() : mat.get());
    mgr->ResetMatShader(mat.get());
    return img;
}
