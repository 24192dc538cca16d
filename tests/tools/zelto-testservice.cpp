// zelto-testservice.exe: the real dispatcher and zeltoService over the real
// Windows boundary, run by a service control manager for the tests.
//   zelto-testservice SERVICE_NAME LOG_FILE CHILD_PATH [CHILD_ARG...]
// The host's records and the child's output go to LOG_FILE, for the test to
// show when it fails; the statuses and the exit code are what it checks.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cmd/zelto-service/service_windows.h"
#include "internal/platform/windows/real/real_windows.h"
#include "internal/runtime/logging/textlog/text_logger.h"
#include "internal/platform/windows/utf.h"

namespace {

// Appends each write to the log file; a test tool, so plain C stdio.
class FileSink final : public zelto::OutputSink {
public:
    explicit FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}
    zelto::WriteResult Write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        if (file_ == nullptr) return {0, zelto::Error("log file not open")};
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::fflush(file_);
        if (written != bytes.size()) return {written, zelto::Error("short write")};
        return {written, std::nullopt};
    }

private:
    std::FILE* file_;  // left open: the process ends with ExitProcess or right after run
    std::mutex mutex_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    zelto::win::install(zelto::win::real::windows());
    if (argc < 4) return 2;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(zelto::win::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));

    static FileSink sink(words[1]);
    static zelto::textlog::TextLogger logger(sink, zelto::textlog::Level::Info);
    zelto::host::serviceManagerConfig cfg;
    cfg.path = words[2];
    cfg.args.assign(words.begin() + 3, words.end());
    cfg.stdoutSink = &sink;
    cfg.stderrSink = &sink;
    static zelto::host::zeltoService handler(&logger, cfg);
    return zelto::service::run(words[0], handler) ? 0 : 1;
}
