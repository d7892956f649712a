#pragma once
// The list and grid layout the scripts put on a scroll view: how many items fit, where item i
// sits, cloning items from a template, and gear paging (after a drag the content glides to the
// nearest item line and the scripts hear the 1-based line index). It keeps no data and recycles
// nothing: the scripts create and fill the items and keep their bookkeeping in the spare fields.
#include <functional>
#include <memory>
#include <string>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/events.h"
#include "engine/ui/event_system.h"
#include "engine/ui/scroll_rect.h"

class LuaScrollRect : public engine::Behaviour,
                      public engine::BeginDragHandler,
                      public engine::DragHandler,
                      public engine::EndDragHandler {
    ENGINE_CLASS(LuaScrollRect)
public:
    using DragAction = std::function<void(engine::PointerEventData*)>;

    engine::Ref<engine::RectTransform> rc;
    engine::Ref<engine::ScrollRect> scrollRect;
    engine::Ref<engine::RectTransform> content;
    engine::Ref<engine::RectTransform> template_;
    engine::Ref<engine::Transform> leftArrow;
    engine::Ref<engine::Transform> rightArrow;
    engine::Vector2 size{};
    engine::Vector2 offset{};
    engine::Vector2 sizeOffset{};
    int row = 0;
    int col = 0;
    bool revertX = false;
    int dataLen = 0;
    // Centres a short list in the view (see GetPos).
    bool autoCenter = false;
    // Script data, never read here.
    int dataRow = 0;
    int childNum = -1;
    bool resetPosition = true;
    bool asynLoad = false;
    float initInterval = 0.1f;
    int initNum = 0;
    engine::Ref<engine::RectTransform> richTemplate;
    int tagNum = 0;
    std::string tagStr;
    float delayInterval = 0;
    bool moveHalf = false;
    bool updateOnDrag = true;
    float delayOnInit = 0;
    int selectIndex = -1;
    DragAction OnBeginDragAction;
    DragAction OnEndDragAction;
    DragAction OnDragAction;
    std::function<void(int)> OnGear;
    std::function<void()> OnStartDrag;
    std::function<void()> OnFinishDrag;
    bool symmetry = false;
    bool lockStyle = false;
    float gearScale = 0.05f;
    float gearAlpha = 0.2f;
    bool rigidBound = false;
    bool autoAlign = false;
    bool loop = false;
    bool _isDrag = false;

    // The fraction of the remaining distance a glide covers per frame.
    static constexpr float BackPower = 0.4f;
    static float get_BackPower();

    ~LuaScrollRect() override;

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }

    void Clear();
    void ResetSizeDelta(engine::Vector2 sizeDelta);
    void CalculateRow(bool resetSize);
    void CalculateSize();
    engine::Vector2 GetPos(int index);
    int GetCurGearIndex();
    void CalcLimit();
    void MoveTo(int index);
    void InitChildrenPosition();
    int GetIndex(int x, int y);
    void Init(int num);
    engine::RectTransform* CreateChild(int index);
    void Remove();
    void OnBeginDrag(engine::PointerEventData* eventData);
    void OnEndDrag(engine::PointerEventData* eventData);
    void OnDrag(engine::PointerEventData* eventData);

    void DefaultBeginDrag(engine::PointerEventData* eventData);
    void DefaultDrag(engine::PointerEventData* eventData);
    void DefaultEndDrag(engine::PointerEventData* eventData);
    void AutoMove(float target);

    // The glide state, for tests and the frame step.
    bool isAuto() const noexcept { return _isAuto; }
    float absorbPos() const noexcept { return _absorbPos; }
    float absorbLimit() const noexcept { return _absorbLimit; }

private:
    bool vertical() const;
    // The content's anchored position on the scroll axis, and the item step along it.
    float scroll_pos() const;
    void set_scroll_pos(float p);
    float step() const;
    // Items per line, at least 1: a count of 0 or less would divide by zero.
    int columns(const char* where) const;
    int gear_index(float p) const;
    void place_children(bool skip_template);
    void fall_off(float p, float step);

    float _absorbLimit = 0;
    bool _isAuto = false;
    float _absorbPos = 0;
    float _beforePos = 0;
    bool step_error_logged_ = false;
    // Lets the default drag actions outlive the list safely once the scripts hold them.
    std::shared_ptr<LuaScrollRect*> self_ = std::make_shared<LuaScrollRect*>(this);
};

void register_lua_scroll_rect_types();
