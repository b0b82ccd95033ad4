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
// plug-in throws it. Keep it that way.
//
// what() gives the full message and the raise site in UTF-8, so that a caller that knows only
// std::exception still learns what failed; the wide texts stay available through the getters.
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
        whatText = WhatText();
    }

    Exception(const Exception& other)
        : std::exception(other),
          code(other.code),
          message(other.message),
          fullMessage(other.fullMessage),
          location(other.location),
          whatText(other.whatText) {}

    ~Exception() override = default;

    const char* what() const noexcept override { return whatText.c_str(); }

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
        whatText = WhatText();
    }

  private:
    // The full message and the location as UTF-8; a character that has no UTF-8 form (half a
    // surrogate pair) becomes U+FFFD. Written here, since this header may need nothing but the
    // standard library in every module that sees it.
    std::string WhatText() const {
        std::string text;
        const std::wstring wide = fullMessage + L" [" + location + L"]";
        for (std::size_t i = 0; i < wide.size(); ++i) {
            auto point = static_cast<std::uint32_t>(wide[i]);
            if constexpr (sizeof(wchar_t) == 2) {
                if (point >= 0xD800 && point < 0xDC00 && i + 1 < wide.size() &&
                    wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
                    point = 0x10000 + ((point - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(wide[++i]) - 0xDC00);
                }
            }
            if ((point >= 0xD800 && point < 0xE000) || point > 0x10FFFF) point = 0xFFFD;
            if (point < 0x80) {
                text += static_cast<char>(point);
            } else if (point < 0x800) {
                text += static_cast<char>(0xC0 | (point >> 6));
                text += static_cast<char>(0x80 | (point & 0x3F));
            } else if (point < 0x10000) {
                text += static_cast<char>(0xE0 | (point >> 12));
                text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (point & 0x3F));
            } else {
                text += static_cast<char>(0xF0 | (point >> 18));
                text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
                text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (point & 0x3F));
            }
        }
        return text;
    }

    std::uint64_t code;
    std::wstring message;
    std::wstring fullMessage;
    std::wstring location;
    std::string whatText;
};

}  // namespace Quellon::Utilities
