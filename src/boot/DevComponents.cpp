/*
 * Implements small development components and registers them under the names scenes use. One
 * toggles an overlay, one samples geometry into its own fields, one traces the order of nested
 * routines through the log, and one sends web requests. The work starts from engine callbacks such
 * as start and update, or from a direct call to a method like Test or Del. Results stay in fields
 * or go to the log, and referenced objects are checked for being alive before use.
 */
#include "boot/DevComponents.h"

#include <algorithm>
#include <cmath>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/scene/world.h"
#include "engine/web/web_request.h"

namespace {
int64_t frame() { return engine::app().time().frame_count; }
}  // namespace

// ---- MemoryStats ----

void MemoryStats::Show(bool s) {
    ENGINE_PATCH(&MemoryStats::Show, s);
    isShow = s;
    // The label and background are optional: a reference that is unset or whose object is gone is
    // skipped, while isShow still records the request.
    if (text.alive()) CUtil::SetActive(text.get(), s);
    if (bg.alive()) CUtil::SetActive(bg.get(), s);
}

// Hides the overlay each time the component is enabled, which overrides an isShow value of true
// loaded from a scene.
void MemoryStats::on_enable() {
    ENGINE_PATCH(&MemoryStats::on_enable);
    Show(false);
}

// ---- MyTransform ----

void MyTransform::Record() {
    auto* t = transform();
    position = t->position();
    rotation = t->rotation();
    localScale = t->local_scale();
    lossyScale = t->lossy_scale();
}

void MyTransform::start() {
    ENGINE_PATCH(&MyTransform::start);
    Record();
}

// test and test1 act as one-shot switches: each is cleared before its action, so setting one to
// true gives a single run at the next update.
void MyTransform::update() {
    ENGINE_PATCH(&MyTransform::update);
    Record();
    if (test) {
        test = false;
        // Without a live image the switch is still used up and pixelRect keeps its earlier value.
        if (auto* img = image.live()) pixelRect = img->rect_transform()->rect();
    }
    if (test1) {
        test1 = false;
        SampleCoords();
    }
}

// Each grid point is pushed away from the centre by its squared distance.
void MyTransform::SampleCoords() {
    coords.clear();
    distances.clear();
    diagonal.clear();
    colorRanges.clear();
    // A step of zero or less would keep the loops from ever reaching their end. The lists are
    // cleared above, so rejected settings leave empty results and not stale ones.
    if (step <= 0 || width <= 0) return;
    const float half = width / 2;
    float maxDist = 0;
    // Adding 0.1f ten times gives slightly more than 1, so the small tolerance keeps the last row
    // and column. With the defaults, width 1 and step 0.1, the grid has 11 * 11 = 121 points.
    for (float y = 0; y <= width + 1e-4f; y += step) {
        for (float x = 0; x <= width + 1e-4f; x += step) {
            float dx = (x - half) * coordsS, dy = (y - half) * coordsS;
            float d = (dx * dx + dy * dy) * dotS;
            // With the defaults, the corner (0, 0) has dx = dy = -0.5 and d = 0.5, so it moves to
            // (-0.25, -0.25). The edge point (1, 0.5) has d = 0.25 and moves to (1.125, 0.5),
            // while the centre stays in place.
            engine::Vector2 bent{x + dx * d * uvS, y + dy * d * uvS};
            coords.push_back(bent);
            distances.push_back(d);
            maxDist = std::max(maxDist, d);
            // Compares the unbent coordinates with half a step of slack, which picks the one point
            // per row whose column index equals its row index.
            if (std::fabs(x - y) < step / 2) diagonal.push_back(bent);
        }
    }
    // The ranges join end to end: a maxDist of 0.5 gives about 0 to 0.167, 0.167 to 0.333 and
    // 0.333 to 0.5.
    for (int i = 0; i < 3; ++i) colorRanges.push_back({maxDist * float(i) / 3, maxDist * float(i + 1) / 3});
}

void MyTransform::TestSr() {
    ENGINE_PATCH(&MyTransform::TestSr);
    if (auto* s = sprite.live()) {
        spritePadding = s->padding();
        spriteUv = s->outer_uv();
    }
}

// ---- TestDestroy ----

void TestDestroy::start() {
    ENGINE_PATCH(&TestDestroy::start);
    OrluneLog::LogFormat("Start {0}/{1}", static_cast<engine::Object*>(this), frame());
}

void TestDestroy::on_destroy() {
    ENGINE_PATCH(&TestDestroy::on_destroy);
    OrluneLog::LogFormat("Destroy {0}/{1}", static_cast<engine::Object*>(this), frame());
}

void TestDestroy::Test() {
    ENGINE_PATCH(&TestDestroy::Test);
    OrluneLog::LogFormat("Test {0}", frame());
    // The id is kept so that Test2 can stop this routine from outside it.
    test1Co = engine::start_routine(*this, Test1());
    OrluneLog::LogFormat("__Test {0}", frame());
}

engine::Routine TestDestroy::Test1() {
    OrluneLog::LogFormat("Test1 {0}", frame());
    // Yielding before Test2 is started lets start_routine return in Test(), so test1Co already
    // holds the id when Test2 reads it.
    co_yield nullptr;
    engine::start_routine(*this, Test2());
    co_yield nullptr;
    // Not reached: Test2 stops this routine.
    OrluneLog::LogFormat("Test1 end {0}", frame());
}

engine::Routine TestDestroy::Test2() {
    OrluneLog::LogFormat("Test2 {0}", frame());
    // Test2 is a routine of its own, so stopping Test1 does not end the chain: it goes on to Test3
    // and Test4.
    engine::stop_routine(test1Co);
    co_yield nullptr;
    engine::start_routine(*this, Test3());
}

engine::Routine TestDestroy::Test3() {
    OrluneLog::LogFormat("Test3 {0}", frame());
    co_yield nullptr;
    engine::start_routine(*this, Test4());
}

engine::Routine TestDestroy::Test4() {
    OrluneLog::LogFormat("Test4 {0}", frame());
    co_return;
}

void TestDestroy::Del() {
    ENGINE_PATCH(&TestDestroy::Del);
    engine::destroy(game_object());
    // This line still uses the component after destroy(), so it depends on the object outliving
    // the call.
    OrluneLog::LogFormat("Del {0}/{1}", static_cast<engine::Object*>(this), frame());
}

// ---- TestHttp ----

void TestHttp::start() {
    ENGINE_PATCH(&TestHttp::start);
    if (!url.empty()) engine::start_routine(*this, Run());
}

engine::Routine TestHttp::Run() {
    for (int i = 0; i < 3; ++i) {
        auto req = engine::web::WebRequest::get(url);
        // Only the first of the three requests gets this short timeout; the others keep the
        // default.
        if (i == 0) req->set_timeout(1);
        // The routine waits here for the request to finish, so the three run one after another and
        // error() and text() are read only once the answer is in.
        co_yield req->send();
        if (req->error().empty())
            OrluneLog::LogFormat("TestHttp, {0}: {1}", url, req->text());
        else
            OrluneLog::LogErrorFormat("TestHttp, {0} failed: {1}", url, req->error());
    }
}

// ---- registration ----

void register_dev_types() {
    using engine::reflect::Class;
    using M = MemoryStats;
    Class<M>::make<engine::Behaviour>("MemoryStats")
        .exported(false)
        .static_field<&M::Instance>("Instance")
        .field<&M::statsText>("statsText", true)
        .field<&M::text>("text", true)
        .field<&M::bg>("bg", true)
        .field<&M::isShow>("isShow", true)
        .method<&M::Show>("Show")
        .method<&M::on_enable>("OnEnable");
    using T = MyTransform;
    // Just the inputs and switches are registered; the recorded placement and the sampled lists
    // are reachable from C++ alone.
    Class<T>::make<engine::Behaviour>("MyTransform")
        .exported(false)
        .field<&T::image>("image", true)
        .field<&T::sprite>("sprite", true)
        .field<&T::test>("test", true)
        .field<&T::test1>("test1", true)
        .field<&T::width>("width", true)
        .field<&T::step>("step", true)
        .field<&T::coordsS>("coordsS", true)
        .field<&T::dotS>("dotS", true)
        .field<&T::uvS>("uvS", true)
        .method<&T::start>("Start")
        .method<&T::update>("Update")
        .method<&T::TestSr>("TestSr");
    using D = TestDestroy;
    Class<D>::make<engine::Behaviour>("TestDestroy")
        .exported(false)
        .method<&D::start>("Start")
        .method<&D::on_destroy>("OnDestroy")
        .method<&D::Test>("Test")
        .method<&D::Del>("Del");
    Class<TestHttp>::make<engine::Behaviour>("TestHttp")
        .exported(false)
        .field<&TestHttp::url>("url", true)
        .method<&TestHttp::start>("Start");
    Class<Tester>::make<engine::Behaviour>("Tester")
        .exported(false)
        .method<&Tester::start>("Start")
        .method<&Tester::update>("Update");
    // Base and DisplayWithoutEdit do not derive from an engine class, so they are registered
    // without a parent type.
    Class<Base>("Base").exported(false);
    Class<SettingsScriptableObject>::make<engine::Object>("SettingsScriptableObject").exported(false);
    Class<DisplayWithoutEdit>("DisplayWithoutEdit").exported(false);
}
