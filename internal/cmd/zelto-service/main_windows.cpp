// Start-up in its fixed order: writer, logger, console, configuration,
// dispatcher. Each failure before the dispatcher runs ends the host with 1.
#include "internal/cmd/zelto-service/main_windows.h"

#include <cstdio>

#include "internal/cmd/zelto-service/config_windows.h"
#include "internal/cmd/zelto-service/service_windows.h"
#include "internal/platform/service/dispatcher.h"
#include "internal/platform/windows/api.h"
#include "internal/runtime/logging/textlog/text_logger.h"

namespace zelto::host {
namespace {

constexpr std::string_view kServiceName = "Zelto";
constexpr int kStartUpFailure = 1;

}  // namespace

int startUp(HostParts& parts) {
    auto opened = newWriter();
    if (!opened.ok()) {
        // No logger exists yet, and the event log is what failed.
        std::fputs(opened.error().text().c_str(), stderr);
        std::fputs("\n", stderr);
        return kStartUpFailure;
    }
    writer& eventLogWriter = parts.eventLogWriter.emplace(std::move(opened).value());
    parts.logger.reset(new textlog::TextLogger(textlog::newTextLogger(eventLogWriter, textlog::Level::Debug)));
    textlog::TextLogger& logger = *parts.logger;

    // The child gets no console of its own: it shares this one, which is how
    // the Ctrl-Break of a stop reaches its process group. A process that has
    // a console already is refused with access denied, which is fine.
    if (auto console = win::api().console->allocConsole();
        !console.ok() && !console.error().is(win::code::accessDenied)) {
        logger.log(textlog::Level::Error, "failed to allocate console", {textlog::errorAttr("err", &console.error())});
        return kStartUpFailure;
    }

    auto loaded = loadConfig();
    if (!loaded.ok()) {
        logger.log(textlog::Level::Error, "failed to run service", {textlog::errorAttr("err", &loaded.error())});
        return kStartUpFailure;
    }
    config& cfg = loaded.value();
    OutputSink* childEntries = &eventLogWriter;
    if (cfg.OutputLineWait != 0)
        childEntries = &parts.childLines.emplace(eventLogWriter, std::chrono::milliseconds(cfg.OutputLineWait));
    childOutputDecoder& childOutput = parts.childOutput.emplace(*childEntries, cfg.OutputCodePage);

    zeltoService& handler = parts.handler.emplace(&logger, serviceManagerConfig{
                                                               .path = std::move(cfg.ServicePath),
                                                               .args = std::move(cfg.Args),
                                                               .environment = std::move(cfg.Environment),
                                                               .dir = std::move(cfg.WorkingDirectory),
                                                               .stdoutSink = &childOutput,
                                                               .stderrSink = &childOutput,
                                                               .containProcessTree = cfg.ContainProcessTree,
                                                               .stopTimeout = cfg.StopTimeout,
                                                           });
    if (auto dispatched = service::run(kServiceName, handler); !dispatched.ok()) {
        logger.log(textlog::Level::Error, "failed to run service", {textlog::errorAttr("err", &dispatched.error())});
        return kStartUpFailure;
    }
    return 0;
}

}  // namespace zelto::host
