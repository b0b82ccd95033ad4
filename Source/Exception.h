#pragma once

#include <cstdint>
#include <cwchar>
#include <exception>
#include <string>

namespace Quellon::Utilities {

// Where an Exception was raised: a fixed source path and line of the raising code.
struct SourceLocation {
    std::wstring sourceFile;
    std::uint32_t sourceLine = 0;
};

// The exception of the secure-loading code: a wide message, an optional 64-bit error code
// and the raise site, with the texts built from them.
//
// Every member is inline and there is no key function, so each module that sees this class
// emits its vtable and type information: a host can catch it by its own type when the
// plug-in throws it. Keep it that way. what() is deliberately left to std::exception.
class Exception : public std::exception {
  public:
    static constexpr std::uint64_t kNoCode = ~std::uint64_t{0};

    Exception(const std::wstring& message, const SourceLocation& location)
        : code(kNoCode), message(message), fullMessage(message) {
        Exception::SetSourceLocation(location);
    }

    Exception(const std::wstring& message, std::uint64_t code, const SourceLocation& location)
        : code(code), message(message), fullMessage(message) {
        Exception::SetSourceLocation(location);
        fullMessage += L" (ErrorCode: " + Exception::GetErrorCodeText() + L")";
    }

    Exception(const Exception& other)
        : std::exception(other),
          code(other.code),
          message(other.message),
          fullMessage(other.fullMessage),
          location(other.location) {}

    ~Exception() override = default;

    virtual std::wstring GetFullMessage() const { return fullMessage; }
    virtual std::wstring GetPlainMessage() const { return message; }
    virtual std::wstring GetSourceLocation() const { return location; }
    virtual std::uint64_t GetErrorCode() const { return code; }

    virtual std::wstring GetErrorCodeText() const {
        wchar_t buffer[64] = {};
        std::swprintf(buffer, 64, L"%llu", static_cast<unsigned long long>(code));
        return buffer;
    }

    virtual void SetSourceLocation(const SourceLocation& where) {
        wchar_t line[16] = {};
        std::swprintf(line, 16, L"%u", static_cast<unsigned>(where.sourceLine));
        location = std::wstring(where.sourceFile.c_str()) + L" Line:" + line;
    }

  private:
    std::uint64_t code;
    std::wstring message;
    std::wstring fullMessage;
    std::wstring location;
};

}  // namespace Quellon::Utilities
