#pragma once

#include <string>

// A message on the host's bus: a request that a command handler receives, or the reply it sends.
// Values live under dotted paths such as "payload.profile".
class IMessage {
  public:
    virtual ~IMessage() = default;

    // The bus command the message belongs to, e.g. "scanner.startscan".
    virtual std::wstring GetCommand() = 0;
    // The text under a dotted path; an empty text when the message holds none there.
    virtual std::wstring GetValue(const wchar_t* path) = 0;
    virtual bool SetValue(const wchar_t* path, const wchar_t* value) = 0;
    // Makes the whole text the message's content (used for JSON documents).
    virtual void SetPayload(const std::wstring& text) = 0;
    // A text that stands for the message, for log lines.
    virtual std::wstring ToString() = 0;
};
