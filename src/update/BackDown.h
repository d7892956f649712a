#pragma once
// One download pass of the resource update: hands names and sizes to a downloader, polls its two
// counters about once a second, shows the progress on the update screen and reports the pass as
// finished once the downloader has gone through every file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IWait.h"
#include "engine/object/object.h"
#include "resources/ABManifest.h"

namespace engine::web {
class BackgroundDownloader;
}

// The downloader of one pass.
// Engine objects, so a patched method can hand the scripts the instance.
class DownloadObj : public engine::Object {
    ENGINE_CLASS(DownloadObj)
public:
    // The local root joined with "downloaded.txt", fixed at first use.
    static std::string RecordPath();

    bool isComplete = false;

    virtual void Clear() = 0;
    // Names and expected sizes in the same order, downloaded from remoteRoot into the local root.
    virtual void Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
                       const std::vector<int64_t>& abSizeArr) = 0;
    // Files gone through so far, finished or failed.
    virtual int GetDownIdx() = 0;
    // Bytes downloaded so far in this pass.
    virtual int64_t GetDownSize() = 0;
    void SetComplete();
};

// The one in use: drives the platform's background downloader object.
class AndroidDownload : public DownloadObj {
    ENGINE_CLASS(AndroidDownload)
public:
    AndroidDownload();
    ~AndroidDownload() override;
    void Clear() override;
    void Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
               const std::vector<int64_t>& abSizeArr) override;
    int GetDownIdx() override;
    int64_t GetDownSize() override;

    std::unique_ptr<engine::web::BackgroundDownloader> jo;
};

// The desktop variant: one worker thread fetching the files one after another. Nothing
// constructs it in the update; it is kept for desktop builds.
class WinDownload : public DownloadObj {
    ENGINE_CLASS(WinDownload)
public:
    WinDownload();
    ~WinDownload() override;
    void Clear() override;
    void Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
               const std::vector<int64_t>& abSizeArr) override;
    int GetDownIdx() override;
    int64_t GetDownSize() override;

    std::thread thread;
    std::vector<std::string> abNameArr;
    std::vector<int64_t> abSizeArr;
    std::string localRoot;
    std::string remoteRoot;
    std::atomic<int64_t> writtenSize{0};
    std::atomic<int> record{0};

private:
    void StopWorker();
    void Run();
    void SaveRecord(const std::string& abName);
    // Both taken on the main thread: the URL escaping may be patched by scripts, and the roots are
    // computed lazily there.
    std::vector<std::string> urls_;
    std::string recordPath_;
    std::atomic<bool> stop_{false};
};

class BackDown : public engine::Object {
    ENGINE_CLASS(BackDown)
public:
    using FileList = std::vector<ABSystem::ABManifestMetaRef>;

    // What a poll shows: the size text's arguments and the bar.
    struct Progress {
        std::string done;     // MiB done, thousands separators and two decimals
        std::string total;    // MiB of the pass, the same way
        std::string percent;  // truncated toward zero, followed by "%"
        float bar = 0;
    };
    static Progress ProgressOf(int64_t bytes, int index, int totalCount, float remainSize);

    // The download for files (the caller's own list, kept by reference: it must outlive the
    // download); none, with an error line, while another one is alive.
    static BackDown* GetBackDown(FileList& files);
    // Clears the live download's downloader and drops it; nothing when none lives.
    static void Clear();

    static inline int64_t lastCountSize = 0;
    static inline engine::Ref<BackDown> _{};

    explicit BackDown(FileList& files);
    ~BackDown();

    void Start(const std::string& remote);
    // The per-frame poll while the update downloads.
    void CalcDownloadSpeed();
    bool allFinish() const;

    FileList& diffFiles;
    engine::Ref<DownloadObj> downloadObj;
    float speedTimeCount = 0;
    int totalCount = 0;
    uint64_t totalSize = 0;
    float remainSize = 0;  // totalSize in MiB

private:
    void DoClear();
};

// Waits until the download has gone through every file; an error while asking is logged and
// counts as not finished. A download cleared meanwhile never finishes.
class Wait_BackDown : public IWait {
public:
    explicit Wait_BackDown(BackDown* bd);
    bool Tick(float dt) override;
    BackDown* bd;
};

ENGINE_VALUE_TYPE(Wait_BackDown);
