#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IMessageBusCallbackConnector.h"

namespace Host {

// The stand-in host's connector: records every log line and passes it on to an optional sink.
class HostConnector final : public Quellon::Utilities::IMessageBusCallbackConnector {
  public:
    using LogLine = std::pair<int, std::wstring>;
    using LogSink = std::function<void(int, const std::wstring&)>;

    HostConnector(std::shared_ptr<IMessageBus> bus, LogSink sink = {});

    bool Log(int level, const std::wstring& text) override;
    std::shared_ptr<IMessageBus> GetMessageBus() override;

    std::vector<LogLine> LogLines() const;

  private:
    std::shared_ptr<IMessageBus> bus;
    LogSink sink;
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

}  // namespace Host
