#pragma once
// Reads the content manifest out of a manifest archive ("abmanifest.u3d") on disk. Header-only:
// it needs the bundle and resources layers, which the support library does not link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/assets.h"
#include "resources/ABManifest.h"

namespace testing_support {

inline ABSystem::ABManifestData read_manifest_archive(const std::filesystem::path& archive) {
    auto bundle = engine::AssetBundle::load_from_file(archive);
    EXPECT_TRUE(bundle) << archive;
    auto asset = bundle ? bundle->load_asset<engine::TextAsset>("abmanifest") : engine::Ref<engine::TextAsset>();
    std::string text = asset ? asset->text() : std::string();
    if (bundle) bundle->unload(true);
    return ABSystem::ABManifestData(text, archive.string());
}

}  // namespace testing_support
