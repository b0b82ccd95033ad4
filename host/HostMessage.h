#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IMessage.h"

namespace Host {

// A bus message of the stand-in host: a command, values under dotted paths, and for replies
// the request they answer, their success flag and an optional whole-text payload.
class HostMessage final : public IMessage {
  public:
    static std::shared_ptr<HostMessage> Request(std::wstring command);
    static std::shared_ptr<HostMessage> Reply(const HostMessage& request, bool success);

    std::wstring GetCommand() override;
    // A path the message lacks reads as an empty text.
    std::wstring GetValue(const wchar_t* path) override;
    // Throws std::invalid_argument for a null or malformed path, or one that would make a
    // value and a group of values share a name ("a" beside "a.b").
    bool SetValue(const wchar_t* path, const wchar_t* value) override;
    void SetPayload(const std::wstring& text) override;
    // The message as one line of JSON: command, id, and the values nested by their paths.
    std::wstring ToString() override;

    std::uint64_t Id() const { return id; }
    std::uint64_t RepliesTo() const { return repliesTo; }
    bool IsReply() const { return repliesTo != 0; }
    bool Success() const { return success; }
    std::optional<std::wstring> Payload() const;
    // The payload as UTF-8; a character without a UTF-8 form reads as U+FFFD.
    std::optional<std::string> PayloadUtf8() const;
    std::map<std::wstring, std::wstring> Values() const;
    // The values as a JSON object nested by their dotted paths ("{}" without values), UTF-8.
    std::string ValuesJson() const;

  private:
    HostMessage(std::wstring command, std::uint64_t repliesTo, bool success);

    static std::atomic<std::uint64_t> nextId;

    const std::wstring command;
    const std::uint64_t id;
    const std::uint64_t repliesTo;
    const bool success;
    mutable std::mutex mutex;
    std::map<std::wstring, std::wstring> values;
    std::optional<std::string> payloadUtf8;  // the payload, when it has a UTF-8 form
    std::optional<std::wstring> payload;     // otherwise
};

}  // namespace Host
