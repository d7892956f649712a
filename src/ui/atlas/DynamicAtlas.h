#pragma once
// The runtime atlas: loose UI textures copied into shared 1024 x 1024 pages per named group, so
// that images over them draw together. A free-rectangle packer keeps each page's free space as
// a list of (possibly overlapping) rectangles; every placed texture keeps a padding of 4 pixels
// free on its right and top. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/SingleModel.h"
#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/render/texture.h"

namespace DOzare {

struct DynamicAtlasConfig {
    static constexpr const char* kTextureFormat = "ARGB32";
};

// Integer rectangle in page pixels, origin at the bottom left.
struct IntRect {
    int32_t x = 0, y = 0, width = 0, height = 0;

    int32_t right() const noexcept { return x + width; }
    int32_t top() const noexcept { return y + height; }
    int64_t size() const noexcept { return int64_t(width) * height; }
    engine::Rect rect() const noexcept { return {float(x), float(y), float(width), float(height)}; }
    bool contains(const IntRect& o) const noexcept {
        return o.x >= x && o.y >= y && o.right() <= right() && o.top() <= top();
    }
    std::string ToString() const;
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

// Where one texture sits and which scene objects use it.
struct TextureData {
    int pageIndex = -1;
    std::vector<engine::Ref<engine::GameObject>> refObj;
    std::string texName;
    engine::Rect rect;

    void AddRefObj(engine::GameObject* obj);
    // Drops users that are gone; true while any remain.
    bool IsValid();
    static bool CheckObj(const engine::Object* obj) { return obj && !obj->destroyed(); }
};

class DynamicAtlasPage {
public:
    DynamicAtlasPage(int index, int width, int height);

    int index() const noexcept { return m_Index; }
    engine::Texture2D* texture() const noexcept { return m_Texture.get(); }
    const std::vector<IntRect>& freeAreasList() const noexcept { return m_FreeAreasList; }

    // The free area to place width x height in, or -1: the leftmost that fits, padded if it can.
    int GetFreeAreaIndex(int width, int height, int padding) const;
    // Copies the texture's pixels to (x, y) and applies the page.
    void AddTexture(int x, int y, const engine::Texture2D& texture);
    // Clears the rectangle to transparent black and applies the page.
    void RemoveTexture(const IntRect& rect);
    void AddFreeArea(const IntRect& area) { m_FreeAreasList.push_back(area); }
    void RemoveFreeArea(const IntRect& area);

private:
    friend class DynamicAtlas;
    int m_Index;
    engine::Ref<engine::Texture2D> m_Texture;
    std::vector<IntRect> m_FreeAreasList;
    int m_Width;
    int m_Height;
};

// Completion of an add: the page texture (none on failure) and the rectangle in page pixels.
using OnCallBackTexRect = std::function<void(engine::Texture2D*, engine::Rect)>;

class DynamicAtlas {
public:
    explicit DynamicAtlas(std::string groupName);

    // Adds the texture of a bundle path (once; later adds of the path reuse its record).
    void AddTexture(const std::string& name, const OnCallBackTexRect& callback, engine::GameObject* obj);
    // Adds a loaded texture, keyed by its name.
    void AddTexture(engine::Texture* texture, const OnCallBackTexRect& callback, engine::GameObject* obj);
    // Places and copies a readable texture no larger than a page; the record, or none.
    TextureData* AddSubTexture(const std::string& name, const engine::Texture2D& texture);
    // The placed rectangle, page index in pageIndex; none when even a new page cannot hold it.
    std::optional<IntRect> InsertArea(int width, int height, int& pageIndex);
    // Once no user of the texture is alive: clears its pixels and gives its space back.
    void RemoveTexture(const std::string& name);
    DynamicAtlasPage& CreateNewPage();
    void Clear();

    const std::string& groupName() const noexcept { return m_groupName; }
    const std::vector<std::unique_ptr<DynamicAtlasPage>>& pages() const noexcept { return m_PageList; }
    const TextureData* Find(const std::string& name) const;
    int padding() const noexcept { return m_Padding; }

private:
    // Splits every free area that meets target (widened by the padding) around it.
    void GenerateNewFreeAreas(const IntRect& target, DynamicAtlasPage& page);
    void GenerateDividedAreas(const IntRect& divider, const IntRect& area);
    // Rebuilds a page's free areas from the textures still on it.
    void RebuildFreeAreas(DynamicAtlasPage& page);
    void Fail(const OnCallBackTexRect& callback) const;
    void Done(TextureData& record, const OnCallBackTexRect& callback, engine::GameObject* obj);
    std::string KeyOf(const std::string& name) const;

    int m_Width = 1024;
    int m_Height = 1024;
    int m_Padding = 4;
    std::vector<std::unique_ptr<DynamicAtlasPage>> m_PageList;
    std::vector<IntRect> m_WaitAddNewAreaList;
    std::map<std::string, TextureData> m_UsingTexture;
    // Bundle path -> the loaded texture's name, the key of its record.
    std::map<std::string, std::string> m_PathToName;
    std::string m_groupName;
};

class DynamicAtlasMgr : public SingleModel<DynamicAtlasMgr> {
public:
    // The group's atlas, made on first use. Images keep theirs across Clear.
    std::shared_ptr<DynamicAtlas> GetDynamicAtlas(const std::string& groupName);
    // The inspection root "DynamicAtlas", made when missing or destroyed.
    engine::GameObject* rootObj();
    // An inactive object under the root showing the whole page.
    void AddPageTexture(engine::Texture2D* texture);
    // Clears every atlas and drops them, and destroys the root.
    void Clear();

private:
    std::map<std::string, std::shared_ptr<DynamicAtlas>> m_DynamicAtlasMap;
    engine::Ref<engine::GameObject> _root;
};

}  // namespace DOzare
