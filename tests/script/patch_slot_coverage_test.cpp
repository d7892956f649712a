// Every constructor, method and property accessor that a framework class registers checks its
// patch slot: a member added without its macro line fails here, named.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "boot/StartupTypes.h"
#include "engine/reflect/registry.h"

namespace {

// The engine layer stands in for the platform: its classes have no slots.
bool in_engine_layer(const engine::reflect::ClassInfo& c) {
    if (!c.cpp_type) return false;
    int st = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(c.cpp_type->name(), nullptr, nullptr, &st),
                                                     &std::free);
    return st == 0 && std::string_view(name.get()).starts_with("engine::");
}

TEST(PatchSlotCoverage, EveryFrameworkMemberChecksItsSlot) {
    register_startup_types();
    std::vector<std::string> missing;
    int framework_classes = 0;
    for (auto* c : engine::reflect::Registry::instance().classes()) {
        if (in_engine_layer(*c)) continue;
        ++framework_classes;
        for (auto& m : c->members_without_slot()) missing.push_back(m);
    }
    EXPECT_GT(framework_classes, 20);
    std::string listed;
    for (auto& m : missing) listed += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << missing.size() << " members without a patch slot:" << listed;
}

}  // namespace
