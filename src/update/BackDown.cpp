/*
 * Downloads a list of bundle files in the background and shows the progress on the update screen.
 * BackDown is the single live download: it hands names and sizes to a downloader object, then
 * polls its counters about once a second to refresh the labels and to flag completion, which
 * Wait_BackDown reads through allFinish. AndroidDownload passes the work to the engine's
 * background downloader, while WinDownload runs its own thread, checks each file's size and
 * appends the good ones to a record file. GetBackDown comes first, then Start, then regular calls
 * of CalcDownloadSpeed; Clear must run before another download can be made.
 */
#include "update/BackDown.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/CompositeFormat.h"
#include "core/OrluneLog.h"
#include "core/OrluneUtil.h"
#include "engine/app/app.h"
#include "engine/bundle/naming.h"
#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "engine/web/background_downloader.h"
#include "engine/web/download.h"
#include "resources/DownloadABConfig.h"
#include "update/ResUpdatePanel.h"

namespace fs = std::filesystem;

namespace {

// The screen's main node while a live panel has one; the downloader runs without a screen too.
Orlune::ResUpdate::MainNode* Screen() {
    auto* panel = Orlune::ResUpdate::ResUpdatePanel::_.live();
    return panel ? panel->mainUiNode.get() : nullptr;
}

std::string MiBText(float mib) { return FormatArg(mib).to_text("N"); }

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty: an empty match is found at any position and the loop would not
// end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

std::string DownloadObj::RecordPath() {
    ENGINE_PATCH_STATIC(&DownloadObj::RecordPath);
    // Fixed for the local root in use; the root changes only when the app starts on other folders.
    static std::string root, path;
    const std::string& current = DownloadABConfig::persistentDataPath_FileStream();
    if (path.empty() || root != current) {
        root = current;
        path = (fs::path(root) / DownloadABConfig::DOWNLOADED_TXT).string();
    }
    return path;
}

void DownloadObj::SetComplete() {
    ENGINE_PATCH(&DownloadObj::SetComplete);
    isComplete = true;
}

// --- AndroidDownload ---

AndroidDownload::AndroidDownload() : jo(std::make_unique<engine::web::BackgroundDownloader>()) { isComplete = false; }

AndroidDownload::~AndroidDownload() { Clear(); }

// Safe to repeat, since the downloader is released the first time; Start makes a new one when
// needed.
void AndroidDownload::Clear() {
    if (!jo) return;
    jo->clear();
    jo.reset();
}

void AndroidDownload::Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
                            const std::vector<int64_t>& abSizeArr) {
    isComplete = false;
    if (!jo) jo = std::make_unique<engine::web::BackgroundDownloader>();
    jo->download_files(DownloadABConfig::persistentDataPath_FileStream(), remoteRoot, abNameArr, abSizeArr,
                       RecordPath());
}

// After Clear there is no downloader left, and both counters read 0.
int AndroidDownload::GetDownIdx() { return jo ? jo->down_idx() : 0; }

int64_t AndroidDownload::GetDownSize() { return jo ? jo->down_size() : 0; }

// --- WinDownload ---

WinDownload::WinDownload() { ENGINE_PATCH_CTOR(); }

// Not through Clear: a patched Clear would hand the scripts an object being destroyed.
WinDownload::~WinDownload() { StopWorker(); }

void WinDownload::Clear() {
    ENGINE_PATCH(&WinDownload::Clear);
    StopWorker();
}

// The flag is set before the join, because the worker checks it between files and its running
// download watches it too; joining first would wait for the whole list. It blocks until the worker
// has left, so it must not be called from the worker itself.
void WinDownload::StopWorker() {
    stop_ = true;
    if (thread.joinable()) thread.join();
}

void WinDownload::Start(const std::string& remoteRoot, const std::vector<std::string>& abNameArr,
                        const std::vector<int64_t>& abSizeArr) {
    ENGINE_PATCH(&WinDownload::Start, remoteRoot, abNameArr, abSizeArr);
    // The previous worker must have ended before the lists below are replaced, as Run reads them
    // without a lock.
    Clear();
    localRoot = DownloadABConfig::persistentDataPath_FileStream();
    // Taken on the calling thread, so the worker uses a copy and stays away from the statics in
    // RecordPath.
    recordPath_ = RecordPath();
    this->remoteRoot = remoteRoot;
    this->abNameArr = abNameArr;
    this->abSizeArr = abSizeArr;
    urls_.clear();
    for (auto& name : abNameArr) {
        std::string escaped = OrluneUtil::UrlEncode(name);
        // A plus stands for a space in form encoding only; in the path of a URL a space has to be
        // %20.
        ReplaceAll(escaped, "+", "%20");
        urls_.push_back((fs::path(remoteRoot) / escaped).string());
    }
    // Cleared here rather than on the worker: the main thread reads the flag.
    isComplete = false;
    writtenSize = 0;
    record = 0;
    // Clear has just raised the flag; left raised, Run would end before its first file.
    stop_ = false;
    thread = std::thread(&WinDownload::Run, this);
}

int WinDownload::GetDownIdx() {
    ENGINE_PATCH(&WinDownload::GetDownIdx);
    return record.load();
}

int64_t WinDownload::GetDownSize() {
    ENGINE_PATCH(&WinDownload::GetDownSize);
    return writtenSize.load();
}

// Appends the name and a comma, so two finished files give "a,b,". The flush comes after each
// name, so files already done stay recorded if the app ends during a later one.
void WinDownload::SaveRecord(const std::string& abName) {
    std::ofstream out(recordPath_, std::ios::binary | std::ios::app);
    out << abName << ',';
    out.flush();
    if (!out) OrluneLog::LogErrorFormat("BackDown.Run, cannot write the record {0}", recordPath_);
}

// The worker's body. A file is recorded only after the transfer, the HTTP status and the byte
// count have all passed; otherwise it is deleted and counted as an error, and the loop goes on
// with the next one.
void WinDownload::Run() {
    int errors = 0;
    for (size_t i = 0; i < abNameArr.size() && !stop_; ++i) {
        const std::string& abName = abNameArr[i];
        // A name without a matching size gets -1, which the size check below rejects.
        const int64_t total = i < abSizeArr.size() ? abSizeArr[i] : -1;
        // The name is checked before it becomes part of a local path; a refused one is skipped
        // without a download.
        if (auto problem = engine::bundle::content_name_problem(abName)) {
            OrluneLog::LogErrorFormat("BackDown.Run, download error, file {0}, error msg: {1}", abName, *problem);
            ++errors;
            // Failed files are counted as well, so the index reaches the length of the list even
            // when some could not be fetched.
            ++record;
            continue;
        }
        const fs::path local = fs::path(localRoot) / abName;
        std::error_code ec;
        fs::create_directories(local.parent_path(), ec);
        OrluneLog::LogFormat("BackDown.Run, download {0} --> {1}", urls_[i], local.string());
        engine::web::DownloadOptions options;
        options.cancel = &stop_;
        // Counted as data is written, so the progress moves within a large file and not just
        // between files.
        options.on_write = [this](size_t n) { writtenSize += int64_t(n); };
        auto r = engine::web::download_file(urls_[i], local, options);
        // A download that succeeded just as the stop came is still checked and recorded; the loop
        // condition then ends the run.
        if (stop_ && !r.ok()) {  // stopped, not failed
            fs::remove(local, ec);
            return;
        }
        bool saved = false;
        if (!r.ok()) {
            OrluneLog::LogErrorFormat("BackDown.Run, download error, file {0}, error msg: {1}", abName, r.error);
        } else if (r.status < 200 || r.status >= 300) {
            OrluneLog::LogErrorFormat("BackDown.Run, download error, file {0}, error msg: {1}", abName,
                                      "HTTP status " + std::to_string(r.status));
        } else if (total < 0 || r.bytes != uint64_t(total)) {
            OrluneLog::LogErrorFormat(
                "BackDown.Run, download error: file <{0}> size not match! downloaded {1}, but total size {2}", abName,
                r.bytes, total);
        } else {
            SaveRecord(abName);
            saved = true;
        }
        if (!saved) {
            // A damaged file must not stand in for the real one.
            fs::remove(local, ec);
            ++errors;
        }
        ++record;
    }
    if (!stop_)
        OrluneLog::LogErrorFormat("BackDown.Run, 下载完成，总下载数：{0}，错误文件数：{1}", abNameArr.size(), errors);
}

// --- BackDown ---

BackDown* BackDown::GetBackDown(FileList& files) {
    // One download at a time: the caller gets null until Clear has released the current one.
    if (_) {
        engine::log_error("current BackDown instance still alive!");
        return nullptr;
    }
    _ = engine::make_object<BackDown>(files);
    return _.get();
}

void BackDown::Clear() {
    ENGINE_PATCH_STATIC(&BackDown::Clear);
    if (!_) return;
    // The downloader is stopped before the object is let go.
    _->DoClear();
    _.reset();
}

BackDown::BackDown(FileList& files) : diffFiles(files) {
    totalCount = int(files.size());
    for (auto& f : files) totalSize += f->Size;
    // Bytes to MiB, so 10485760 becomes 10. ProgressOf uses this as the total to measure against.
    remainSize = float(totalSize) / 1024.0f / 1024.0f;
    downloadObj = engine::make_object<AndroidDownload>();
}

BackDown::~BackDown() = default;

void BackDown::DoClear() {
    if (downloadObj) downloadObj->Clear();
}

void BackDown::Start(const std::string& remote) {
    ENGINE_PATCH(&BackDown::Start, remote);
    lastCountSize = 0;
    speedTimeCount = 0;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    names.reserve(diffFiles.size());
    sizes.reserve(diffFiles.size());
    // The two lists run in parallel: sizes[i] belongs to names[i], and the downloader matches them
    // by position.
    for (auto& f : diffFiles) {
        names.emplace_back(f->Name);
        sizes.push_back(int64_t(f->Size));
    }
    if (auto* screen = Screen()) {
        screen->SetTxt("txtTip", "downABing", {"0", std::to_string(totalCount)});
        screen->SetTxt("txtABSize", "progress", {"0", MiBText(remainSize), "0%"});
        screen->SetProgress(0);
    }
    downloadObj->Start(remote, names, sizes);
}

// With 5242880 bytes done out of 20 MiB, done is 5, the text is "25%" and the bar is 0.25.
BackDown::Progress BackDown::ProgressOf(int64_t bytes, int index, int totalCount, float remainSize) {
    const float done = float(bytes) / 1048576.0f;
    Progress p;
    p.done = MiBText(done);
    p.total = MiBText(remainSize);
    if (remainSize > 0) {
        // The cast cuts off the fraction, so a third shows as 33%. The upper bound keeps the value
        // within int64_t and does not cap the text at 100%.
        p.percent = std::to_string(int64_t(std::clamp(done / remainSize * 100.0f, 0.0f, 1e15f))) + "%";
        p.bar = done / remainSize;
    } else {
        // An empty pass has nothing to divide by: its bar is full once every file is through.
        p.percent = "0%";
        p.bar = index >= totalCount ? 1.0f : 0.0f;
    }
    return p;
}

// Adds up frame times, so it is meant to run once per frame. With frames of 0.4 s the third call
// reaches 1.2 and does the work; the surplus 0.2 is dropped when the timer returns to 0.
void BackDown::CalcDownloadSpeed() {
    ENGINE_PATCH(&BackDown::CalcDownloadSpeed);
    speedTimeCount += engine::app().time().delta_time;
    if (speedTimeCount < 1) return;
    const int64_t bytes = downloadObj->GetDownSize();
    lastCountSize = bytes;
    speedTimeCount = 0;
    const int index = downloadObj->GetDownIdx();
    const Progress p = ProgressOf(bytes, index, totalCount, remainSize);
    if (auto* screen = Screen()) {
        screen->SetTxt("txtTip", "downABing", {std::to_string(index), std::to_string(totalCount)});
        screen->SetTxt("txtABSize", "progress", {p.done, p.total, p.percent});
        screen->SetProgress(p.bar);
    }
    // Completion is flagged here, not by the downloader, so allFinish can turn true up to about a
    // second after the last file. This happens with or without a screen.
    if (index == totalCount) downloadObj->SetComplete();
}

// An empty list gives false whatever the flag says.
bool BackDown::allFinish() const {
    ENGINE_PATCH(&BackDown::allFinish);
    return totalCount != 0 && downloadObj && downloadObj->isComplete;
}

Wait_BackDown::Wait_BackDown(BackDown* bd) : bd(bd) { ENGINE_PATCH_CTOR(bd); }

// True once the live download has finished; false while it runs, when there is none to wait for,
// or when bd has been cleared or replaced.
bool Wait_BackDown::Tick(float dt) {
    ENGINE_PATCH(&Wait_BackDown::Tick, dt);
    if (!bd) {
        engine::log_error("Wait_BackDown.Tick, no BackDown to wait for");
        return false;
    }
    // The pointer is only followed while it is still the live download.
    if (bd != BackDown::_.get()) return false;
    return bd->allFinish();
}
