// CUtil's tween wrappers: one call starts one tween for the scripts and returns it.
#include <cmath>
#include <memory>
#include <random>

#include "core/BezierUtils.h"
#include "core/CUtil.h"
#include "engine/log/log.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "engine/tween/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/ui.h"
#include "presentation/skeletal/SpineAnimationMono.h"
#include "ui/VisualWidgets.h"

using engine::Color;
using engine::Quaternion;
using engine::Ref;
using engine::Vector2;
using engine::Vector3;
using Tween = engine::Tween;

namespace {

// The checks every wrapper makes before it starts anything: a live object and a known ease.
bool usable_ease(const char* wrapper, int ease) {
    if (engine::ease::valid(ease)) return true;
    engine::log_error(std::string("CUtil.") + wrapper + ": ease " + std::to_string(ease) + " is not in 0.." +
                      std::to_string(engine::ease::last));
    return false;
}
// The object is checked before the ease because the wrappers go on to use it directly, for
// instance to fetch its game object as the tween's target. Each failure is logged under the
// wrapper's name, and the wrapper then returns an empty reference, so a caller must be ready for a
// result without a tween.
bool usable(const char* wrapper, const engine::Object* obj, int ease) {
    if (!CUtil::CheckObj(obj)) {
        engine::log_error(std::string("CUtil.") + wrapper + ": the object to tween is missing");
        return false;
    }
    return usable_ease(wrapper, ease);
}

// Where a value's writer needs the update callback run after each write.
template <class F>
auto then(F write, CUtil::Action after) {
    // The value is written first, so the callback already sees the object in its new state. The
    // generic parameter lets the same helper wrap writers of vectors and of plain progress, and an
    // empty callback is skipped.
    return [write = std::move(write), after = std::move(after)](auto v) {
        write(v);
        if (after) after();
    };
}

// Brings an angle into -180..180. The remainder keeps its sign and stays within one turn of zero,
// so a single correction on either side is enough: 270 becomes -90 and -350 becomes 10. Exactly
// 180 and -180 stay as they are.
float wrap180(float deg) {
    deg = std::fmod(deg, 360.0f);
    if (deg > 180) deg -= 360;
    if (deg < -180) deg += 360;
    return deg;
}

Quaternion slerp(Quaternion a, Quaternion b, float t) {
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negative stand for the same rotation. A negative dot product means that
    // b is the far one of the two, and blending towards it would turn the object the long way.
    if (dot < 0) {  // the shorter way round
        b = {-b.x, -b.y, -b.z, -b.w};
        dot = -dot;
    }
    float wa = 1 - t, wb = t;
    // Close to parallel, the sine of theta nears zero and dividing by it would give useless
    // weights. The plain weights 1 - t and t are kept there, and the normalisation below brings
    // the blend back to unit length.
    if (dot < 0.9995f) {
        const float theta = std::acos(std::min(dot, 1.0f)), s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    Quaternion q{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A sum of length zero has no direction to normalise, so the target is returned instead of
    // dividing by zero.
    return len > 0 ? Quaternion{q.x / len, q.y / len, q.z / len, q.w / len} : b;
}

// A tween of progress 0..1 whose reader runs once at the start: what a wrapper must read then
// (a rotation, a position to shake around) it reads in `begin`, and `write` maps the progress.
Ref<engine::Tweener<float>> progress(std::function<void()> begin, std::function<void(float)> write, float duration) {
    return engine::tween::to(
        [begin = std::move(begin)] {
            begin();
            return 0.0f;
        },
        std::move(write), 1.0f, duration);
}

Ref<engine::Tweener<float>> rotate_to(Ref<engine::Transform> t, Quaternion to, float duration,
                                      std::function<void()> after) {
    // The start rotation is known only once the tween reads it, after both closures have been
    // made. They share it through the pointer; a plain captured copy would leave the writer with
    // the value from the time of creation.
    auto from = std::make_shared<Quaternion>();
    return progress([t, from] { *from = t->rotation(); },
                    [t, from, to, after = std::move(after)](float f) {
                        // Each step is computed from the stored start and not from the current
                        // rotation, so errors do not build up. The extra action comes after the
                        // new rotation is set; DOTween_DOMoveSection needs that order to place the
                        // object by its new angle.
                        t->set_rotation(slerp(*from, to, f));
                        if (after) after();
                    },
                    duration);
}

// Offsets of a shake: `count` random points within strength, shrinking towards the end when
// fadeOut, the last one back at zero. Each turns away from the one before by up to randomness
// degrees.
std::vector<Vector3> shake_points(Vector3 strength, int count, float randomness, bool fadeOut) {
    // Seeded once and shared by all shakes, so two shakes with equal arguments still take
    // different paths.
    static std::mt19937 rng{std::random_device{}()};
    // The distribution needs a lower bound that is not above the upper one, so randomness must not
    // be negative.
    std::uniform_real_distribution<float> turn(-randomness, randomness);
    std::vector<Vector3> pts;
    float angle = std::uniform_real_distribution<float>(0, 360)(rng);
    constexpr float deg = 3.14159265358979f / 180;
    // One point fewer than count is drawn, as the closing zero takes the last place. A count of 1
    // therefore gives only the zero point and no movement.
    for (int i = 0; i < count - 1; ++i) {
        // With a count of 5 and fadeOut the factors are 0.8, 0.6, 0.4 and 0.2, followed by the
        // zero point.
        const float k = fadeOut ? float(count - 1 - i) / float(count) : 1.0f;
        // Half a turn sends the next point to the opposite side, and the random part bends it away
        // from there. With randomness 0 the x and y offsets swing back and forth along one line.
        angle += 180 + turn(rng);
        const float a = angle * deg, b = (angle * 0.5f + 90) * deg;
        pts.push_back({strength.x * k * std::cos(a), strength.y * k * std::sin(a), strength.z * k * std::sin(b)});
    }
    pts.push_back({0, 0, 0});
    return pts;
}

// Maps progress to an offset on the straight pieces between the points, with an unstored zero
// offset before the first. For 5 points a progress of 0.5 gives at 2.5, which is halfway from
// pts[1] to pts[2].
Vector3 along(const std::vector<Vector3>& pts, float f) {
    if (pts.empty()) return {};
    const float at = std::clamp(f, 0.0f, 1.0f) * float(pts.size());
    // A progress of 1 gives an index one past the end. Limiting it to the last point makes u 1, so
    // the result is exactly that last point, the zero offset.
    const size_t i = std::min(size_t(at), pts.size() - 1);
    const Vector3 a = i == 0 ? Vector3{} : pts[i - 1], b = pts[i];
    const float u = at - float(i);
    return a + (b - a) * std::min(u, 1.0f);
}

Ref<engine::Tweener<float>> shake(float duration, Vector3 strength, int vibrato,
                                  float randomness, bool fadeOut, std::function<Vector3()> read,
                                  std::function<void(Vector3)> write) {
    auto origin = std::make_shared<Vector3>();
    auto pts = std::make_shared<std::vector<Vector3>>();
    // The vibrato counts points per second: 10 over 0.5 s gives 5 points. At least one is kept, so
    // that the shake has its closing zero even for a very short duration.
    const int count = std::max(1, int(std::lround(float(vibrato) * duration)));
    return progress(
        [=] {
            *origin = read();
            *pts = shake_points(strength, count, randomness, fadeOut);
        },
        [=](float f) { write(*origin + along(*pts, f)); }, duration);
}

}  // namespace

CUtil::TweenRef CUtil::DOTween_DOMove(engine::Transform* trans, Vector3 pos, float t, float delay, int ease,
                                      Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOMove, trans, pos, t, delay, ease, onUpdate);
    if (!usable("DOTween_DOMove", trans, ease)) return {};
    // The closures run long after this call has returned, so they hold a Ref and not the bare
    // pointer. The other wrappers do the same with their objects.
    Ref<engine::Transform> tr(trans);
    auto tw = engine::tween::to([tr] { return tr->position(); },
                                then([tr](Vector3 p) { tr->set_position(p); }, std::move(onUpdate)), pos, t);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOLocalMove(engine::Transform* trans, Vector3 pos, float t, float delay, int ease,
                                           Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOLocalMove, trans, pos, t, delay, ease, onUpdate);
    if (!usable("DOTween_DOLocalMove", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    // The target lies in the parent's space, so the object still goes along with a parent that
    // moves during the tween. DOTween_DOMove aims at a fixed point in the world instead.
    auto tw = engine::tween::to([tr] { return tr->local_position(); },
                                then([tr](Vector3 p) { tr->set_local_position(p); }, std::move(onUpdate)), pos, t);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOLocalMoveExt(engine::Transform* trans, Vector3 pos, float t, float delay, int ease,
                                              Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOLocalMoveExt, trans, pos, t, delay, ease, onUpdate);
    if (!usable("DOTween_DOLocalMoveExt", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    auto tw = engine::tween::to([tr] { return tr->local_position(); }, [tr](Vector3 p) { tr->set_local_position(p); },
                                pos, t);
    // The callback is handed to the tween itself here, whereas DOTween_DOLocalMove ties it to the
    // writer, where it runs directly after each write. DOTween_DOScaleExt and DOTween_DOScale
    // differ in the same way.
    if (onUpdate) tw->on_update(std::move(onUpdate));
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOScaleExt(engine::Transform* trans, Vector3 scale, float t, float delay, int ease,
                                          Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOScaleExt, trans, scale, t, delay, ease, onUpdate);
    if (!usable("DOTween_DOScaleExt", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    auto tw = engine::tween::to([tr] { return tr->local_scale(); }, [tr](Vector3 s) { tr->set_local_scale(s); },
                                scale, t);
    if (onUpdate) tw->on_update(std::move(onUpdate));
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

namespace {
// Returns null for a missing object, an unknown ease or a transform without a rectangle. Each case
// has been logged by then, so the callers just return an empty reference. The cast has to follow
// the check, because the message for a failed cast reads the object's name.
engine::RectTransform* rect_of(const char* wrapper, engine::Transform* trans, int ease) {
    if (!usable(wrapper, trans, ease)) return nullptr;
    auto* rt = dynamic_cast<engine::RectTransform*>(trans);
    if (!rt) engine::log_error(std::string("CUtil.") + wrapper + ": " + trans->game_object()->name() + " has no rectangle");
    return rt;
}
}  // namespace

CUtil::TweenRef CUtil::DOTween_DOAnchorMove(engine::Transform* trans, Vector2 pos, float t, float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOAnchorMove, trans, pos, t, delay, ease);
    auto* raw = rect_of("DOTween_DOAnchorMove", trans, ease);
    if (!raw) return {};
    Ref<engine::RectTransform> rt(raw);
    auto tw = engine::tween::to([rt] { return rt->anchored_position(); },
                                [rt](Vector2 p) { rt->set_anchored_position(p); }, pos, t);
    tw->set_target(raw->game_object()).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOSize(engine::Transform* trans, Vector2 size, float t, float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOSize, trans, size, t, delay, ease);
    auto* raw = rect_of("DOTween_DOSize", trans, ease);
    if (!raw) return {};
    Ref<engine::RectTransform> rt(raw);
    // The tween runs on the size delta. That is the full size only where both anchors lie on one
    // point; with stretched anchors it is the difference from the anchored area, and the size
    // passed in must be meant that way.
    auto tw = engine::tween::to([rt] { return rt->size_delta(); }, [rt](Vector2 s) { rt->set_size_delta(s); }, size, t);
    tw->set_target(raw->game_object()).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOPath(engine::Transform* trans, std::vector<Vector3> path, float t, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOPath, trans, path, t, ease);
    if (!usable("DOTween_DOPath", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    // The points are world positions. A Catmull-Rom curve passes through the points it is given,
    // so the object visits each of them on a smooth line instead of turning sharply at the
    // corners.
    auto tw = engine::tween::path([tr] { return tr->position(); }, [tr](Vector3 p) { tr->set_position(p); },
                                  std::move(path), t, engine::PathTween::Kind::catmull_rom, 10);
    // The target is the transform, while the move wrappers set its game object. Code that picks
    // tweens by their target has to use the matching one.
    tw->set_target(trans).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_TO(FloatAction func, float startValue, float endValue, float duration, int ease,
                                  bool isLoop, Action onComplete) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_TO, func, startValue, endValue, duration, ease, isLoop, onComplete);
    if (!usable_ease("DOTween_TO", ease)) return {};
    // No object is involved: the value exists only as the argument of func. That is why only the
    // ease is checked and no target is set.
    auto tw = engine::tween::to([startValue] { return startValue; },
                                [func = std::move(func)](float v) {
                                    if (func) func(v);
                                },
                                endValue, duration);
    tw->set_ease(ease);
    // Each round starts again at startValue, so a looping value jumps back from endValue. For a
    // seamless loop the two ends must look the same to func, such as the angles 0 and 360.
    if (isLoop) tw->set_loops(-1, engine::LoopType::restart);
    if (onComplete) tw->on_complete(std::move(onComplete));
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOBezier2Move(engine::Transform* trans, Vector3 controlPos, Vector3 endPos, float t,
                                             float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOBezier2Move, trans, controlPos, endPos, t, delay, ease);
    if (!usable("DOTween_DOBezier2Move", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    // The curve is worked out now, from the position at the time of the call. If the object is
    // moved during the delay, it still follows the curve from its old place. The points already
    // trace the bend, so straight pieces between them are enough.
    auto tw = engine::tween::path([tr] { return tr->position(); }, [tr](Vector3 p) { tr->set_position(p); },
                                  BezierUtils::Bezier2Path(trans->position(), controlPos, endPos), t,
                                  engine::PathTween::Kind::linear, 10);
    tw->set_target(trans).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOScale(engine::Transform* trans, Vector3 scale, float t, float delay, int ease,
                                       Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOScale, trans, scale, t, delay, ease, onUpdate);
    if (!usable("DOTween_DOScale", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    auto tw = engine::tween::to([tr] { return tr->local_scale(); },
                                then([tr](Vector3 s) { tr->set_local_scale(s); }, std::move(onUpdate)), scale, t);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DORotateQuaternion(engine::Transform* trans, Quaternion rotation, float t, float delay,
                                                  int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DORotateQuaternion, trans, rotation, t, delay, ease);
    if (!usable("DOTween_DORotateQuaternion", trans, ease)) return {};
    // This is a rotation in the world, as rotate_to reads and writes the world rotation.
    // DOTween_DORotate takes local Euler angles instead.
    auto tw = rotate_to(Ref<engine::Transform>(trans), rotation, t, nullptr);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DORotate(engine::Transform* trans, Vector3 rotation, float t, float delay, int ease,
                                        Action onUpdate) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DORotate, trans, rotation, t, delay, ease, onUpdate);
    if (!usable("DOTween_DORotate", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    auto from = std::make_shared<Vector3>(), change = std::make_shared<Vector3>();
    auto tw = progress(
        [tr, from, change, rotation] {
            *from = tr->local_euler_angles();
            *change = {wrap180(rotation.x - from->x), wrap180(rotation.y - from->y), wrap180(rotation.z - from->z)};
        },
        then([tr, from, change](float f) { tr->set_local_euler_angles(*from + *change * f); }, std::move(onUpdate)),
        t);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_update(true);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOColor(engine::MeshRenderer* renderer, Color color, float t, float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOColor, renderer, color, t, delay, ease);
    if (!usable("DOTween_DOColor", renderer, ease)) return {};
    Ref<engine::MeshRenderer> r(renderer);
    // Starts from the colour drawn now and keeps the block's other values.
    auto read = [r] {
        engine::MaterialPropertyBlock block;
        r->get_property_block(block);
        // A value in the property block overrides the material when the renderer draws, so the
        // block is asked first. The material's own colour comes next, and white stands in when
        // neither has one.
        if (block.has_property("_Color")) return block.get_color("_Color");
        auto* m = r->shared_material();
        return m && m->has_property("_Color") ? m->get_color("_Color") : Color::white();
    };
    auto write = [r](Color c) {
        engine::MaterialPropertyBlock block;
        // The block is fetched before the change because setting a block replaces the old one as a
        // whole. Writing to the block and not to the shared material keeps other renderers with
        // that material unchanged.
        r->get_property_block(block);
        block.set_color("_Color", c);
        r->set_property_block(&block);
    };
    auto tw = engine::tween::to(read, write, color, t);
    tw->set_delay(delay).set_ease(ease);
    tw->set_target(renderer->game_object());
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOColorUI(engine::Graphic* graphic, Color color, float t, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOColorUI, graphic, color, t, ease);
    if (!usable("DOTween_DOColorUI", graphic, ease)) return {};
    Ref<engine::Graphic> g(graphic);
    // Alpha is part of the colour and moves as well. To change only the tint, pass a colour with
    // the graphic's present alpha.
    auto tw = engine::tween::to([g] { return g->color; }, [g](Color c) { g->color = c; }, color, t);
    tw->set_target(graphic->game_object()).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOColorSpineAnimationMono(SpineAnimationMono* spine, Color color, float t, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOColorSpineAnimationMono, spine, color, t, ease);
    if (!usable("DOTween_DOColorSpineAnimationMono", spine, ease)) return {};
    Ref<SpineAnimationMono> s(spine);
    auto tw = engine::tween::to([s] { return s->get_color(); }, [s](Color c) { s->set_color(c); }, color, t);
    tw->set_target(spine->game_object()).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOColorGroup(ColorGroup* group, Color color, float t, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOColorGroup, group, color, t, ease);
    if (!usable("DOTween_DOColorGroup", group, ease)) return {};
    Ref<ColorGroup> g(group);
    auto tw = engine::tween::to([g] { return g->get_color(); }, [g](Color c) { g->set_color(c); }, color, t);
    tw->set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOFadeImage(engine::Image* image, float endValue, float duration, float delay, int ease,
                                           Action onComplete) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFadeImage, image, endValue, duration, delay, ease, onComplete);
    if (!usable("DOTween_DOFadeImage", image, ease)) return {};
    Ref<engine::Image> img(image);
    // Only alpha is read and written, so the image's red, green and blue may be changed by other
    // code while the fade runs.
    auto tw = engine::tween::to([img] { return img->color.a; }, [img](float a) { img->color.a = a; }, endValue, duration);
    tw->set_target(image).set_delay(delay).set_ease(ease);
    if (onComplete) tw->on_complete(std::move(onComplete));
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOFadeBreathImage(engine::Image* image, float endValue, float duration, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFadeBreathImage, image, endValue, duration, ease);
    if (!usable("DOTween_DOFadeBreathImage", image, ease)) return {};
    Ref<engine::Image> img(image);
    // Red, green and blue are taken at the time of the call and written with every step. A tint
    // set by other code during the breathing is therefore overwritten, unlike in
    // DOTween_DOFadeImage.
    const Color end{image->color.r, image->color.g, image->color.b, endValue};
    auto tw = engine::tween::to([img] { return img->color; }, [img](Color c) { img->color = c; }, end, duration);
    // Yoyo runs every second round backwards: from alpha 1 with an end value of 0.3, the image
    // fades to 0.3, returns to 1 and goes on like that until the tween is ended from outside.
    tw->set_target(image).set_ease(ease).set_loops(-1, engine::LoopType::yoyo);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_FillAmount(engine::Image* image, float amount, float duration, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_FillAmount, image, amount, duration, ease);
    if (!usable("DOTween_FillAmount", image, ease)) return {};
    Ref<engine::Image> img(image);
    auto tw = engine::tween::to([img] { return img->fill_amount; }, [img](float f) { img->fill_amount = f; }, amount,
                                duration);
    tw->set_target(image).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOFadeSkeletonGraphic(engine::SkeletonGraphic* graphic, float endValue, float duration,
                                                     float delay, int ease, Action onComplete) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFadeSkeletonGraphic, graphic, endValue, duration, delay, ease, onComplete);
    if (!usable("DOTween_DOFadeSkeletonGraphic", graphic, ease)) return {};
    Ref<engine::SkeletonGraphic> g(graphic);
    // The end colour keeps the tint of this moment. If the graphic gets another tint during the
    // delay, the fade leads it back to this one.
    const Color end{graphic->color.r, graphic->color.g, graphic->color.b, endValue};
    auto tw = engine::tween::to([g] { return g->color; }, [g](Color c) { g->color = c; }, end, duration);
    tw->set_target(graphic).set_delay(delay).set_ease(ease);
    if (onComplete) tw->on_complete(std::move(onComplete));
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOFadeMaterial(engine::Material* mat, float endValue, float duration, float delay,
                                              int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFadeMaterial, mat, endValue, duration, delay, ease);
    if (!usable("DOTween_DOFadeMaterial", mat, ease)) return {};
    Ref<engine::Material> m(mat);
    // This changes the material itself, so everything drawn with the same material fades together.
    // DOTween_DOColor goes through one renderer's property block and avoids that.
    auto tw = engine::tween::to_alpha([m] { return m->get_color("_Color"); }, [m](Color c) { m->set_color("_Color", c); },
                                      endValue, duration);
    tw->set_target(mat).set_delay(delay).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOFloat(engine::Material* mat, float endValue, const std::string& prop, float duration,
                                       float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFloat, mat, endValue, prop, duration, delay, ease);
    if (!usable("DOTween_DOFloat", mat, ease)) return {};
    Ref<engine::Material> m(mat);
    // The name is turned into an id once, so the closures need no string lookup at each step and
    // do not depend on prop, which is only a reference to the caller's string.
    const int id = engine::Shader::property_to_id(prop);
    auto tw = engine::tween::to([m, id] { return m->get_float(id); }, [m, id](float v) { m->set_float(id, v); },
                                endValue, duration);
    tw->set_target(mat).set_delay(delay).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOMoveSection(engine::Transform* trans, Quaternion rotation, float length, float t,
                                             float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOMoveSection, trans, rotation, length, t, delay, ease);
    if (!usable("DOTween_DOMoveSection", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    // Moves the object on a circle of radius length around the point that lies length below its
    // local zero, so it tips like a rod standing on its foot. With length 100, an angle of 0 gives
    // (0, 0) and an angle of 90 gives (-100, -100). The local position is overwritten at each
    // step, so the object must have its rest place at local zero.
    auto swing = [tr, length] {
        const float z = tr->local_euler_angles().z * 3.14159265358979f / 180;
        tr->set_local_position({-length * std::sin(z), length * std::cos(z) - length, 0});
    };
    // The target is a world rotation, while swing reads the local angle. The two agree under a
    // parent that is not rotated itself.
    auto tw = rotate_to(tr, rotation, t, swing);
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOUISize(engine::RectTransform* rt, Vector2 from, Vector2 to, float time) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOUISize, rt, from, to, time);
    // The caller chooses no ease, so unset serves only the shared check, and the tween keeps the
    // ease it was created with.
    if (!usable("DOTween_DOUISize", rt, engine::ease::unset)) return {};
    // Set at once and not at the first step, so that the rectangle does not show its old size
    // before the tween runs. The reader then finds this size as its start.
    rt->set_size_delta(from);
    Ref<engine::RectTransform> r(rt);
    auto tw = engine::tween::to([r] { return r->size_delta(); }, [r](Vector2 s) { r->set_size_delta(s); }, to, time);
    tw->set_target(rt);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_DOUIFade(engine::CanvasGroup* group, float from, float to, float time) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOUIFade, group, from, to, time);
    if (!usable("DOTween_DOUIFade", group, engine::ease::unset)) return {};
    // The group takes its start alpha immediately, for the same reason as the size in
    // DOTween_DOUISize.
    group->alpha = from;
    Ref<engine::CanvasGroup> g(group);
    auto tw = engine::tween::to([g] { return g->alpha; }, [g](float a) { g->alpha = a; }, to, time);
    tw->set_target(group);
    return tw;
}

CUtil::TweenRef CUtil::DOShakePosition(engine::Transform* trans, float duration, Vector3 strength, int vibrato,
                                       float randomness, bool snapping, bool fadeOut, float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOShakePosition, trans, duration, strength, vibrato, randomness, snapping, fadeOut,
                        delay, ease);
    if (!usable("DOShakePosition", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    auto tw = shake(
        duration, strength, vibrato, randomness, fadeOut, [tr] { return tr->local_position(); },
        [tr, snapping](Vector3 p) {
            // Rounding applies to origin plus offset, so it also affects the end: an object that
            // started at 10.4 comes to rest at 10.
            if (snapping) p = {std::round(p.x), std::round(p.y), std::round(p.z)};
            tr->set_local_position(p);
        });
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

CUtil::TweenRef CUtil::DOShakeRotation(engine::Transform* trans, float duration, Vector3 strength, int vibrato,
                                       float randomness, bool fadeOut, float delay, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOShakeRotation, trans, duration, strength, vibrato, randomness, fadeOut, delay, ease);
    if (!usable("DOShakeRotation", trans, ease)) return {};
    Ref<engine::Transform> tr(trans);
    // The strength is in degrees per axis here. The offsets are added to the local Euler angles
    // read at the start, and the closing zero offset restores those angles.
    auto tw = shake(
        duration, strength, vibrato, randomness, fadeOut, [tr] { return tr->local_euler_angles(); },
        [tr](Vector3 e) { tr->set_local_euler_angles(e); });
    tw->set_target(trans->game_object()).set_delay(delay).set_ease(ease).set_auto_kill();
    return tw;
}

CUtil::TweenRef CUtil::DOTween_ChangeFloat(float from, float target, float duration, FloatAction callback, int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_ChangeFloat, from, target, duration, callback, ease);
    if (!usable_ease("DOTween_ChangeFloat", ease)) return {};
    // The reader returns the last value written, where the reader in DOTween_TO returns its start
    // value every time. Both closures hold the shared pointer, so the value lives as long as the
    // tween keeps them.
    auto state = std::make_shared<float>(from);
    auto tw = engine::tween::to([state] { return *state; },
                                [state, callback = std::move(callback)](float v) {
                                    *state = v;
                                    // The state is updated even without a callback, and before it,
                                    // so the tween's own value does not depend on what the
                                    // callback does.
                                    if (callback) callback(v);
                                },
                                target, duration);
    tw->set_ease(ease);
    return tw;
}

CUtil::TweenRef CUtil::DOTween_ChangeVector3(Vector3 from, Vector3 target, float duration, Vector3Action callback,
                                             int ease) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_ChangeVector3, from, target, duration, callback, ease);
    if (!usable_ease("DOTween_ChangeVector3", ease)) return {};
    // Works like DOTween_ChangeFloat, with the whole vector as one shared state: the three axes
    // advance together and reach the callback in a single call.
    auto state = std::make_shared<Vector3>(from);
    auto tw = engine::tween::to([state] { return *state; },
                                [state, callback = std::move(callback)](Vector3 v) {
                                    *state = v;
                                    if (callback) callback(v);
                                },
                                target, duration);
    tw->set_ease(ease);
    return tw;
}
