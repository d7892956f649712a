/*
 * Packs loose textures into shared pages and reports the page and rectangle where a texture sits.
 * An add by path maps the path to the texture's own name, loads the texture if it has no record
 * yet, and joins the add for loaded textures. That one picks a free area, copies the pixels,
 * splits the free areas around the new rectangle and runs the callback before it returns. A record
 * keeps its scene users, and removal goes ahead once none is left. Pages are appended or dropped
 * all together, so a page's index is also its position in the page list.
 */
#include "ui/atlas/DynamicAtlas.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/log/log.h"
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"
#include "engine/scene/world.h"
#include "resources/AssetBundleManager.h"

namespace DOzare {

std::string IntRect::ToString() const {
    return fmt::format("x{}_y:{}_width:{}_height{}_top:{}_right{}", x, y, width, height, top(), right());
}

// ---- TextureData ----

void TextureData::AddRefObj(engine::GameObject* obj) {
    // A null user is ignored, so a record can exist without users, and RemoveTexture may then drop
    // it at once.
    if (!obj) return;
    // Users gone meanwhile are dropped here too: the handles would keep them in memory.
    IsValid();
    // An object is listed once, however often it asks for the same texture.
    for (auto& r : refObj)
        if (r.get() == obj) return;
    refObj.emplace_back(obj);
}

bool TextureData::IsValid() {
    std::erase_if(refObj, [](const engine::Ref<engine::GameObject>& r) { return !CheckObj(r.get()); });
    return !refObj.empty();
}

// ---- DynamicAtlasPage ----

DynamicAtlasPage::DynamicAtlasPage(int index, int width, int height)
    : m_Index(index), m_Texture(engine::make_object<engine::Texture2D>(width, height)), m_Width(width), m_Height(height) {
    // DynamicImage::awake looks for "DynamicAtlas" in a texture's name to recognise a page, so the
    // prefix must stay the same in both places. The first page of an atlas is named
    // DynamicAtlas-1024*1024-0.
    m_Texture->set_name(fmt::format("DynamicAtlas-{}*{}-{}", width, height, index));
    m_Texture->filter_mode = engine::FilterMode::bilinear;
    m_FreeAreasList.push_back({0, 0, width, height});
}

// Scans from the back of the list, where GenerateNewFreeAreas puts its newest pieces, and keeps
// the area with the smallest x. An exact fit in one direction can end the scan before areas
// further left are seen.
int DynamicAtlasPage::GetFreeAreaIndex(int width, int height, int padding) const {
    if (width > m_Width || height > m_Height) {
        engine::log_error("To Large Texture for atlas");
        return -1;
    }
    const int pw = width + padding, ph = height + padding;
    // One past the page width, so the first area that fits is accepted whatever its x.
    int best_x = m_Width + 1;
    int result = -1;
    for (int i = int(m_FreeAreasList.size()) - 1; i >= 0; --i) {
        const IntRect& a = m_FreeAreasList[size_t(i)];
        // Only areas strictly further left count; of equal x the one met first stays.
        if (a.x >= best_x) continue;
        int cw, ch;
        // The padded size is tried first, then the bare one. Without the second test a texture
        // 1024 wide would fit nowhere, since its padded width is 1028.
        if (pw <= a.width && ph <= a.height) {
            cw = pw;
            ch = ph;
        } else if (width <= a.width && height <= a.height) {
            cw = width;
            ch = height;
        } else {
            continue;
        }
        // A column the texture fills exactly is taken at once, provided it is no wider than high
        // and ends short of the page's right edge. For example, a texture 60 wide, 64 with
        // padding, takes a 64 x 200 area at x 0 here.
        if (a.width == cw && a.width <= a.height && a.right() < m_Width) return i;
        best_x = a.x;
        result = i;
        if (a.height == ch && a.width >= ch) return i;
    }
    return result;
}

void DynamicAtlasPage::AddTexture(int x, int y, const engine::Texture2D& texture) {
    m_Texture->set_pixels32(x, y, texture.width(), texture.height(), texture.pixels32());
    m_Texture->apply();
}

// Just the texture's own rectangle is wiped; AddTexture writes nothing into the padding.
void DynamicAtlasPage::RemoveTexture(const IntRect& rect) {
    std::vector<engine::Color32> clear(size_t(rect.width) * size_t(rect.height));
    m_Texture->set_pixels32(rect.x, rect.y, rect.width, rect.height, clear);
    m_Texture->apply();
}

void DynamicAtlasPage::RemoveFreeArea(const IntRect& area) {
    if (auto it = std::find(m_FreeAreasList.begin(), m_FreeAreasList.end(), area); it != m_FreeAreasList.end())
        m_FreeAreasList.erase(it);
}

// ---- DynamicAtlas ----

DynamicAtlas::DynamicAtlas(std::string groupName) : m_groupName(std::move(groupName)) { CreateNewPage(); }

// The index is the list size before the page is appended, which keeps m_PageList[pageIndex] valid
// for the records.
DynamicAtlasPage& DynamicAtlas::CreateNewPage() {
    m_PageList.push_back(std::make_unique<DynamicAtlasPage>(int(m_PageList.size()), m_Width, m_Height));
    auto& page = *m_PageList.back();
    DynamicAtlasMgr::Instance().AddPageTexture(page.texture());
    return page;
}

std::optional<IntRect> DynamicAtlas::InsertArea(int width, int height, int& pageIndex) {
    DynamicAtlasPage* page = nullptr;
    int area = -1;
    // Pages are tried in order of creation and the first with room wins, so older pages fill up
    // before a new one is opened.
    for (auto& p : m_PageList) {
        area = p->GetFreeAreaIndex(width, height, m_Padding);
        if (area >= 0) {
            page = p.get();
            break;
        }
    }
    if (!page) {
        // A new page has room for anything no larger than a page.
        if (width > m_Width || height > m_Height || width <= 0 || height <= 0) return std::nullopt;
        // A fresh page has one free area, the whole page, hence index 0.
        page = &CreateNewPage();
        area = 0;
    }
    const IntRect& chosen = page->m_FreeAreasList[size_t(area)];
    // The position is copied out before the split, because GenerateNewFreeAreas rewrites the list
    // that chosen refers to.
    const IntRect placed{chosen.x, chosen.y, width, height};
    GenerateNewFreeAreas(placed, *page);
    pageIndex = page->m_Index;
    return placed;
}

// Replaces the free areas that target meets by the parts left around it. Placing 100 x 50 on an
// empty page gives the divider {0, 0, 104, 54} and leaves {104, 0, 920, 1024} and {0, 54, 1024,
// 970}, which overlap in the upper right; a later placement there splits both.
void DynamicAtlas::GenerateNewFreeAreas(const IntRect& target, DynamicAtlasPage& page) {
    const IntRect divider{target.x, target.y, target.width + m_Padding, target.height + m_Padding};
    auto& list = page.m_FreeAreasList;
    // Going backwards lets the last element fill the gap: it has been tested already, or is the
    // one being removed. New pieces wait in a separate list and are not split again in this pass.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        const IntRect area = list[size_t(i)];
        // The padding widens the target to the right and top alone. An area that merely touches
        // the widened edge also passes, and the split then gives it back whole.
        if (target.x < area.right() && area.x <= target.right() + m_Padding && target.y < area.top() &&
            area.y <= target.top() + m_Padding) {
            GenerateDividedAreas(divider, area);
            list[size_t(i)] = list.back();
            list.pop_back();
        }
    }
    // Pieces inside another piece add nothing; of two equal pieces the later one goes.
    auto& pieces = m_WaitAddNewAreaList;
    // Running from the back means an erase shifts only pieces that were already checked.
    for (int i = int(pieces.size()) - 1; i >= 0; --i) {
        for (size_t j = 0; j < pieces.size(); ++j) {
            if (j != size_t(i) && pieces[j].contains(pieces[size_t(i)])) {
                pieces.erase(pieces.begin() + i);
                break;
            }
        }
    }
    // Added in reverse, so the first piece made ends up last, where GetFreeAreaIndex starts
    // looking.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) list.push_back(*it);
    pieces.clear();
}

void DynamicAtlas::GenerateDividedAreas(const IntRect& d, const IntRect& a) {
    // A side where the divider reaches or passes the area's edge gives a width or height of zero
    // or less and yields no piece.
    auto add = [this](IntRect r) {
        if (r.width > 0 && r.height > 0) m_WaitAddNewAreaList.push_back(r);
    };
    // The right and left strips keep the area's full height, the upper and lower ones its full
    // width. They overlap at the corners so that each piece is as large as it can be.
    add({d.right(), a.y, a.right() - d.right(), a.height});
    add({a.x, a.y, d.x - a.x, a.height});
    add({a.x, d.top(), a.width, a.top() - d.top()});
    add({a.x, a.y, a.width, d.y - a.y});
}

// Starts from one whole-page area and carves out the remaining records, which merges space that
// earlier splits had cut up. The rectangles hold whole pixel numbers, so the casts from float lose
// nothing.
void DynamicAtlas::RebuildFreeAreas(DynamicAtlasPage& page) {
    page.m_FreeAreasList.assign(1, IntRect{0, 0, page.m_Width, page.m_Height});
    for (auto& [name, data] : m_UsingTexture)
        if (data.pageIndex == page.m_Index)
            GenerateNewFreeAreas({int(data.rect.x), int(data.rect.y), int(data.rect.width), int(data.rect.height)}, page);
}

void DynamicAtlas::Fail(const OnCallBackTexRect& callback) const {
    if (callback) callback(nullptr, engine::Rect{});
}

void DynamicAtlas::Done(TextureData& record, const OnCallBackTexRect& callback, engine::GameObject* obj) {
    record.AddRefObj(obj);
    // Copied first: the callback may add or remove textures.
    auto* tex = m_PageList[size_t(record.pageIndex)]->texture();
    auto rect = record.rect;
    if (callback) callback(tex, rect);
}

// Accepts a bundle path or a texture's own name; a string with no path entry is taken as the key
// itself.
std::string DynamicAtlas::KeyOf(const std::string& name) const {
    auto it = m_PathToName.find(name);
    return it != m_PathToName.end() ? it->second : name;
}

const TextureData* DynamicAtlas::Find(const std::string& name) const {
    auto it = m_UsingTexture.find(KeyOf(name));
    return it != m_UsingTexture.end() ? &it->second : nullptr;
}

// Writes a record under name without looking for an old one, so callers check first, as AddTexture
// does. The returned pointer stays good until that record is erased, since map entries do not
// move.
TextureData* DynamicAtlas::AddSubTexture(const std::string& name, const engine::Texture2D& texture) {
    // Checked before anything is placed: a refused texture must not take space.
    if (!texture.is_readable()) {
        engine::log_error("DynamicAtlas Texture is not readable: " + engine::clip_for_log(name));
        return nullptr;
    }
    int pageIndex = -1;
    auto placed = InsertArea(texture.width(), texture.height(), pageIndex);
    if (!placed) {
        engine::log_error("DynamicAtlas No Area");
        return nullptr;
    }
    m_PageList[size_t(pageIndex)]->AddTexture(placed->x, placed->y, texture);
    auto& data = m_UsingTexture[name];
    data.pageIndex = pageIndex;
    data.texName = name;
    data.rect = placed->rect();
    return &data;
}

void DynamicAtlas::AddTexture(engine::Texture* texture, const OnCallBackTexRect& callback, engine::GameObject* obj) {
    if (!texture || texture->destroyed()) {
        engine::log_error("DynamicAtlas Texture is Null");
        return Fail(callback);
    }
    // Refused through the callback without a log entry; a side of exactly 1024 is still accepted.
    if (texture->width() > m_Width || texture->height() > m_Height) return Fail(callback);
    const std::string& name = texture->name();
    auto it = m_UsingTexture.find(name);
    // A record with this name is reused and no pixels are copied, so within a group the name alone
    // identifies a picture.
    TextureData* data = it != m_UsingTexture.end() ? &it->second : nullptr;
    if (!data) {
        auto* tex2d = dynamic_cast<engine::Texture2D*>(texture);
        if (!tex2d) {
            engine::log_error("DynamicAtlas Texture is not a 2D texture: " + engine::clip_for_log(name));
            return Fail(callback);
        }
        data = AddSubTexture(name, *tex2d);
        if (!data) return Fail(callback);
    }
    Done(*data, callback, obj);
}

void DynamicAtlas::AddTexture(const std::string& name, const OnCallBackTexRect& callback, engine::GameObject* obj) {
    // A path seen before is answered here without loading anything.
    if (auto it = m_UsingTexture.find(KeyOf(name)); it != m_UsingTexture.end()) return Done(it->second, callback, obj);
    auto* mgr = AssetBundleManager::Instance.live();
    auto texture = mgr ? mgr->Load<engine::Texture2D>(name, true) : engine::Ref<engine::Texture2D>();
    if (!texture) {
        engine::log_error("DynamicAtlas Failed To load Texture:" + engine::clip_for_log(name));
        return Fail(callback);
    }
    mgr->AddObjInstance(DynamicAtlasMgr::Instance().rootObj(), name, false);
    // The record is keyed by the texture's own name; the path finds it from now on.
    if (texture->name() != name) m_PathToName[name] = texture->name();
    AddTexture(texture.get(), callback, obj);
}

void DynamicAtlas::RemoveTexture(const std::string& name) {
    auto it = m_UsingTexture.find(KeyOf(name));
    // IsValid drops dead users before it answers, so the test reflects who is alive now.
    if (it == m_UsingTexture.end() || it->second.IsValid()) return;
    const auto& data = it->second;
    auto& page = *m_PageList[size_t(data.pageIndex)];
    page.RemoveTexture({int(data.rect.x), int(data.rect.y), int(data.rect.width), int(data.rect.height)});
    // Copied because the key inside the record dies with the erase, while the path entries are
    // still to be matched against it.
    const std::string key = it->first;
    // The record must be gone before the rebuild, which would otherwise carve its rectangle out
    // again.
    m_UsingTexture.erase(it);
    std::erase_if(m_PathToName, [&](const auto& p) { return p.second == key; });
    // The freed space joins its free neighbours, so pages do not grow without end.
    RebuildFreeAreas(page);
}

// Records hold page indexes, so they go together with the pages. The atlas stays usable: the next
// insert finds no page and opens page 0.
void DynamicAtlas::Clear() {
    m_UsingTexture.clear();
    m_PathToName.clear();
    m_PageList.clear();
    m_WaitAddNewAreaList.clear();
}

// ---- DynamicAtlasMgr ----

std::shared_ptr<DynamicAtlas> DynamicAtlasMgr::GetDynamicAtlas(const std::string& groupName) {
    // The reference stays valid while the atlas is built: its constructor calls back into this
    // manager through AddPageTexture, which does not touch the map.
    auto& atlas = m_DynamicAtlasMap[groupName];
    if (!atlas) atlas = std::make_shared<DynamicAtlas>(groupName);
    return atlas;
}

engine::GameObject* DynamicAtlasMgr::rootObj() {
    if (!_root) _root = engine::Ref<engine::GameObject>(NewObj("DynamicAtlas"));
    return _root.get();
}

void DynamicAtlasMgr::AddPageTexture(engine::Texture2D* texture) {
    auto go = engine::GameObject::create(texture->name());
    go->set_active(false);
    go->transform()->set_parent(rootObj()->transform(), false);
    go->transform()->set_local_scale({1, 1, 1});
    go->transform()->set_local_position({0, 0, 0});
    auto* sr = go->add_component<engine::SpriteRenderer>();
    sr->sprite = engine::Sprite::create(engine::Ref<engine::Texture2D>(texture),
                                        {0, 0, float(texture->width()), float(texture->height())}, {0.5f, 0.5f});
}

void DynamicAtlasMgr::Clear() {
    for (auto& [name, atlas] : m_DynamicAtlasMap) atlas->Clear();
    m_DynamicAtlasMap.clear();
    if (_root) engine::destroy(_root.get());
    _root = {};
}

}  // namespace DOzare
