/*
 * Keeps a mutex-guarded history of log lines and hands out the shared bus it was given.
 */
#include "HostConnector.h"

namespace Host {

HostConnector::HostConnector(std::shared_ptr<IMessageBus> bus, LogSink sink)
    : bus(std::move(bus)), sink(std::move(sink)) {}

bool HostConnector::Log(int level, const std::wstring& text) {
    {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, text);
    }
    // Called after the lock is released, so a sink may call LogLines without deadlock.
    if (sink) sink(level, text);
    return true;
}

std::shared_ptr<IMessageBus> HostConnector::GetMessageBus() {
    return bus;
}

std::vector<HostConnector::LogLine> HostConnector::LogLines() const {
    std::lock_guard lock(mutex);
    return lines;
}

}  // namespace Host
