/*
 * Feeds damaged, misleading and oversized zip archives to the bundle loader and checks that each
 * is refused with a precise reason. Archives come from the engine's own writer or from stored_zip,
 * whose uncompressed layout lets a test patch headers and payload at known offsets. Opening a
 * bundle validates its names and index, while asset data is read only on request, so some damage
 * appears at load_asset and not at load. Tests that loop over cases clear the shared log each
 * round and unload what did open before the next one.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "bundle_test_util.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"

using namespace engine;
using bundle::ArchiveFile;
using bundle::AssetKind;

namespace {

// A zip of stored (uncompressed) entries, so tests can patch headers and data in place.
std::string stored_zip(const std::vector<ArchiveFile>& files) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    // zip_close drops the archive's reference to the source. The extra reference taken here keeps
    // the buffer alive so that it can be read back below.
    zip_source_keep(out);
    for (auto& f : files) {
        // The last 0 of zip_source_buffer leaves ownership of the bytes with the caller, and
        // libzip reads them only in zip_close, so files must stay alive until then.
        auto idx = zip_file_add(za, f.name.c_str(), zip_source_buffer(za, f.bytes.data(), f.bytes.size(), 0), 0);
        // Without the store method the payload would be deflated and could not be found or altered
        // as plain text.
        zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0);
    }
    zip_close(za);
    zip_stat_t st;
    zip_source_stat(out, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(out);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    // Releases the reference kept above, and with it the buffer.
    zip_source_free(out);
    return bytes;
}

// Values are pasted in unescaped, so they must be valid inside JSON strings; deps is a whole JSON
// array. The path is relative to "assets/": "a.txt" here stands for the entry "assets/a.txt".
std::string index_json(const std::string& name, const std::string& path, const std::string& kind = "text",
                       const std::string& deps = "[]", int format = 1) {
    return R"({"format": )" + std::to_string(format) + R"(, "name": ")" + name + R"(", "dependencies": )" + deps +
           R"(, "assets": [{"name": "a", "path": ")" + path + R"(", "kind": ")" + kind + R"("}]})";
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever. In a zip both texts must have the same length, or the offsets
    // stored in it no longer fit.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Zip headers store numbers with the low byte first: 0xfffffff0 becomes f0 ff ff ff. The four
// bytes at the given position must already exist.
void put_le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

using ArchiveTest = bundle_test::BundleTest;

TEST_F(ArchiveTest, HostileArchivesAreClearErrors) {
    auto good_index = index_json("t.u3d", "a.txt");
    std::string valid = bundle::write_archive({{"bundle.json", good_index}, {"assets/a.txt", "A"}});
    std::string dup = stored_zip({{"bundle.json", good_index}, {"assets/a.txt", "A"}, {"assets/b.txt", "B"}});
    // libzip does not add a second entry of the same name, so the duplicate is made by renaming
    // afterwards. The names are equally long, and the checksum covers only the data, so the
    // archive is otherwise intact.
    replace_all(dup, "assets/b.txt", "assets/a.txt");

    // Each error is a substring of the expected log line. Apart from its one defect a case is kept
    // as valid as it can be, so that an earlier check does not answer for the one meant.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"garbage", "this is not a zip archive at all", "not a zip archive"},
        {"empty", "", "no index"},
        {"truncated", valid.substr(0, valid.size() / 2), "not a zip archive"},
        {"no index", bundle::write_archive({{"assets/a.txt", "A"}}), "no index \"bundle.json\""},
        {"index not JSON", bundle::write_archive({{"bundle.json", "{nope"}}), "the index is not JSON"},
        {"index deeply nested", bundle::write_archive({{"bundle.json", std::string(100000, '[') + std::string(100000, ']')}}),
         "the index is not JSON (nested deeper than 512 levels at 512)"},
        {"index of another format", bundle::write_archive({{"bundle.json", index_json("t.u3d", "a.txt", "text", "[]", 2)}, {"assets/a.txt", "A"}}),
         "not of format 1"},
        {"absent entry", bundle::write_archive({{"bundle.json", good_index}}), "names \"a.txt\", which the archive lacks"},
        {"absolute entry", bundle::write_archive({{"bundle.json", good_index}, {"assets/a.txt", "A"}, {"/etc/evil", "x"}}),
         "entry \"/etc/evil\" is unsafe: the name is absolute"},
        {"parent entry", bundle::write_archive({{"bundle.json", good_index}, {"assets/a.txt", "A"}, {"assets/../../evil", "x"}}),
         "contains \"..\""},
        {"backslash entry", bundle::write_archive({{"bundle.json", good_index}, {"assets/a.txt", "A"}, {"assets\\evil", "x"}}),
         "contains a backslash"},
        {"unsafe asset path", bundle::write_archive({{"bundle.json", index_json("t.u3d", "../a.txt")}}),
         "the asset path \"../a.txt\" is unsafe"},
        {"unsafe bundle name", bundle::write_archive({{"bundle.json", index_json("/t.u3d", "a.txt")}, {"assets/a.txt", "A"}}),
         "the bundle name \"/t.u3d\" is unsafe"},
        {"unsafe dependency", bundle::write_archive({{"bundle.json", index_json("t.u3d", "a.txt", "text", R"(["c:/x.u3d"])")}, {"assets/a.txt", "A"}}),
         "the dependency \"c:/x.u3d\" is unsafe"},
        {"unknown kind", bundle::write_archive({{"bundle.json", index_json("t.u3d", "a.txt", "movie")}, {"assets/a.txt", "A"}}),
         "unknown kind \"movie\""},
        {"duplicate entries", dup, "entry \"assets/a.txt\" appears twice"},
    };
    for (auto& c : cases) {
        log.clear();
        EXPECT_FALSE(AssetBundle::load_from_memory(c.bytes, c.what)) << c.what;
        EXPECT_TRUE(bundle_test::has_error(log, c.error)) << c.what << ": " << (log.lines().empty() ? "" : log.lines().back().text);
    }
    // A refused archive must not leave a half-loaded bundle registered.
    EXPECT_TRUE(AssetBundle::loaded_bundles().empty());
}

TEST_F(ArchiveTest, CountAndSizeCaps) {
    auto bytes = bundle::write_archive({{"bundle.json", index_json("t.u3d", "a.txt")}, {"assets/a.txt", std::string(500, 'x')}, {"assets/b", ""}});
    std::string why;
    EXPECT_TRUE(bundle::Archive::open(bytes, &why)) << why;
    // The index counts as an entry too, so this archive has three.
    EXPECT_FALSE(bundle::Archive::open(bytes, &why, {.max_entries = 2}));
    EXPECT_NE(why.find("too many entries (3, at most 2)"), std::string::npos) << why;
    // Sizes are checked before an entry is inflated.
    auto capped = bundle::Archive::open(bytes, &why, {.max_entry_size = 200});
    // The entry size cap does not stop the archive from opening, as only the index is read there;
    // the 500-byte asset is refused when it is asked for.
    ASSERT_TRUE(capped) << why;
    EXPECT_FALSE(capped->read_asset(0, &why));
    EXPECT_NE(why.find("entry \"assets/a.txt\" is too large (500 bytes, at most 200)"), std::string::npos) << why;
    // The index has a cap of its own, and exceeding it fails the opening itself.
    EXPECT_FALSE(bundle::Archive::open(bytes, &why, {.max_index_size = 8}));
    EXPECT_NE(why.find("the index cannot be read: entry \"bundle.json\" is too large"), std::string::npos) << why;
}

TEST_F(ArchiveTest, HeadersThatLieAboutSizeAreRejected) {
    std::string z = stored_zip({{"bundle.json", index_json("t.u3d", "a.txt")}, {"assets/a.txt", "small"}});
    // Claim 4 GB for the asset in both its local and its central header.
    size_t local = z.find("assets/a.txt") - 30;
    ASSERT_EQ(z.substr(local, 4), std::string("PK\x03\x04", 4));
    // The uncompressed size lies at offset 22 of a local header and at 24 of a central one.
    // 0xfffffff0 stays below 0xffffffff, the value that would mean the size is in a ZIP64 field.
    put_le32(z, local + 22, 0xfffffff0u);
    size_t central = z.find("PK\x01\x02");
    // The first central header belongs to bundle.json and the second to the asset. The name
    // follows 46 fixed bytes, which the assertion below confirms before anything is patched.
    central = z.find("PK\x01\x02", central + 4);
    ASSERT_EQ(z.substr(central + 46, 12), "assets/a.txt");
    put_le32(z, central + 24, 0xfffffff0u);
    auto b = AssetBundle::load_from_memory(z, "liar");
    // The index entry is untouched, so the bundle opens and the false size matters only when the
    // asset is loaded.
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->load_asset<TextAsset>("a"));
    EXPECT_TRUE(bundle_test::has_error(log, "AssetBundle t.u3d: asset a.txt: entry \"assets/a.txt\" is too large (4294967280 bytes"));
}

// The uncompressed size of the asset entry in both headers set to a lie.
std::string with_declared_size(std::string z, uint32_t size) {
    size_t local = z.find("assets/a.txt") - 30;
    // The name starts at local + 30, so searching from local + 31 skips that copy and finds the
    // one in the central header, 46 bytes past its start.
    size_t central = z.find("assets/a.txt", local + 31) - 46;
    put_le32(z, local + 22, size);
    put_le32(z, central + 24, size);
    return z;
}

TEST_F(ArchiveTest, DamagedEntryDataFailsTheLoadWithItsReason) {
    const std::vector<ArchiveFile> files{{"bundle.json", index_json("t.u3d", "a.txt")}, {"assets/a.txt", "PAYLOAD-PAYLOAD"}};
    std::string stored = stored_zip(files);
    std::string flipped = stored;
    // The payload changes but the checksum in the headers does not, so the two disagree.
    replace_all(flipped, "PAYLOAD-PAYLOAD", "PAYLOAD-XAYLOAD");
    // The payload is 15 bytes long. Declared as 3 it runs over, and declared as 40 it ends early;
    // both are reported as damage with the numbers involved.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"flipped byte", flipped, "(CRC error)"},
        {"longer than declared", with_declared_size(stored, 3), "(its data is longer than the declared 3 bytes)"},
        {"shorter than declared", with_declared_size(bundle::write_archive(files), 40), "(its data ends after 15 of 40 bytes)"},
    };
    for (auto& c : cases) {
        log.clear();
        auto b = AssetBundle::load_from_memory(c.bytes, c.what);
        ASSERT_TRUE(b) << c.what << ": entries are read when asked for";
        EXPECT_FALSE(b->load_asset<TextAsset>("a")) << c.what;
        EXPECT_TRUE(bundle_test::has_error(log, std::string(" is damaged ") + c.reason))
            << c.what << ": " << (log.lines().empty() ? "" : log.lines().back().text);
        // All cases carry the bundle name t.u3d, so each is unloaded before the next one loads.
        b->unload(true);
    }
}

// Random damage to a valid bundle: every outcome is a bundle or an error line, never a crash.
TEST_F(ArchiveTest, RandomDamageNeverCrashes) {
    // One asset of each of six kinds, so that damage can reach the parser of each. The dependency
    // dep.u3d is never supplied.
    bundle::BundleIndex index{"fuzz.u3d",
                              {"dep.u3d"},
                              {{"note", "note.txt", AssetKind::text},
                               {"pic", "pic.png", AssetKind::texture},
                               {"tpl", "tpl.prefab", AssetKind::object_template},
                               {"Level", "Level.scene", AssetKind::scene},
                               {"m", "m.json", AssetKind::bundle_manifest},
                               {"mat", "m.mat", AssetKind::material}}};
    const std::string base = stored_zip({{"bundle.json", bundle::index_to_json(index)},
                                         {"assets/note.txt", "note"},
                                         {"assets/pic.png", bundle_test::png(2, 2)},
                                         {"assets/tpl.prefab", R"({"objects": [{"name": "T", "children": [{"name": "C"}]}]})"},
                                         {"assets/Level.scene", R"({"objects": [{"name": "L"}]})"},
                                         {"assets/m.json", R"({"bundles": [{"name": "a.u3d", "dependencies": ["a.u3d"]}]})"},
                                         {"assets/m.mat", "{}"}});
    // The contents are given in the order of the index's assets. Compressed data adds the
    // inflating step to what the damage can hit.
    const std::string deflated = bundle::write_bundle(index, {"note", bundle_test::png(2, 2), R"({"objects": [{"name": "T"}]})",
                                                              R"({"objects": []})", R"({"bundles": []})", "{}"});
    // The fixed seed yields the same number sequence on each run, so the iteration number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(20240607);
    int opened = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        // Each round damages a fresh copy: odd rounds the stored archive, even rounds the deflated
        // one.
        std::string bytes = iter % 2 ? base : deflated;
        switch (rng() % 4) {
            case 0:
                // Flips one to eight random bits.
                for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k) bytes[rng() % bytes.size()] ^= char(1 << (rng() % 8));
                break;
            // The remainder is always below the size, so at least one byte is cut and the result
            // may be empty.
            case 1: bytes.resize(rng() % bytes.size()); break;
            // Inserts 1 to 16 copies of one random byte, which shifts everything behind it away
            // from the offsets the zip records.
            case 2: bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 16, char(rng()))); break;
            default:
                for (int k = 0; k < 4; ++k) {
                    // Keeps the four-byte write inside the buffer: the largest start is size - 5.
                    size_t at = rng() % (bytes.size() - 4);
                    put_le32(bytes, at, uint32_t(rng()));
                }
        }
        log.clear();
        auto b = AssetBundle::load_from_memory(bytes, "fuzz");
        if (!b) {
            ASSERT_GT(log.count(LogLevel::error), 0u) << "iteration " << iter << ": a failed load must say why";
            continue;
        }
        ++opened;
        // The results are ignored because a damaged asset may fail to load. What counts is that
        // reading and parsing everything, scenes included, does not crash.
        b->load_all_assets();
        for (auto& s : b->scene_names()) World::get().load_scene(s);
        b->unload(true);
    }
    // Guards against an empty success: if every load were refused, the asset and scene code above
    // would never have run.
    EXPECT_GT(opened, 0) << "some damage lies in data that is never read";
}

}  // namespace
